// A whole record between the table's record image and the host's record buffer: every host
// field in declaration order through the field transfer (driver/field_transfer.h). The first
// field that fails stops the walk and its code is the result; the fields before it stay
// converted.
//
// Memos travel with their records through the memo transfer, which the handlers call after a
// load and before a write; releasing a held record before a write is the handlers' too.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

// The record image into the record buffer: 0, 75 or a negative engine code.
[[nodiscard]] int32_t LoadRecord(Drv_FCB* file);
// The record buffer into the record image, nothing written to the file: 0, 75 or a negative
// engine code.
[[nodiscard]] int32_t StoreRecordFields(Drv_FCB* file);
// StoreRecordFields, then the record image written to the file: `operation` kDbfUpdate writes
// it as record *record, kDbfAppend appends it and answers its number in *record. Nothing is
// written when a field fails. On success the written record is the file's current record
// (Drv_FCB::currentRecord).
[[nodiscard]] int32_t StoreRecord(Drv_FCB* file, int32_t* record, int32_t operation);
