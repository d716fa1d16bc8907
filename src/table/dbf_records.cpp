#include "table/dbf_records.h"

#include <cstring>
#include <new>

#include "table/dbf_locks.h"
#include "table/io.h"

namespace {

constexpr int32_t kBufferDefaultRecords = 8;
constexpr uint32_t kBufferLargest = 16384;
constexpr uint32_t kBufferSmallest = 1024;
constexpr uint32_t kBufferSmallTarget = 2048;

bool InRange(const DbfTable* table, int32_t record) {
  return record >= 1 && record <= table->RecordCount();
}

// Seeks to the start of record n, refusing offsets the 32-bit primitives cannot reach.
int32_t SeekRecord(const DbfTable* table, int32_t record, uint64_t bytes) {
  const uint64_t at = table->RecordOffset(record);
  if (at + bytes > UINT32_MAX) return SetEngineError(kErrReposition);
  return IoSeek(table->file, static_cast<uint32_t>(at));
}

uint8_t* Slot(DbfTable* table, int32_t index) {
  return table->blockBuffer.data() + static_cast<size_t>(index) * table->RecordLength();
}

bool BufferHolds(const DbfTable* table, int32_t record) {
  return table->bufferFirst != 0 && record >= table->bufferFirst &&
         record - table->bufferFirst < table->bufferCount;
}

void EmptyBuffer(DbfTable* table) {
  table->bufferFirst = 0;
  table->bufferCount = 0;
}

// Makes the BlockBuffer hold record n, reading up to a buffer's worth from n on.
int32_t LoadBlock(DbfTable* table, int32_t record) {
  if (BufferHolds(table, record)) return 0;
  if (table->bufferState != kBufferClean) {
    int32_t r = DbfFlushBuffer(table);
    if (r < 0) return r;
  }
  EmptyBuffer(table);
  const int64_t left = static_cast<int64_t>(table->RecordCount()) + 1 - record;
  if (left < 1) return SetEngineError(kErrReposition);
  int32_t count = left > table->bufferCapacity ? table->bufferCapacity : static_cast<int32_t>(left);
  const uint64_t bytes = static_cast<uint64_t>(count) * table->RecordLength();
  int32_t r = SeekRecord(table, record, bytes);
  if (r < 0) return r;
  r = IoRead(table->file, table->blockBuffer.data(), static_cast<uint32_t>(bytes));
  if (r < 0) {
    // A header count beyond the end of the file (warning 207 at open) must not make the
    // records that are there unreadable: keep the whole records the read delivered.
    const uint32_t delivered = Engine().lastReadCount / table->RecordLength();
    if (r != kErrReadFailure || delivered < 1) return r;
    count = static_cast<int32_t>(delivered);
    SetEngineError(0);
  }
  table->bufferFirst = record;
  table->bufferCount = count;
  return 0;
}

// Loads record n into the RecordImage; the warning 201 when it is marked deleted.
int32_t LoadRecord(DbfTable* table, int32_t record) {
  const uint32_t length = table->RecordLength();
  if (BufferHolds(table, record)) {
    // The common case of reading in record order.
    std::memcpy(table->recordImage.data(), Slot(table, record - table->bufferFirst), length);
  } else if (table->DirectWrite()) {
    int32_t r = SeekRecord(table, record, length);
    if (r >= 0) r = IoRead(table->file, table->recordImage.data(), length);
    if (r < 0) return r;
  } else {
    int32_t r = LoadBlock(table, record);
    if (r < 0) return r;
    std::memcpy(table->recordImage.data(), Slot(table, record - table->bufferFirst), length);
  }
  table->currentRecord = record;
  return table->recordImage[0] != kDbfActive ? kStatusDeleted : 0;
}

// Rounds of re-writing the header while other processes keep appending; their own header
// writes carry the newer counts after that.
constexpr int kHeaderRewriteRounds = 8;

// Direct write: the header after a record write, with a count that is never older than the
// file. A shared table writes a record only under its record lock, the file lock or an
// automatic lock, so its count is re-derived from the file here: another process may have
// appended since (the header count never goes back). An appender writes its record before its
// header, so an append that slips in between the refresh and this header write has grown the
// file by the time the write is done: the count is checked again and the header re-written.
int32_t WriteHeaderAfterRecord(DbfTable* table) {
  if (!table->Shared()) return DbfWriteHeader(table, true);
  int32_t r = RefreshRecordCount(table);
  for (int round = 0; r >= 0 && round < kHeaderRewriteRounds; ++round) {
    const uint32_t written = table->header.recordCount;
    r = DbfWriteHeader(table, true);
    if (r >= 0) r = RefreshRecordCount(table);
    if (r >= 0 && table->header.recordCount <= written) return 0;
  }
  return r < 0 ? r : 0;
}

// Writes the RecordImage as the current record.
int32_t WriteCurrent(DbfTable* table) {
  const int32_t record = table->currentRecord;
  const uint32_t length = table->RecordLength();
  if (table->DirectWrite()) {
    int32_t r = SeekRecord(table, record, length);
    if (r >= 0) r = IoWrite(table->file, table->recordImage.data(), length, table->commit);
    if (r < 0) return r;
    return WriteHeaderAfterRecord(table);
  }
  int32_t r = LoadBlock(table, record);
  if (r < 0) return r;
  std::memcpy(Slot(table, record - table->bufferFirst), table->recordImage.data(), length);
  table->bufferState |= kBufferChanged;
  table->pending |= kPendingChanged;
  return 0;
}

// Direct write: the record and the end-of-file marker after it go to the file in one write,
// then the header with the new count.
int32_t AppendDirect(DbfTable* table, int32_t record) {
  const uint32_t length = table->RecordLength();
  // A table switched to direct write after its open may lack the scratch area; it gets one.
  if (table->appendBytes.size() != length + 1u) {
    try {
      table->appendBytes.resize(length + 1u);
    } catch (const std::bad_alloc&) {
      return SetEngineError(kErrNoMemory);
    }
  }
  std::memcpy(table->appendBytes.data(), table->recordImage.data(), length);
  table->appendBytes[length] = kDbfEndOfFile;
  int32_t r = SeekRecord(table, record, length + 1u);
  if (r >= 0) r = IoWrite(table->file, table->appendBytes.data(), length + 1u, table->commit);
  if (r < 0) return r;
  table->header.recordCount = static_cast<uint32_t>(record);
  table->currentRecord = record;
  return DbfWriteHeader(table, true);
}

// Buffered: the record joins the buffer when it continues the buffer's records and a slot is
// free; otherwise the buffer goes to the file first (before the count grows, so that the
// header written by the flush matches the records on disk) and starts afresh with it.
int32_t AppendBuffered(DbfTable* table, int32_t record) {
  const uint32_t length = table->RecordLength();
  if (table->RecordOffset(record) + length + 1u > UINT32_MAX) return SetEngineError(kErrReposition);
  const bool extendsBuffer = table->bufferCount >= 1 &&
                             table->bufferCount < table->bufferCapacity &&
                             table->bufferFirst + table->bufferCount == record;
  if (extendsBuffer) {
    std::memcpy(Slot(table, table->bufferCount), table->recordImage.data(), length);
    ++table->bufferCount;
  } else {
    if (table->bufferState != kBufferClean) {
      const int32_t r = DbfFlushBuffer(table);
      if (r < 0) return r;
    }
    table->bufferFirst = record;
    table->bufferCount = 1;
    std::memcpy(Slot(table, 0), table->recordImage.data(), length);
  }
  table->bufferState = kBufferAppended;
  table->pending |= kPendingEof;
  table->header.recordCount = static_cast<uint32_t>(record);
  table->currentRecord = record;
  return 0;
}

// Appends the RecordImage as record count + 1 (the count was refreshed by the append lock on
// a shared table). An appended record is never deleted.
int32_t AppendCurrent(DbfTable* table) {
  if (table->RecordCount() < 0 || table->RecordCount() == INT32_MAX) {
    return SetEngineError(kErrReposition);
  }
  const int32_t record = table->RecordCount() + 1;
  table->recordImage[0] = kDbfActive;
  return table->DirectWrite() ? AppendDirect(table, record) : AppendBuffered(table, record);
}

// A shared write of record n needs n's lock or the file lock. With automatic locking the record
// lock is taken here (*taken; the table's other locks stay as they are), without it the write
// is refused with -242.
int32_t EnsureRecordLock(DbfTable* table, int32_t record, bool* taken) {
  *taken = false;
  if (!table->Shared() || TableHoldsRecord(table, record) || TableHoldsFile(table)) return 0;
  if (!(table->flags & kTableAutoLock)) return kErrMustLock;
  const int32_t r = LockTableRecord(table, record);
  if (r < 0) return r;
  *taken = true;
  return 0;
}

// Gives back an automatic record lock whatever the write's result; the write's error wins.
int32_t ReleaseRecordLock(DbfTable* table, int32_t record, bool taken, int32_t result) {
  if (!taken) return result;
  const int32_t u = UnlockTableRecord(table, record);
  return (result >= 0 && u < 0) ? u : result;
}

int32_t WriteUpdate(DbfTable* table, int32_t record) {
  if (!InRange(table, record)) return kErrReposition;
  table->currentRecord = record;
  bool autoLocked = false;
  const int32_t r = EnsureRecordLock(table, record, &autoLocked);
  if (r < 0) return r;
  return ReleaseRecordLock(table, record, autoLocked, WriteCurrent(table));
}

// A shared append locks the record it is about to write (count + 1, the count just refreshed
// under the append or file lock), as other Clipper-compatible programs do: their file lock
// covers the record bytes but not the append byte, so this lock is what keeps an append out
// while such a program holds its file lock, and what keeps another program from changing the
// new record before its writer is done with it. Nothing is taken under the file lock (which
// covers the record) or when the table already holds that record's lock. *taken: the number
// of the record locked here, 0 when none was.
int32_t LockNewRecord(DbfTable* table, int32_t* taken) {
  *taken = 0;
  if (!table->Shared() || TableHoldsFile(table)) return 0;
  if (table->RecordCount() < 0 || table->RecordCount() == INT32_MAX) return 0;  // append refuses
  const int32_t record = table->RecordCount() + 1;
  if (TableHoldsRecord(table, record)) return 0;
  const int32_t r = LockTableRecord(table, record);
  if (r < 0) return r;
  *taken = record;
  return 0;
}

// After the append: the lock LockNewRecord took becomes one of the table's record locks when
// the caller keeps it and the append succeeded, else it is released; the append's error wins.
int32_t KeepOrReleaseNewRecord(DbfTable* table, int32_t taken, bool keep, int32_t result) {
  if (taken == 0) return result;
  if (keep && result >= 0) {
    table->lockState |= kLockRecords;
    ++table->lockCount;
    return result;
  }
  const int32_t u = UnlockTableRecord(table, taken);
  return (result >= 0 && u < 0) ? u : result;
}

int32_t WriteAppend(DbfTable* table, int32_t* record, bool keepLock) {
  bool autoLocked = false;
  if (table->Shared() && !TableHoldsFile(table) && !TableHoldsHeader(table)) {
    if (!(table->flags & kTableAutoLock)) return SetEngineError(kErrMustLock);
    int32_t r = LockTableHeader(table);
    if (r < 0) return r;
    autoLocked = true;
  }
  int32_t recordLocked = 0;
  int32_t r = LockNewRecord(table, &recordLocked);
  if (r >= 0) r = AppendCurrent(table);
  if (r >= 0) *record = table->currentRecord;
  r = KeepOrReleaseNewRecord(table, recordLocked, keepLock, r);
  if (autoLocked) {
    const int32_t u = UnlockTableHeader(table);
    if (r >= 0 && u < 0) r = u;
  }
  return r;
}

int32_t SetDeletionFlag(int32_t handle, int32_t record, uint8_t flag) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  DbfTable* table = DbfCurrent();
  if (table->ReadOnly()) return SetEngineError(kErrReadOnly);
  if (!InRange(table, record)) return SetEngineError(kErrReposition);
  bool autoLocked = false;
  r = EnsureRecordLock(table, record, &autoLocked);
  if (r < 0) return SetEngineError(r);
  r = LoadRecord(table, record);
  if (r >= 0 && table->recordImage[0] != flag) {
    table->recordImage[0] = flag;
    if (!table->DirectWrite()) table->pending |= kPendingWrite;
    r = WriteCurrent(table);
  }
  r = ReleaseRecordLock(table, record, autoLocked, r);
  return SetEngineError(r < 0 ? r : 0);
}

// Replaces the buffer by one of k records, keeping the first loaded ones.
int32_t ResizeBuffer(DbfTable* table, int32_t records) {
  const uint64_t bytes = static_cast<uint64_t>(records) * table->RecordLength();
  if (bytes > INT32_MAX) return kStatusBufferKept;
  try {
    std::vector<uint8_t> fresh(static_cast<size_t>(bytes));
    // Only records the old storage really holds are kept: a table just switched from direct
    // write has a count of 1 but no buffer storage at all.
    const size_t held = table->blockBuffer.size() / table->RecordLength();
    if (static_cast<size_t>(table->bufferCount) > held) table->bufferCount = static_cast<int32_t>(held);
    if (table->bufferCount > records) table->bufferCount = records;
    if (table->bufferCount <= 0) {
      table->bufferCount = 0;
      table->bufferFirst = 0;
    } else {
      std::memcpy(fresh.data(), table->blockBuffer.data(),
                  static_cast<size_t>(table->bufferCount) * table->RecordLength());
    }
    table->blockBuffer.swap(fresh);
  } catch (const std::bad_alloc&) {
    return kStatusBufferKept;
  }
  table->bufferCapacity = records;
  table->bufferBytes = static_cast<int32_t>(bytes);
  return 0;
}

}  // namespace

int32_t DbfDefaultBufferRecords(uint32_t recordLength) {
  if (recordLength == 0) return 1;
  int32_t capacity = kBufferDefaultRecords;
  const uint32_t size = kBufferDefaultRecords * recordLength;
  if (size > kBufferLargest) {
    capacity = static_cast<int32_t>(kBufferLargest / recordLength);
  } else if (size < kBufferSmallest) {
    capacity = static_cast<int32_t>(kBufferSmallTarget / recordLength);
  }
  // Records longer than 16384 bytes still need one slot.
  return capacity < 1 ? 1 : capacity;
}

int32_t RefreshRecordCount(DbfTable* table) {
  uint32_t size = 0;
  int32_t r = IoSize(table->file, &size);
  if (r < 0) return r;
  const uint32_t data = size > table->header.headerLength ? size - table->header.headerLength : 0;
  const uint32_t count = data / table->RecordLength();
  // The count is used as a signed number.
  table->header.recordCount = count > INT32_MAX ? INT32_MAX : count;
  return 0;
}

int32_t DbfReadRecord(int32_t handle, int32_t record) {
  DbfTable* table = DbfSelectTable(handle);
  if (table == nullptr) return kErrInvalidHandle;
  EngineState& engine = Engine();
  if (table->Shared()) {
    const int32_t r = RefreshRecordCount(table);
    if (r < 0) return engine.engineError = r;
  }
  if (!InRange(table, record)) return engine.engineError = kErrReposition;
  return engine.engineError = LoadRecord(table, record);
}

int32_t DbfReadRecordBlock(int32_t handle, int32_t first, int32_t wanted, uint8_t* out,
                           int32_t* delivered) {
  *delivered = 0;
  DbfTable* table = DbfSelectTable(handle);
  if (table == nullptr) return kErrInvalidHandle;
  EngineState& engine = Engine();
  if (!table->DirectWrite()) return engine.engineError = kErrInvalidCommand;
  if (table->Shared()) {
    const int32_t r = RefreshRecordCount(table);
    if (r < 0) return engine.engineError = r;
  }
  if (!InRange(table, first) || wanted < 1) return engine.engineError = kErrReposition;
  const int64_t left = static_cast<int64_t>(table->RecordCount()) + 1 - first;
  const int32_t count = left < wanted ? static_cast<int32_t>(left) : wanted;
  const uint32_t length = table->RecordLength();
  const uint64_t bytes = static_cast<uint64_t>(count) * length;
  const uint64_t at = table->RecordOffset(first);
  if (at + bytes > UINT32_MAX) return engine.engineError = kErrReposition;
  int32_t r = IoReadAt(table->file, out, static_cast<uint32_t>(bytes), at);
  *delivered = static_cast<int32_t>(engine.lastReadCount / length);
  if (r < 0 && *delivered < 1) return r;
  return engine.engineError = 0;
}

int32_t DbfUseRecordImage(int32_t handle, int32_t record, const uint8_t* bytes) {
  DbfTable* table = DbfSelectTable(handle);
  if (table == nullptr) return kErrInvalidHandle;
  std::memcpy(table->recordImage.data(), bytes, table->RecordLength());
  table->currentRecord = record;
  return Engine().engineError = table->recordImage[0] != kDbfActive ? kStatusDeleted : 0;
}

int32_t DbfWriteRecord(int32_t handle, int32_t* record, int32_t operation) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  DbfTable* table = DbfCurrent();
  if (table->ReadOnly()) return SetEngineError(kErrReadOnly);
  if (operation == kDbfUpdate) {
    r = WriteUpdate(table, *record);
  } else if (operation == kDbfAppend) {
    r = WriteAppend(table, record, false);
  } else {
    r = kErrInvalidCommand;
  }
  return SetEngineError(r < 0 ? r : 0);
}

int32_t DbfAppendKeepingLock(int32_t handle, int32_t* record) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  DbfTable* table = DbfCurrent();
  if (table->ReadOnly()) return SetEngineError(kErrReadOnly);
  r = WriteAppend(table, record, true);
  return SetEngineError(r < 0 ? r : 0);
}

int32_t DbfDeleteRecord(int32_t handle, int32_t record) {
  return SetDeletionFlag(handle, record, kDbfDeleted);
}

int32_t DbfRecallRecord(int32_t handle, int32_t record) {
  return SetDeletionFlag(handle, record, kDbfActive);
}

int32_t DbfIsDeleted(int32_t handle) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  return SetEngineError(DbfCurrent()->recordImage[0] != kDbfActive ? kStatusDeleted : 0);
}

int32_t DbfRecordCount(int32_t handle, int32_t* count) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  DbfTable* table = DbfCurrent();
  if (table->flags & kTableStaleCount) {
    r = RefreshRecordCount(table);
    if (r < 0) return SetEngineError(r);
  }
  *count = table->RecordCount();
  return SetEngineError(0);
}

int32_t DbfBufferRecords(int32_t handle, int32_t* records, int32_t operation) {
  int32_t r = DbfSelect(handle);
  if (r < 0) return r;
  DbfTable* table = DbfCurrent();
  if (operation != kDbfBufferSet && operation != kDbfBufferGet) {
    return SetEngineError(kErrInvalidCommand);
  }
  if (table->DirectWrite()) {
    *records = 0;
    return SetEngineError(0);
  }
  if (operation == kDbfBufferGet) {
    *records = table->bufferCapacity;
    return SetEngineError(0);
  }
  if (table->bufferState != kBufferClean) {
    r = DbfFlushBuffer(table);
    if (r < 0) return r;
  }
  const int32_t wanted = *records < 1 ? 1 : *records;
  r = ResizeBuffer(table, wanted);
  *records = table->bufferCapacity;
  return SetEngineError(r);
}
