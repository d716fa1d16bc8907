// A whole record between the table's record image and the host's record buffer: every host
// field in declaration order through the field transfer (driver/field_transfer.h), and the
// memos through the memo transfer (driver/memo_transfer.h). The first field that fails stops
// the walk and its code is the result; the fields before it stay converted.
//
// The M fields of memos belong to the memo transfer: a store never takes them from the host's
// pointer fields. An update keeps the block numbers the record image holds (the record as read)
// for every memo it does not write; an append starts from a blank
// record image, so that columns the declaration does not cover are blank and no memo of
// another record is shared.
//
// Releasing a held record before a write is the handlers'.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// The record image into the record buffer: 0, 75 or a negative engine code. The memos follow
// with LoadRecordMemos (driver/memo_transfer.h), which the reads call after it.
[[nodiscard]] int32_t LoadRecord(Drv_FCB* file);

// The record buffer into the record image, nothing written to the file, the M fields of memos
// left as the image has them: 0, 75 or a negative engine code.
[[nodiscard]] int32_t StoreRecordFields(Drv_FCB* file);
// The record image made blank (every byte a space, the record not deleted), as an append
// starts from.
void BlankRecordImage(Drv_FCB* file);

// Which memos a store writes: every memo (an added record owns all of its memos), or those
// loaded with the record (the memos-loaded flag set, not load-pending).
enum class MemoSelection { kAll, kLoaded };
// Whether the memo is written under the selection.
bool MemoIsStored(const Drv_FCB* file, const Drv_MCB* memo, MemoSelection selection);
// Every memo the selection writes is checked (MemoStoreText): 0 or -233. Nothing is written.
[[nodiscard]] int32_t CheckRecordMemos(const Drv_FCB* file, MemoSelection selection);
// Every memo the selection writes, into the memo file and the record image's M fields; `update`
// lets a memo replace the record's own in place. 0 or the first memo engine code.
[[nodiscard]] int32_t StoreRecordMemos(Drv_FCB* file, MemoSelection selection, bool update);

// The whole store: `operation` kDbfUpdate writes the record image as record *record (the image
// holds that record as read), kDbfAppend appends a blank image and answers its number in
// *record. Fields and memo texts are all checked before anything is written; the memos are
// written next (an update writes those loaded, an append all of them), then the record. On
// success the written record is the file's current record (Drv_FCB::currentRecord).
[[nodiscard]] int32_t StoreRecord(Drv_FCB* file, int32_t* record, int32_t operation);
