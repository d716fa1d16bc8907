// Records of an open table: reading record n into the RecordImage, writing it back or
// appending it, the deletion flag, the record count, and the BlockBuffer that batches reads
// and writes of a table that is not in direct-write mode.
//
// Records are numbered from 1. A shared table is always in direct-write mode, and re-derives
// its record count from the file length (RefreshRecordCount) whenever it reads.
#pragma once

#include <cstdint>

#include "table/dbf_table.h"

// DbfWriteRecord operations.
constexpr int32_t kDbfAppend = 0;
constexpr int32_t kDbfUpdate = 0x100;

// DbfBufferRecords operations.
constexpr int32_t kDbfBufferSet = 0;
constexpr int32_t kDbfBufferGet = 1;

// The warning of a buffer resize that failed (the old capacity is kept and reported).
constexpr int32_t kStatusBufferKept = 209;

// BlockBuffer sizing at open: 8 records; above 16384 bytes as many as fit in 16384; below
// 1024 bytes as many as fit in 2048. Answers the capacity in records (at least 1).
int32_t DbfDefaultBufferRecords(uint32_t recordLength);

// 0 or the warning 201 (the record is deleted); -204 when n is outside 1..count.
[[nodiscard]] int32_t DbfReadRecord(int32_t handle, int32_t record);
// operation kDbfUpdate writes the RecordImage as record *record; kDbfAppend appends it and
// answers the new number in *record. On a shared table an append also locks the new record
// (1,000,000,000 + n) before writing it, unless the file lock is held, and releases that lock
// at its end. -236 read-only, -204 number out of range, -242 a shared table without the lock
// the write needs, -279 when the new record's lock is refused (another program holds it, or
// holds its file lock), -212 another operation.
// Reads up to `wanted` records from `first` on as the file holds them now, with one positioned
// read into `out` (wanted x record length bytes), for a reader that goes through a table in
// record order; the RecordImage is left alone. Only for a table in direct-write mode (a shared
// one always is), whose records are all in the file: -212 for one with a BlockBuffer. A shared
// table's count is re-derived from the file first, as DbfReadRecord does. *delivered receives
// the number of whole records read, fewer than wanted where the count or the file ends sooner.
// -204 when `first` is outside 1..count (the count re-derived), -202 (read failure) when not
// one whole record could be read.
[[nodiscard]] int32_t DbfReadRecordBlock(int32_t handle, int32_t first, int32_t wanted,
                                         uint8_t* out, int32_t* delivered);
// Makes `bytes` (one record of this table, as DbfReadRecordBlock read it) the RecordImage of
// record n, so that the field routines read it; the warning 201 when it is marked deleted.
[[nodiscard]] int32_t DbfUseRecordImage(int32_t handle, int32_t record, const uint8_t* bytes);
[[nodiscard]] int32_t DbfWriteRecord(int32_t handle, int32_t* record, int32_t operation);
// The append of DbfWriteRecord, but the new record's lock is kept as one of the table's record
// locks (released by DbfUnlockRecord or DbfUnlockAll), so that no other program changes the
// record before its writer is done with it (the driver's ADD keeps it until the record's keys
// are in every index). Held already, or covered by the file lock: nothing more is taken.
[[nodiscard]] int32_t DbfAppendKeepingLock(int32_t handle, int32_t* record);
[[nodiscard]] int32_t DbfDeleteRecord(int32_t handle, int32_t record);
[[nodiscard]] int32_t DbfRecallRecord(int32_t handle, int32_t record);
// The warning 201 when the current record's flag is '*' (any byte but a space), else 0.
[[nodiscard]] int32_t DbfIsDeleted(int32_t handle);
[[nodiscard]] int32_t DbfRecordCount(int32_t handle, int32_t* count);
// kDbfBufferSet: resize the BlockBuffer to *records records (below 1 becomes 1); the warning
// 209 when the resize fails (the old capacity is reported back). kDbfBufferGet: the capacity.
// A direct-write table reports 0 and ignores a set. -212 for another operation.
[[nodiscard]] int32_t DbfBufferRecords(int32_t handle, int32_t* records, int32_t operation);

// count = (file size - header length) / record length, stored in the header copy.
[[nodiscard]] int32_t RefreshRecordCount(DbfTable* table);
