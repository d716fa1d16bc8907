#include "ops/writes.h"

#include <cstring>
#include <vector>

#include "driver/engine_errors.h"
#include "driver/memo_transfer.h"
#include "driver/record_transfer.h"
#include "hostif/record_services.h"
#include "hostif/string_stack.h"
#include "ops/write_keys.h"
#include "table/dbf_locks.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_error.h"

namespace {

constexpr int32_t kHostRecordLocked = 5;
constexpr int32_t kHostChangedByOther = 89;
constexpr int32_t kHostNoRecord = 35;

using KeySelection = std::vector<bool>;

// The table's record image, copied out and back around the reads a write makes of other
// records (duplicate checks).
class SavedImage {
 public:
  explicit SavedImage(const Drv_FCB* file) : file_(file) {}
  [[nodiscard]] int32_t Save() {
    uint8_t* image = nullptr;
    int32_t r = Image(&image);
    if (r < 0) return r;
    bytes_.assign(image, image + length_);
    return 0;
  }
  [[nodiscard]] int32_t Restore() const {
    uint8_t* image = nullptr;
    int32_t r = Image(&image);
    if (r < 0) return r;
    if (!bytes_.empty()) std::memcpy(image, bytes_.data(), bytes_.size());
    return 0;
  }

 private:
  int32_t Image(uint8_t** image) const {
    int32_t fields = 0;
    int32_t r = DbfRecordLayout(file_->table, &length_, &fields, image);
    return r < 0 ? r : 0;
  }
  const Drv_FCB* file_;
  mutable int32_t length_ = 0;
  std::vector<uint8_t> bytes_;
};

size_t KeyCount(const Drv_FCB* file) {
  return static_cast<size_t>(file->keys && file->keyCount > 0 ? file->keyCount : 0);
}

KeySelection EveryMaintainedKey(const Drv_FCB* file) {
  KeySelection which(KeyCount(file), false);
  for (size_t i = 0; i < which.size(); ++i) which[i] = KeyIsMaintained(&file->keys[i]);
  return which;
}

// KeysChanged: the keys whose stored value the write changes.
KeySelection ChangedKeys(const Drv_FCB* file, const RecordKeys& old, const RecordKeys& now) {
  KeySelection which(KeyCount(file), false);
  for (size_t i = 0; i < which.size(); ++i)
    which[i] = KeyIsMaintained(&file->keys[i]) && old[i] != now[i];
  return which;
}

// The duplicate check of every unique key `which` selects: 0, 40 or an engine error.
int32_t CheckUniqueKeys(Drv_FCB* file, const RecordKeys& keys, const KeySelection& which,
                        int32_t exclude, bool purge) {
  for (size_t i = 0; i < which.size(); ++i) {
    if (!which[i]) continue;
    bool duplicate = false;
    int32_t r = CheckDuplicate(file, &file->keys[i], keys[i], exclude, purge, &duplicate);
    if (r < 0) return r;
    if (duplicate) return kHostDuplicate;
  }
  return 0;
}

void ClearPendingMarks(Drv_FCB* file) {
  for (int32_t i = 0; file->memos && i < file->memoCount; ++i)
    file->memos[i].flags = static_cast<uint8_t>(file->memos[i].flags & ~kMemoFlagLoadPending);
}

// An added record's memos are the host's memo buffers, every one of them.
void TakeMemosAsLoaded(Drv_FCB* file) {
  file->engineFlags = static_cast<uint16_t>(file->engineFlags | kEngineMemosLoaded);
  ClearPendingMarks(file);
}

// RELEASE of a record held by HOLD: its lock goes once the write is done.
void ReleaseHeldRecord(Drv_FCB* file) {
  if (file->heldRecord <= 0) return;
  DbfTable* table = DbfSelectTable(file->table);
  if (table && table->Shared() && TableHoldsRecord(table, file->heldRecord))
    (void)UnlockTableRecord(table, file->heldRecord);
  file->heldRecord = 0;
}

// The WATCH check: record n as on disk against the copy taken when it was read. The watched
// record is forgotten in any case.
int32_t CheckWatched(Drv_FCB* file, int32_t record) {
  const int32_t watched = file->watchedRecord;
  file->watchedRecord = 0;
  if (watched <= 0 || watched != record || !file->watchImage) return 0;
  if (DbfReadRecord(file->table, record) < 0) return kHostChangedByOther;
  int32_t length = 0, fields = 0;
  uint8_t* image = nullptr;
  if (DbfRecordLayout(file->table, &length, &fields, &image) < 0) return kHostChangedByOther;
  if (length != file->recordImageLength && file->recordImageLength > 0) return kHostChangedByOther;
  return std::memcmp(image, file->watchImage, static_cast<size_t>(length)) == 0 ? 0
                                                                               : kHostChangedByOther;
}

// ---- ADD ------------------------------------------------------------------------------------

int32_t AddChecked(Drv_FCB* file, const RecordKeys& keys, const SavedImage& image) {
  int32_t r = image.Restore();
  if (r < 0) return r;
  r = StoreRecordMemos(file, MemoSelection::kAll, false);
  if (r < 0) return r;
  DbfTable* table = DbfSelectTable(file->table);
  if (!table) return kErrInvalidHandle;
  const bool lockTaken = table->Shared() && !TableHoldsFile(table);
  struct Append {
    int32_t table;
    int32_t record;
  } append{file->table, 0};
  r = RetryRefusedLock(
      [](void* a) {
        Append* p = static_cast<Append*>(a);
        return DbfAppendKeepingLock(p->table, &p->record);
      },
      &append);
  if (r < 0) return r == kErrLockRefused ? kHostLockRefused : r;
  const int32_t record = append.record;
  file->currentRecord = record;
  // The record stays locked until every index holds its keys: no other program changes a
  // record that is written but not yet indexed.
  r = AddKeys(file, keys, EveryMaintainedKey(file), record);
  if (r != 0) (void)DbfDeleteRecord(file->table, record);
  if (lockTaken) (void)DbfUnlockRecord(file->table, record);
  return r;
}

int32_t Add(Drv_FCB* file) {
  ReleaseHeldRecord(file);
  TakeMemosAsLoaded(file);
  BlankRecordImage(file);
  int32_t r = StoreRecordFields(file);
  if (r != 0) return r;
  r = CheckRecordMemos(file, MemoSelection::kAll);
  if (r < 0) return r;
  RecordKeys keys;
  r = KeysOfImage(file, &keys);
  if (r < 0) return r;
  SavedImage image(file);
  r = image.Save();
  if (r < 0) return r;
  const KeySelection every = EveryMaintainedKey(file);
  IndexLocks locks(file);
  r = locks.Take(every);
  if (r != 0) return r;
  r = CheckUniqueKeys(file, keys, every, 0, true);
  if (r != 0) return r;
  return AddChecked(file, keys, image);
}

// ---- PUT ------------------------------------------------------------------------------------

// The record and its entries as they were, after a failed insertion.
void RestoreOld(Drv_FCB* file, const SavedImage& old, const RecordKeys& oldKeys,
                const KeySelection& removed, int32_t record) {
  if (old.Restore() < 0) return;
  int32_t n = record;
  if (DbfWriteRecord(file->table, &n, kDbfUpdate) < 0) return;
  (void)AddKeys(file, oldKeys, removed, record, true);
}

struct Rewrite {
  int32_t record = 0;
  bool undelete = false;
  RecordKeys oldKeys, newKeys;
  KeySelection changed;
};

int32_t WriteChecked(Drv_FCB* file, Rewrite& w, const SavedImage& old, const SavedImage& now) {
  int32_t r = now.Restore();
  if (r < 0) return r;
  r = StoreRecordMemos(file, MemoSelection::kLoaded, true);
  if (r < 0) return r;
  SavedImage written(file);
  r = written.Save();
  if (r < 0) return r;
  r = RemoveKeys(file, w.oldKeys, w.changed, w.record);
  if (r < 0) return r;
  r = written.Restore();
  int32_t n = w.record;
  if (r >= 0) r = DbfWriteRecord(file->table, &n, kDbfUpdate);
  if (r < 0) {
    (void)AddKeys(file, w.oldKeys, w.changed, w.record, true);
    return r;
  }
  file->currentRecord = w.record;
  if (w.undelete) {
    r = DbfRecallRecord(file->table, w.record);
    if (r < 0) {
      RestoreOld(file, old, w.oldKeys, w.changed, w.record);
      return r;
    }
    // Entries of an undeleted record may be there still (or purged since): only the missing
    // ones are added, never a second entry.
    r = AddKeys(file, w.newKeys, EveryMaintainedKey(file), w.record, true);
  } else {
    r = AddKeys(file, w.newKeys, w.changed, w.record);
  }
  if (r != 0) RestoreOld(file, old, w.oldKeys, w.changed, w.record);
  return r;
}

int32_t RewriteLocked(Drv_FCB* file, int32_t record) {
  Rewrite w;
  w.record = record;
  int32_t r = DbfReadRecord(file->table, record);
  if (r < 0) return r;
  w.undelete = r == kStatusDeleted && (file->engineFlags & kEngineReadDeleted);
  SavedImage old(file);
  r = old.Save();
  if (r < 0) return r;
  r = KeysOfImage(file, &w.oldKeys);
  if (r < 0) return r;
  r = StoreRecordFields(file);
  if (r != 0) return r;
  r = CheckRecordMemos(file, MemoSelection::kLoaded);
  if (r < 0) return r;
  r = KeysOfImage(file, &w.newKeys);
  if (r < 0) return r;
  SavedImage now(file);
  r = now.Save();
  if (r < 0) return r;
  w.changed = ChangedKeys(file, w.oldKeys, w.newKeys);
  const KeySelection checked = w.undelete ? EveryMaintainedKey(file) : w.changed;
  KeySelection touched = checked;
  for (size_t i = 0; i < touched.size(); ++i) touched[i] = touched[i] || w.changed[i];
  IndexLocks locks(file);
  r = locks.Take(touched);
  if (r != 0) return r;
  r = CheckUniqueKeys(file, w.newKeys, checked, record, true);
  if (r != 0) return r;
  return WriteChecked(file, w, old, now);
}

int32_t Put(Drv_FCB* file, int32_t record) {
  if (record <= 0) return kHostNoRecord;
  int32_t r = CheckWatched(file, record);
  if (r != 0) return r;
  DbfTable* table = DbfSelectTable(file->table);
  if (!table) return kErrInvalidHandle;
  // Only a lock this PUT takes is released by it; a record or file lock the host took stays.
  const bool lockTaken =
      table->Shared() && !TableHoldsRecord(table, record) && !TableHoldsFile(table);
  if (lockTaken && LockTableRecord(table, record) < 0) return kHostRecordLocked;
  r = RewriteLocked(file, record);
  if (lockTaken) {
    table = DbfSelectTable(file->table);
    if (table) (void)UnlockTableRecord(table, record);
  }
  ReleaseHeldRecord(file);
  return r;
}

// ---- DUPLICATE ------------------------------------------------------------------------------

int32_t Duplicate(Drv_FCB* file, Drv_KCB* only, intptr_t* answer) {
  *answer = 0;
  const int32_t current = (file->status & kStatusCurrent) ? file->currentRecord : 0;
  KeySelection which(KeyCount(file), false);
  for (size_t i = 0; i < which.size(); ++i)
    which[i] = KeyIsUnique(&file->keys[i]) && (!only || only == &file->keys[i]);
  RecordKeys ownKeys, keys;
  int32_t r = 0;
  if (current > 0) {
    r = DbfReadRecord(file->table, current);
    if (r < 0) return r;
    r = KeysOfImage(file, &ownKeys);
    if (r < 0) return r;
  } else {
    BlankRecordImage(file);
  }
  r = StoreRecordFields(file);
  if (r != 0) return r;
  r = KeysOfImage(file, &keys);
  if (r < 0) return r;
  for (size_t i = 0; i < which.size(); ++i) {
    // A key the record keeps does not collide with the record itself.
    if (current > 0 && ownKeys[i] == keys[i]) which[i] = false;
  }
  r = CheckUniqueKeys(file, keys, which, current, false);
  if (r == kHostDuplicate) {
    *answer = 1;
    return 0;
  }
  return r;
}

int32_t Append(Drv_FCB* file) {
  ReleaseHeldRecord(file);
  TakeMemosAsLoaded(file);
  DbfTable* table = DbfSelectTable(file->table);
  if (!table) return kErrInvalidHandle;
  // The append lock is waited for a short while, as the index locks are, rather than refused at
  // the first attempt while another process appends.
  const bool lockTaken = table->Shared() && !TableHoldsFile(table) && !TableHoldsHeader(table);
  if (lockTaken) {
    int32_t r = RetryRefusedLock([](void* t) { return DbfLockHeader(*static_cast<int32_t*>(t)); },
                                 &file->table);
    if (r < 0) return r == kErrLockRefused ? kHostLockRefused : r;
  }
  int32_t record = 0;
  int32_t r = StoreRecord(file, &record, kDbfAppend);
  if (lockTaken) (void)DbfUnlockHeader(file->table);
  return r;
}

}  // namespace

int32_t AddRecord(Drv_FCB* file) { return MapEngineError(file, Add(file)); }

int32_t AppendRecord(Drv_FCB* file) { return MapEngineError(file, Append(file)); }

int32_t PutRecord(Drv_FCB* file, int32_t record) { return MapEngineError(file, Put(file, record)); }

int32_t DeleteRecord(Drv_FCB* file) {
  // Index entries stay: a deleted record keeps its keys until PACK; so do its memos.
  if (file->currentRecord <= 0) return kHostNoRecord;
  return MapEngineError(file, DbfDeleteRecord(file->table, file->currentRecord));
}

int32_t DuplicateQuestion(Drv_FCB* file, Drv_KCB* key, intptr_t* answer) {
  return MapEngineError(file, Duplicate(file, key, answer));
}

int32_t ClearRecord(Drv_FCB* file, int32_t fill) {
  if (file->recordBuffer && file->hostFile) Kex$CLEAR(file->recordBuffer, file->hostFile->layout, fill);
  for (int32_t i = 0; file->memos && i < file->memoCount; ++i) {
    Drv_MCB* memo = &file->memos[i];
    // A binary memo is cleared to lowest values where a text memo gets blanks.
    const int32_t memoFill = fill == 0 && MemoIsBinary(memo) ? -1 : fill;
    if (memo->buffer) (void)Kex$storestr(memo->buffer, memo->size, nullptr, memoFill);
  }
  ClearPendingMarks(file);
  return 0;
}
