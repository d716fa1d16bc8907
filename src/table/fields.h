// The engine field layer: one field of a table's RecordImage as raw text or as a typed
// FieldValue, in the engine's date form (YYYYMMDD) and number form.
//
// Every routine takes an engine handle and a 0-based field index, selects the table first, and
// answers -227 for an index below 0 or not below the field count. Warnings 202 (blank date),
// 205 (character text truncated) and 212 (blank field) are successes.
#pragma once

#include <cstdint>

#include "table/dbf_table.h"

// The typed value of one field, by DBF type:
//   C     text: the field's text, exactly its length, then a 0 byte
//   D     text: 8 digits YYYYMMDD (or 8 spaces when blank), then a 0 byte
//   L     logical: 1 true, 0 false, '?' blank
//   M     memoBlock: the memo block number
//   N, F  number
struct FieldValue {
  char type = 0;  // the field's type letter, set by DbfGetFieldValue
  char text[kDbfMaxCharLength + 1] = {};
  uint8_t logical = 0;
  int32_t memoBlock = 0;
  double number = 0.0;
};

// Copies the field's bytes and a 0 byte into out (outSize bytes; at least length + 1, else
// -229). The warning 212 when the field is all spaces.
[[nodiscard]] int32_t DbfGetFieldText(int32_t handle, int32_t field, char* out, uint32_t outSize);
// The field as the FieldValue of its type; the warning 212 when blank; -215 for an impossible
// date; -229 for a C field longer than 2048 (tables of other programs may have them).
[[nodiscard]] int32_t DbfGetFieldValue(int32_t handle, int32_t field, FieldValue* value);
// Copies exactly field-length bytes from bytes (size bytes available; fewer than the field
// length: -229).
[[nodiscard]] int32_t DbfPutFieldRaw(int32_t handle, int32_t field, const void* bytes,
                                     uint32_t size);
// Stores a 0-terminated text left-aligned and space-padded whatever the field's type; the
// warning 205 when it had to be cut to the field length.
[[nodiscard]] int32_t DbfPutFieldText(int32_t handle, int32_t field, const char* text);
// Stores a FieldValue of the field's own type (value->type is not consulted): -233 for a value
// the field cannot represent, -215 for an impossible date.
[[nodiscard]] int32_t DbfPutFieldValue(int32_t handle, int32_t field, const FieldValue* value);
// Name (11 characters and a 0 byte into name[12]), type letter, full length and decimals.
[[nodiscard]] int32_t DbfFieldInfo(int32_t handle, int32_t field, char name[kDbfNameSize + 1],
                                   char* type, int32_t* length, int32_t* decimals);
// The first field whose whole name equals `name` (its first 11 characters at most), ignoring
// case: "ID" finds a field ID, never a field IDX. -228 when none does.
[[nodiscard]] int32_t DbfFindField(int32_t handle, const char* name, int32_t* field);
