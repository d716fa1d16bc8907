// The record buffer and the memo buffers of a declared file, as LET, MEMO, SHOW and SHOWMEMO
// see them.
//
// Host storage by type: byte (1) one unsigned byte; date (4) byte 0 day, byte 1 month, bytes
// 2-3 the year (unsigned 16-bit, little-endian); long (6) a 32-bit integer; double (9) an 8-byte
// double; string (0x12) the field's bytes. An array of n elements holds them one after the
// other, the last index running fastest; the members of an array group repeat with the group's
// element size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/run_declaration.h"

// A value as a script writes it after "=" in LET.
struct RunValue {
  enum Kind { kNumber, kText, kBytes } kind = kNumber;
  std::string text;  // kNumber: as written (a number, a date YYYYMMDD or d/m/y); else the bytes
};

// Finds the element a LET names ("LABEL", "LABEL[2]", "LABEL[1,3]"); its offset in the record
// buffer. False with the reason when there is no such element.
bool FindRunElement(const RunFile& file, const std::string& name, const RunField** field,
                    int32_t* offset, std::string* error);

// The bytes a value gives for a field (texts padded with blanks or cut to the field's size).
// False with the reason when the value does not suit the field.
bool EncodeRunValue(const RunField& field, const RunValue& value, std::string* bytes,
                    std::string* error);

// SHOW: LABEL=VALUE for every field in declaration order, tab-separated.
std::string ShowRecordLine(const RunFile& file);
// SHOWMEMO: LABEL= and the memo buffer's text up to its last non-blank.
std::string ShowMemoLine(const RunFile& file, int memo);
