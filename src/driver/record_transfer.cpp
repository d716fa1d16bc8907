/*
 * Carries whole records across by calling the field and memo transfers once per entry. StoreRecord
 * fixes the order of a write: prepare the image, convert the fields, check the memo texts, write
 * the memos, then the record. The record comes last because its M fields get their block numbers
 * only when the memos are written. All these steps work on the one record image that the table
 * owns.
 */
#include "driver/record_transfer.h"

#include <cstring>

#include "driver/field_transfer.h"
#include "driver/memo_transfer.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"

namespace {

uint8_t* ImageOf(const Drv_FCB* file, int32_t* length) {
  int32_t fields = 0;
  uint8_t* image = nullptr;
  *length = 0;
  if (DbfRecordLayout(file->table, length, &fields, &image) < 0) return nullptr;
  return image;
}

}  // namespace

int32_t LoadRecord(Drv_FCB* file) {
  for (int32_t i = 0; file->fields && i < file->fieldCount; ++i) {
    int32_t r = FieldToHost(file, &file->fields[i]);
    if (r != 0) return r;
  }
  return 0;
}

int32_t StoreRecordFields(Drv_FCB* file) {
  for (int32_t i = 0; file->fields && i < file->fieldCount; ++i) {
    Drv_FLD* field = &file->fields[i];
    if (field->memo) continue;  // the memo transfer's
    int32_t r = HostToField(file, field);
    if (r != 0) return r;
  }
  return 0;
}

void BlankRecordImage(Drv_FCB* file) {
  int32_t length = 0;
  uint8_t* image = ImageOf(file, &length);
  if (image && length > 0) std::memset(image, ' ', static_cast<size_t>(length));
}

bool MemoIsStored(const Drv_FCB* file, const Drv_MCB* memo, MemoSelection selection) {
  // A memo without a column has no M field for its block number, so neither selection writes it.
  if (memo->column < 0) return false;
  if (selection == MemoSelection::kAll) return true;
  // Both flags count: the file's tells whether this record's memos were loaded at all, the memo's
  // whether this one failed.
  return (file->engineFlags & kEngineMemosLoaded) && !(memo->flags & kMemoFlagLoadPending);
}

int32_t CheckRecordMemos(const Drv_FCB* file, MemoSelection selection) {
  std::string text;
  for (int32_t i = 0; file->memos && i < file->memoCount; ++i) {
    if (!MemoIsStored(file, &file->memos[i], selection)) continue;
    // Only the code matters here. The text is thrown away and made again when the memo is stored.
    int32_t r = MemoStoreText(file, &file->memos[i], &text);
    if (r < 0) return r;
  }
  return 0;
}

int32_t StoreRecordMemos(Drv_FCB* file, MemoSelection selection, bool update) {
  for (int32_t i = 0; file->memos && i < file->memoCount; ++i) {
    if (!MemoIsStored(file, &file->memos[i], selection)) continue;
    int32_t r = MemoFromHost(file, &file->memos[i], update);
    if (r < 0) return r;
  }
  return 0;
}

int32_t StoreRecord(Drv_FCB* file, int32_t* record, int32_t operation) {
  const bool update = operation == kDbfUpdate;
  const MemoSelection selection = update ? MemoSelection::kLoaded : MemoSelection::kAll;
  // This must come before the fields are converted, or the blanks would wipe out their values.
  if (!update) BlankRecordImage(file);
  int32_t r = StoreRecordFields(file);
  if (r != 0) return r;
  // A bad text in the last memo is found here, before the first one reaches the memo file.
  r = CheckRecordMemos(file, selection);
  if (r < 0) return r;
  r = StoreRecordMemos(file, selection, update);
  if (r < 0) return r;
  // The write gets a copy, so the caller's record number is unchanged when it fails.
  int32_t written = *record;
  r = DbfWriteRecord(file->table, &written, operation);
  if (r < 0) return r;
  *record = written;
  file->currentRecord = written;
  return 0;
}
