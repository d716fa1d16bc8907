// Checking an opened table's columns against the declaration.
//
// For each host field with a column, in declaration order: the column must exist; the name's
// form must parse; a field without name takes the column's name, else the first 11 characters
// of both names must be equal (upper case); a field whose name gave no type takes the column's
// type, length and decimals; then the host type must fit the column (CheckFieldType). A field
// of a decimal host type (0x0a, 0x0b), whose byte layout is unknown, answers 75.
//
// A failed check always fails: the host's non-zero answer to the report is the result; when it
// answers 0, a name mismatch answers 47, a bad form or a type that does not fit 75, and a missing
// column -227 (an engine code, mapped by the caller). The walk stops at the first failure and
// undoes nothing; the caller closes what it opened.
#pragma once

#include <cstdint>

#include "hostif/blocks.h"

[[nodiscard]] int32_t MatchDeclaredFields(Drv_FCB* file, int32_t tableHandle);
