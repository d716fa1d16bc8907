/*
 * Keeps a position in record-number order and answers queries about it. The SET and RESET handlers
 * only write the sequence fields of the block; ReadInSequence does the reading later, in a mode
 * that tells a full read, a SKIP step and a look ahead apart. SKIP also marks lastOp, which
 * decides the record number reported afterwards.
 */
#include "ops/reads.h"

#include <cstdio>
#include <limits>

#include "driver/engine_errors.h"
#include "ops/hold_steps.h"
#include "ops/sequence.h"
#include "table/dbf_records.h"

namespace {

constexpr int32_t kHostNoRecord = 35;

// A position beyond every record number: the read it starts ends the sequence (33).
constexpr int32_t kPositionOutOfRange = std::numeric_limits<int32_t>::max();

void StartRecordOrder(Drv_FCB* file, int32_t record) {
  file->sequenceKey = nullptr;
  file->sequenceRecord = record;
  // With no current key, KeyInUse answers 0.
  file->currentKey = nullptr;
}

}  // namespace

int32_t SetRecordOrder(Drv_FCB* file) {
  StartRecordOrder(file, 1);
  return 0;
}

int32_t SetRecordOrderAt(Drv_FCB* file, int32_t record) {
  StartRecordOrder(file, record);
  file->setRecordNumber = record;
  return 0;
}

int32_t ResetRecordOrder(Drv_FCB* file, HostText position) {
  int32_t record = 0;
  if (!ParsePosition(position, &record)) record = kPositionOutOfRange;
  StartRecordOrder(file, record);
  return KeepResetPosition(file, position);
}

int32_t ReadNext(Drv_FCB* file, int32_t direction) {
  int32_t r = HoldBeforeRead(file);
  if (r != 0) return MapEngineError(file, r);
  r = MapEngineError(file, ReadInSequence(file, direction, ReadMode::kRead));
  // Runs after a failed read too, so that the step learns the outcome; the read's own code takes
  // precedence over the hold's.
  int32_t hold = HoldAfterRead(file, r == 0);
  return r != 0 ? r : MapEngineError(file, hold);
}

int32_t SkipRecords(Drv_FCB* file, int32_t count) {
  const int32_t direction = count < 0 ? -1 : 1;
  // Negated in 64 bits because -2147483648 has no positive counterpart in 32.
  int64_t steps = count < 0 ? -static_cast<int64_t>(count) : count;
  for (; steps > 0; --steps) {
    if (ReadInSequence(file, direction, ReadMode::kStep) != 0) break;
    // Set only after a successful step, so a SKIP of 0 or one that fails at once leaves the
    // reported record unchanged.
    file->lastOp = kOpSkip;
  }
  return 0;
}

int32_t PeekEnd(Drv_FCB* file, int32_t direction, intptr_t* answer) {
  int32_t r = ReadInSequence(file, direction, ReadMode::kPeek);
  *answer = r == 0 ? 0 : 1;
  if (r == 0 || r == kHostSequenceEnd) return 0;
  return MapEngineError(file, r);
}

int32_t GetByNumber(Drv_FCB* file, int32_t record) {
  if (record <= 0) return kHostNoRecord;
  return MapEngineError(file, GetRecord(file, nullptr, record));
}

int32_t GetByPosition(Drv_FCB* file, HostText position) {
  int32_t record = 0;
  if (!ParsePosition(position, &record)) return kHostNoRecord;
  return GetByNumber(file, record);
}

int32_t CurrentRecordNumber(const Drv_FCB* file) {
  return file->lastOp == kOpSkip ? file->sequenceRecord : file->currentRecord;
}

void CurrentPosition(const Drv_FCB* file, std::string* text) {
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(CurrentRecordNumber(file)));
  // The longest value, -2147483648, has 11 characters, so the limit of 12 cuts nothing.
  text->assign(digits, static_cast<size_t>(n > 12 ? 12 : n));
}

int32_t CountRecords(Drv_FCB* file, intptr_t* answer) {
  int32_t count = 0;
  int32_t r = DbfRecordCount(file->table, &count);
  *answer = r < 0 ? 0 : count;
  return r < 0 ? MapEngineError(file, r) : 0;
}

intptr_t RecordsGreaterThan(Drv_FCB* file, int32_t n) {
  int32_t count = 0;
  if (DbfRecordCount(file->table, &count) < 0) return 0;
  // As unsigned, n = -1 becomes 4294967295, which no count exceeds, so the answer is 0.
  return static_cast<uint32_t>(count) > static_cast<uint32_t>(n) ? 1 : 0;
}

int32_t CountBytes(Drv_FCB* file, uintptr_t* answer) {
  const uint64_t length = static_cast<uint32_t>(file->recordImageLength);
  *answer = 0;
  if (file->status & kStatusCurrent) {
    *answer = static_cast<uintptr_t>(length);
    return 0;
  }
  int32_t count = 0;
  int32_t r = DbfRecordCount(file->table, &count);
  if (r < 0) return MapEngineError(file, r);
  // 3,000,000 records of 2,000 bytes make 6,000,000,000, too much for 32 bits; a 32-bit answer is
  // held at 4294967295.
  const uint64_t bytes = static_cast<uint64_t>(static_cast<uint32_t>(count)) * length;
  const uint64_t limit = std::numeric_limits<uintptr_t>::max();
  *answer = static_cast<uintptr_t>(bytes > limit ? limit : bytes);
  return 0;
}

void SkipMemosOnce(Drv_FCB* file) {
  // Or-ing keeps the other bits, among them kEngineMemoOpen, which CloseMemoFile needs.
  file->engineFlags = static_cast<uint16_t>(file->engineFlags | kEngineNoMemo);
}
