// Record, append and file locks of shared tables.
//
// Lock regions of the DBF file, all beyond the data:
//   record n        offset 1,000,000,000 + n   length 1
//   append (header) offset 1,000,000,000       length 1
//   whole file      offset 1,000,000,000       length 1,000,000,000
// The file region covers the append byte and every record byte, so a file lock and any other
// lock held by another handle exclude each other; record locks on different records and the
// append lock coexist.
//
// Lock state rules (DbfTable::lockState, lockCount):
//  1. lockState 4 (the file lock) is never combined with another bit; lockCount is then 1.
//  2. Each record lock and the header lock count one lock.
//  3. A record lock replaces every lock the table held (DbfLockRecord unlocks all first).
//  4. Taking the header or the file lock re-derives the record count and clears the stale-count
//     flag; releasing either sets it again. When the count cannot be re-derived, the lock just
//     taken is released again before the failure is answered: no lock outlives a failed take.
//  5. A shared append locks its new record (unless the file lock is held) and leaves the
//     table's other locks as they are; it releases that lock at its end, or keeps it as one
//     more record lock (DbfAppendKeepingLock).
// Every lock operation does nothing and succeeds on a table that is not shared. A refused lock
// answers -279 at once; waiting belongs to the driver.
#pragma once

#include <cstdint>

#include "table/dbf_table.h"

constexpr uint32_t kDbfLockBase = 1000000000u;
constexpr uint32_t kDbfFileLockLength = 1000000000u;

struct LockRegion {
  uint32_t offset;
  uint32_t length;
};
LockRegion RecordLockRegion(int32_t record);
LockRegion AppendLockRegion();
LockRegion FileLockRegion();

[[nodiscard]] int32_t DbfLockRecord(int32_t handle, int32_t record);
[[nodiscard]] int32_t DbfUnlockRecord(int32_t handle, int32_t record);
[[nodiscard]] int32_t DbfLockHeader(int32_t handle);
[[nodiscard]] int32_t DbfUnlockHeader(int32_t handle);
[[nodiscard]] int32_t DbfLockFile(int32_t handle);
[[nodiscard]] int32_t DbfUnlockAll(int32_t handle);
// 1 when record n's region of the current table is in the lock table, else 0.
int32_t DbfIsRecordLocked(int32_t record);

// The same operations on a table already selected (used inside the engine, e.g. for the
// automatic locks of writes, which leave the table's other locks alone).
[[nodiscard]] int32_t LockTableRecord(DbfTable* table, int32_t record);   // this region only
[[nodiscard]] int32_t UnlockTableRecord(DbfTable* table, int32_t record); // this region only
[[nodiscard]] int32_t LockTableHeader(DbfTable* table);
[[nodiscard]] int32_t UnlockTableHeader(DbfTable* table);
[[nodiscard]] int32_t UnlockTableAll(DbfTable* table);
bool TableHoldsRecord(const DbfTable* table, int32_t record);
bool TableHoldsFile(const DbfTable* table);
bool TableHoldsHeader(const DbfTable* table);
