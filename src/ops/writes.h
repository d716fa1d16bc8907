// The record writes: ADD, APPEND, PUT, PUTfl, DELETE, the duplicate questions DUPLICATEf and
// DUPLICATEk, and CLEARREC. Every write keeps each maintained index in step with the table in
// the same call (an INDEX is left to BUILD).
//
// All or nothing, as far as the files allow. Every check that can fail comes before the first
// byte is written: the host record is converted into a record image (numbers that do not fit, a
// bad logical, an impossible date), the memo texts are checked (0x1A, longer than 65,535 bytes)
// and the unique keys are checked under their indexes' update locks. Then, in this order:
//   PUT   memos, old entries of the changed keys removed, record written, new entries added
//   ADD   memos, record appended (its record lock kept), every key added, record lock released
// and each failure undoes the steps before it: a failed record write adds the removed entries
// back; a failed insertion (a unique index that refuses, 40) removes the entries added, and
// writes the old record and its entries back (PUT) or marks the new record deleted (ADD).
// A process killed between two steps leaves, at worst, a record without some of its entries
// (PUT: after the removal or the record write; ADD: after the append) or a deleted record
// (ADD) — never an entry that names a record without its key. `clipdb check --table` reports
// such a set and a rebuild of the indexes mends it. Memo texts are written first; a memo that
// replaces its old text in place is not restored by an undo (the memo file keeps no history),
// every other memo write only adds blocks that no record names.
//
// Each handler answers a host code (engine results pass once through MapEngineError) and, for
// the DUPLICATE questions, *answer.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

[[nodiscard]] int32_t AddRecord(Drv_FCB* file);
[[nodiscard]] int32_t AppendRecord(Drv_FCB* file);
// PUT (record: the current record) and PUTfl.
[[nodiscard]] int32_t PutRecord(Drv_FCB* file, int32_t record);
[[nodiscard]] int32_t DeleteRecord(Drv_FCB* file);
// DUPLICATEf (key null: every unique key) and DUPLICATEk.
[[nodiscard]] int32_t DuplicateQuestion(Drv_FCB* file, Drv_KCB* key, intptr_t* answer);
[[nodiscard]] int32_t ClearRecord(Drv_FCB* file, int32_t fill);
