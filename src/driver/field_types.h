// The DBF type of a host field: derived from the host type for a new table, checked against
// the column of an existing one.
//
// DeriveFieldType (a name without '=' form), by host type:
//   0x12 date picture                  D 8
//   0x12 numeric picture that parses   N with its length and decimals; 700 when that length
//                                      differs from the host size (the type stays N)
//   0x12 other picture                 C, host size
//   0x12 no picture, named like a memo M (creation writes 10)
//   0x12 no picture                    C, host size
//   1 L 1 · 4 D 8 · 9 N 9,2 · 6 M 10 (702 when named like no memo) · others undecided
//
// CheckFieldType (host type against the column):
//   0x12 no picture        any column        0x12 picture D...  C, or D for the date picture
//   0x12 picture N...      C, or N/F when the picture's length and decimals are the column's
//   0x12 other picture     C                 (a mismatch of the picture: 701)
//   1 L · 4 D · 6 M · 9, 10, 11 N or F       (a mismatch: 700)
//   a character field shorter than an N, F, D, L or M column: 700 (its value would not fit)
#pragma once

#include <cstdint>

#include "driver/field_names.h"
#include "hostif/blocks.h"

// Fills parsed->type, length and decimals; 0, 700 or 702 (the report is the caller's).
[[nodiscard]] int32_t DeriveFieldType(const Drv_FCB* file, const Drv_FLD* field,
                                      ParsedFieldName* parsed);
// 0, 700 or 701.
[[nodiscard]] int32_t CheckFieldType(const Drv_FLD* field, char dbfType, int32_t dbfLength,
                                     int32_t dbfDecimals);
// The size of a host field's value in the record buffer.
int32_t HostFieldSize(const Drv_FLD* field);
// The decimal host types 0x0a and 0x0b: no byte layout is known for them, so no table is
// created or opened with such a field (75), and the record transfer refuses them too.
bool IsDecimalHostType(uint8_t type);
