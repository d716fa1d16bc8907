// The read side shared by the handlers of record order, key order and the writes: the sequence
// (ReadInSequence), reading one record by number (GetRecord), loading a record into the host
// (LoadHostRecord), the index calls' common preparation and the position texts.
//
// The sequence lives in the file block: the sequence key (null: record-number order), the
// sequence record number, the sequence key value (the key of the entry the sequence stands on,
// key length + 1 bytes) and the last operation, which says whether the sequence has started
// (a SET or RESET code: not yet) and which start it takes.
//
// Index position rule. Every index call of the handlers goes through PrepareIndexCall, which sets
// the engine's collation from the file's OEM attribute (a process-wide setting: files differ)
// and marks the key's index as moved away from the sequence (kKeyStateMoved). Only the
// sequence's own step leaves the index on the entry it delivered and clears the mark. A step
// from a marked index, or after any operation that is not a step (a GET, a write, a peek),
// first re-finds the sequence's entry (sequence key value and record number, SeekEntry), so a
// GETk, an ADD or a BOF between two NEXTs never makes the next NEXT restart elsewhere.
//
// A write that removes the entry the sequence stands on calls NoteSequenceNeighbours before the
// removal: the entries before and after it are noted and the key's re-seek bit is set; the next
// step delivers the noted entry of its direction (found again with SeekEntry), so equal keys are
// not delivered twice. Without a note (or when the noted entry is gone too) the step seeks the
// last delivered key value.
#pragma once

#include <cstdint>
#include <string>

#include "hostif/blocks.h"

// Drv_KCB state bit: the index's position is not the sequence's (see the position rule).
constexpr uint8_t kKeyStateMoved = 0x40;

enum class ReadMode {
  kRead,  // deliver the record to the host
  kStep,  // move the sequence, leave the host's buffers alone
  kPeek,  // tell whether a record exists, leave the sequence where it is
};

// One step of the sequence in direction +1 or -1. 0, 33 at either end (no further record or
// entry, a record number outside the file), or another engine result (not yet mapped).
[[nodiscard]] int32_t ReadInSequence(Drv_FCB* file, int32_t direction, ReadMode mode);

// Reads record `record` and loads it into the host; with `key`, the record is delivered only when
// its key fields agree with the host record's (else 35). A deleted record is 35 unless the file
// reads deleted records. The sequence does not move; on success the current record is `record`.
// Runs the hold steps before and after the read. 0, 35 or an engine result (not yet mapped).
[[nodiscard]] int32_t GetRecord(Drv_FCB* file, Drv_KCB* key, int32_t record);
// GetRecord for a computed key: the record agrees when the index key of the table record equals
// `wanted` (the key value asked for, key length bytes), since such a key may read fields that are
// not its components and may change their case.
[[nodiscard]] int32_t GetRecordMatching(Drv_FCB* file, Drv_KCB* key, int32_t record,
                                        const std::string* wanted);

// The table's current record (just read as `record`) into the host: every field, then the memos
// unless the one-shot no-memo flag is set, and the record image and number for the WATCH copy
// when the watch flag is set. 0, the first field failure, else the memo result.
[[nodiscard]] int32_t LoadHostRecord(Drv_FCB* file, int32_t record);

// Before every index call on `key`'s index: the collation from the file's OEM attribute, and
// the mark that the index no longer stands where the sequence does.
void PrepareIndexCall(const Drv_FCB* file, Drv_KCB* key);

// Before a write removes `key`'s entry for the record the sequence stands on: notes its
// neighbours and sets the key's re-seek bit. Nothing happens when the sequence does not follow
// `key` or has not started.
void NoteSequenceNeighbours(Drv_FCB* file, Drv_KCB* key);
// Forgets the neighbours noted for `file`: its block is being discarded.
void ForgetSequenceNotes(const Drv_FCB* file);

// Grows the sequence key value buffer to the key length + 1 bytes: 0 or 8.
[[nodiscard]] int32_t ReserveSequenceKey(Drv_FCB* file, const Drv_KCB* key);

// A position text (a record number in decimal, as the host passes it: pointer and length, no
// terminator) read within its length: blanks, an optional sign, digits; whatever follows the
// digits is ignored, as is a text without digits (0). false when the number does not fit a
// record number (beyond 2,147,483,647 either way).
[[nodiscard]] bool ParsePosition(HostText text, int32_t* record);

// Keeps a copy of the position text of RESETf or RESETk for GETSTATE (0x8a): 0 or 8.
[[nodiscard]] int32_t KeepResetPosition(Drv_FCB* file, HostText text);
