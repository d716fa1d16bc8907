/*
 * Takes and releases byte-range locks beyond the data of a shared table and keeps lockState,
 * lockCount and the stale-count flag in step with them. The Dbf functions select the table by
 * handle, return early when it is not shared, and record their result as the engine error. The
 * Table functions below them work on a table already selected. State changes only after the file
 * operation has succeeded, so a failed call does not claim a lock it did not get.
 */
#include "table/dbf_locks.h"

#include "table/dbf_records.h"
#include "table/io.h"

namespace {

int32_t LockRegionOf(const DbfTable* table, LockRegion region) {
  // The second argument chooses the direction: 0 takes the region, 1 gives it back.
  return IoLockRegion(table->file, 0, region.offset, region.length);
}

int32_t UnlockRegionOf(const DbfTable* table, LockRegion region) {
  return IoLockRegion(table->file, 1, region.offset, region.length);
}

bool Holds(const DbfTable* table, LockRegion region) {
  return LockTableHas(table->file, region.offset, region.length);
}

// Selects the table of the handle; *table is null when the operation has nothing to do
// (the table is not shared).
int32_t SelectShared(int32_t handle, DbfTable** table) {
  *table = nullptr;
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  if (DbfCurrent()->Shared()) *table = DbfCurrent();
  return 0;
}

}  // namespace

LockRegion RecordLockRegion(int32_t record) {
  // Record 5 locks the byte at 1,000,000,005. The sum fits 32 bits even for record 2,147,483,647,
  // which gives 3,147,483,647.
  return LockRegion{kDbfLockBase + static_cast<uint32_t>(record), 1};
}
LockRegion AppendLockRegion() { return LockRegion{kDbfLockBase, 1}; }
LockRegion FileLockRegion() { return LockRegion{kDbfLockBase, kDbfFileLockLength}; }

bool TableHoldsRecord(const DbfTable* table, int32_t record) {
  // Without the lower bound, record 0 would map to the append byte and a header lock would pass
  // for a record lock.
  return record >= 1 && Holds(table, RecordLockRegion(record));
}
bool TableHoldsFile(const DbfTable* table) { return table->lockState == kLockFile; }
bool TableHoldsHeader(const DbfTable* table) {
  // Answers false under the file lock, so callers that accept either lock must test TableHoldsFile
  // as well.
  return table->lockState != kLockFile && (table->lockState & kLockHeader) != 0;
}

int32_t LockTableRecord(DbfTable* table, int32_t record) {
  // Record 0 would be the append lock's byte.
  if (record < 1) return SetEngineError(kErrReposition);
  // Leaves lockState and lockCount alone; a caller that keeps the lock has to enter it there
  // itself.
  return LockRegionOf(table, RecordLockRegion(record));
}

int32_t UnlockTableRecord(DbfTable* table, int32_t record) {
  if (record < 1) return SetEngineError(kErrReposition);
  return UnlockRegionOf(table, RecordLockRegion(record));
}

int32_t LockTableHeader(DbfTable* table) {
  if (TableHoldsFile(table) || TableHoldsHeader(table)) return 0;
  // The lock comes before the count, because another process could append between a count taken
  // first and the lock.
  int32_t r = LockRegionOf(table, AppendLockRegion());
  if (r < 0) return r;
  // A lock whose count cannot be derived is of no use to the caller: it is given back, so that
  // other processes are not kept from appending.
  r = RefreshRecordCount(table);
  if (r < 0) {
    (void)UnlockRegionOf(table, AppendLockRegion());
    return r;
  }
  table->lockState |= kLockHeader;
  ++table->lockCount;
  table->flags &= ~kTableStaleCount;
  return 0;
}

int32_t UnlockTableHeader(DbfTable* table) {
  // Under a file lock this also succeeds without doing anything, so the file lock stays whole.
  if (!TableHoldsHeader(table)) return 0;
  int32_t r = UnlockRegionOf(table, AppendLockRegion());
  if (r < 0) return r;
  table->lockState &= static_cast<uint8_t>(~kLockHeader);
  // Others may append from here on, so DbfRecordCount has to derive the count from the file size
  // again.
  table->flags |= kTableStaleCount;
  --table->lockCount;
  return 0;
}

int32_t UnlockTableAll(DbfTable* table) {
  // Must be read before lockState is reset below. Releasing record locks alone does not mark the
  // count stale.
  const bool countMayChange = TableHoldsFile(table) || TableHoldsHeader(table);
  int32_t r = UnlockAllOfFile(table->file);
  if (r < 0) return r;
  if (countMayChange) table->flags |= kTableStaleCount;
  table->lockState = kLockNone;
  table->lockCount = 0;
  return 0;
}

int32_t DbfLockRecord(int32_t handle, int32_t record) {
  DbfTable* table = nullptr;
  int32_t r = SelectShared(handle, &table);
  if (r < 0 || table == nullptr) return r;
  // Checked before anything is released, so a bad record number costs the table none of its locks.
  if (record < 1) return SetEngineError(kErrReposition);
  // A record lock replaces every lock the table held, a file lock included.
  if (table->lockState != kLockNone || table->lockCount != 0) {
    r = UnlockTableAll(table);
    if (r < 0) return SetEngineError(r);
  }
  if (!TableHoldsFile(table) && !Holds(table, RecordLockRegion(record))) {
    // A refusal here comes after the old locks were given up, leaving the table with none.
    r = LockRegionOf(table, RecordLockRegion(record));
    if (r < 0) return SetEngineError(r);
    table->lockState |= kLockRecords;
    ++table->lockCount;
  }
  return SetEngineError(0);
}

int32_t DbfUnlockRecord(int32_t handle, int32_t record) {
  DbfTable* table = nullptr;
  int32_t r = SelectShared(handle, &table);
  if (r < 0 || table == nullptr) return r;
  if (table->lockState == kLockFile || !(table->lockState & kLockRecords) ||
      !TableHoldsRecord(table, record)) {
    return SetEngineError(0);
  }
  r = UnlockRegionOf(table, RecordLockRegion(record));
  if (r < 0) return SetEngineError(r);
  --table->lockCount;
  table->lockState &= static_cast<uint8_t>(~kLockRecords);
  // The remaining count may include the header lock. With record 5 and the header held, releasing
  // 5 takes the count from 2 to 1; that one is the header, so the records bit stays clear. A count
  // above 1 must include a record, as the header accounts for only one.
  if (table->lockCount > 1 || (table->lockCount == 1 && !TableHoldsHeader(table))) {
    table->lockState |= kLockRecords;
  }
  return SetEngineError(0);
}

int32_t DbfLockHeader(int32_t handle) {
  DbfTable* table = nullptr;
  int32_t r = SelectShared(handle, &table);
  if (r < 0 || table == nullptr) return r;
  r = LockTableHeader(table);
  return SetEngineError(r < 0 ? r : 0);
}

int32_t DbfUnlockHeader(int32_t handle) {
  DbfTable* table = nullptr;
  int32_t r = SelectShared(handle, &table);
  if (r < 0 || table == nullptr) return r;
  r = UnlockTableHeader(table);
  return SetEngineError(r < 0 ? r : 0);
}

int32_t DbfLockFile(int32_t handle) {
  DbfTable* table = nullptr;
  int32_t r = SelectShared(handle, &table);
  if (r < 0 || table == nullptr) return r;
  if (TableHoldsFile(table)) return SetEngineError(0);
  // The file region overlaps the append and record bytes, so the table's separate locks go first;
  // if the file lock is then refused, they are not restored.
  if (table->lockState != kLockNone || table->lockCount != 0) {
    r = UnlockTableAll(table);
    if (r < 0) return SetEngineError(r);
  }
  r = LockRegionOf(table, FileLockRegion());
  if (r < 0) return SetEngineError(r);
  r = RefreshRecordCount(table);
  if (r < 0) {
    (void)UnlockRegionOf(table, FileLockRegion());
    return SetEngineError(r);
  }
  // Assigned rather than or-ed, because the file lock never shares lockState with another bit.
  table->lockState = kLockFile;
  table->lockCount = 1;
  table->flags &= ~kTableStaleCount;
  return SetEngineError(0);
}

int32_t DbfUnlockAll(int32_t handle) {
  DbfTable* table = nullptr;
  int32_t r = SelectShared(handle, &table);
  if (r < 0 || table == nullptr) return r;
  r = UnlockTableAll(table);
  return SetEngineError(r < 0 ? r : 0);
}

int32_t DbfIsRecordLocked(int32_t record) {
  const DbfTable* table = DbfCurrent();
  // Having no current table, or one without an open file, counts as not locked rather than as an
  // error.
  if (table == nullptr || table->file == kNoSysHandle) return 0;
  return TableHoldsRecord(table, record) ? 1 : 0;
}
