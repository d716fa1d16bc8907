/*
 * Moves single memos between the host's buffer and the memo file, with the M field of the record
 * image as the link. A load goes from the M field to the block, its text and the buffer. A store
 * runs the other way and ends in PutBlock, which brings the M field, the memo block and the host's
 * pointer to the same number. The image must therefore already hold the right record, or be
 * prepared for a new one, when these functions run.
 */
#include "driver/memo_transfer.h"

#include <cstdio>
#include <cstring>

#include "host/host_chars.h"
#include "memo/dbt.h"
#include "table/engine_error.h"
#include "table/fields.h"

namespace {

bool IsOem(const Drv_FCB* file) { return (file->attributes & kFcbAttrOem) != 0; }
bool MemoFileOpen(const Drv_FCB* file) { return (file->engineFlags & kEngineMemoOpen) != 0; }

// MemoStoreText trims this same character, so a buffer that was only filled counts as an empty
// memo.
char Padding(const Drv_MCB* memo) { return MemoIsBinary(memo) ? '\0' : ' '; }

void FillBuffer(Drv_MCB* memo) {
  if (memo->buffer && memo->size > 0)
    std::memset(memo->buffer, Padding(memo), static_cast<size_t>(memo->size));
}

void SetPending(Drv_MCB* memo, bool on) {
  memo->flags = static_cast<uint8_t>(on ? memo->flags | kMemoFlagLoadPending
                                        : memo->flags & ~kMemoFlagLoadPending);
}

// The block number into the host's pointer field: a LONG, or ten characters as the M field
// shows them.
void SetHostPointer(Drv_MCB* memo, int32_t block) {
  if (!memo->pointerField) return;
  if (memo->flags & kMemoFlagTenChars) {
    char text[16];
    // Block 37 becomes eight blanks and "37". Ten places hold the largest unsigned 32-bit number,
    // 4294967295, and the ending zero is not copied to the host.
    std::snprintf(text, sizeof text, "%10u", static_cast<unsigned>(block));
    std::memcpy(memo->pointerField, text, 10);
  } else {
    // Copied as bytes because the field's offset in the record buffer need not be aligned for a
    // 32-bit number.
    std::memcpy(memo->pointerField, &block, sizeof block);
  }
}

int32_t PutBlock(Drv_FCB* file, Drv_MCB* memo, int32_t block) {
  FieldValue value{};
  value.type = 'M';
  value.memoBlock = block;
  // The image is written first, so when this fails the memo block and the host's pointer keep
  // their earlier values.
  int32_t r = DbfPutFieldValue(file->table, memo->column, &value);
  if (r < 0) return r;
  memo->block = block;
  SetHostPointer(memo, block);
  return 0;
}

}  // namespace

bool MemoIsBinary(const Drv_MCB* memo) { return (memo->attributes & kMemoAttrBinaryBits) != 0; }

int32_t MemoBlockInImage(const Drv_FCB* file, const Drv_MCB* memo, int32_t* block) {
  *block = 0;
  FieldValue value{};
  int32_t r = DbfGetFieldValue(file->table, memo->column, &value);
  if (r < 0) return r;
  *block = value.memoBlock < 0 ? 0 : value.memoBlock;
  return 0;
}

int32_t MemoToHost(Drv_FCB* file, Drv_MCB* memo) {
  FillBuffer(memo);
  int32_t block = 0;
  // Set ahead of the first step that can fail and cleared only on the two successful ways out, so
  // each early return leaves the memo pending.
  SetPending(memo, true);
  int32_t r = MemoBlockInImage(file, memo, &block);
  if (r < 0) return r;
  memo->block = block;
  // The padding is already the right content, so a record without a memo loads even when the memo
  // file is not open.
  if (block == 0) {
    SetPending(memo, false);
    return 0;
  }
  if (!MemoFileOpen(file)) return kErrInvalidHandle;
  std::string text;
  r = DbtRead(file->memo, block, &text);
  if (r < 0) return r;
  // The text may fill the buffer exactly, as no ending zero is added: 100 bytes fit a size of 100,
  // 101 do not.
  if (text.size() > static_cast<size_t>(memo->size)) return kErrFieldLength;
  if (IsOem(file) && !MemoIsBinary(memo)) HostOemToAnsi(text.data(), text.data(), text.size());
  if (!text.empty()) std::memcpy(memo->buffer, text.data(), text.size());
  SetPending(memo, false);
  return 0;
}

int32_t LoadRecordMemos(Drv_FCB* file) {
  file->engineFlags = static_cast<uint16_t>(file->engineFlags & ~kEngineMemosLoaded);
  // The memos-loaded flag stays cleared on this way out, so a following update writes none of the
  // memos.
  if (file->engineFlags & kEngineNoMemo) return 0;
  for (int32_t i = 0; file->memos && i < file->memoCount; ++i) {
    // A memo that cannot be shown stays blank and load-pending (never written back); the
    // record itself is still delivered.
    (void)MemoToHost(file, &file->memos[i]);
  }
  file->engineFlags = static_cast<uint16_t>(file->engineFlags | kEngineMemosLoaded);
  return 0;
}

int32_t MemoStoreText(const Drv_FCB* file, const Drv_MCB* memo, std::string* text) {
  text->clear();
  if (!memo->buffer || memo->size <= 0) return 0;
  size_t length = static_cast<size_t>(memo->size);
  const bool binary = MemoIsBinary(memo);
  while (length > 0) {
    // Only the end is trimmed: "AB  C" followed by three blanks is stored as "AB  C" for a text
    // memo, but with its three blanks for a binary one.
    char c = memo->buffer[length - 1];
    if (c != '\0' && (binary || c != ' ')) break;
    --length;
  }
  text->assign(memo->buffer, length);
  if (IsOem(file) && !binary) HostAnsiToOem(text->data(), text->data(), text->size());
  // Both tests follow the translation, so they judge the bytes that would really go into the memo
  // file.
  if (text->size() > kMemoLongestText) return kErrBadData;
  if (text->find(static_cast<char>(kDbtTerminator)) != std::string::npos) return kErrBadData;
  return 0;
}

int32_t MemoFromHost(Drv_FCB* file, Drv_MCB* memo, bool update) {
  std::string text;
  int32_t r = MemoStoreText(file, memo, &text);
  if (r < 0) return r;
  if (text.empty()) return PutBlock(file, memo, 0);
  if (!MemoFileOpen(file)) return kErrInvalidHandle;
  int32_t block = 0;
  r = MemoBlockInImage(file, memo, &block);
  if (r < 0) return r;
  // An update of a record whose M field is blank has nothing to replace, so its memo is written as
  // a new one.
  const int replace = update && block > 0 ? 1 : 0;
  if (!replace) block = 0;
  // The block number goes in and comes out: the old block for a replacement, else 0, and
  // afterwards the number the record must carry.
  r = DbtWrite(file->memo, &block, std::string_view(text), replace);
  if (r < 0) return r;
  return PutBlock(file, memo, block);
}
