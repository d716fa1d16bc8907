// The syntax of host field names and pictures as the declaration mapping reads them.
//
// Field name (the DBF name of a host field: its NAME, else its label), upper-cased first:
//   PREFIX:NAME=FORM   the text up to the last ':' before any '=' is a prefix and is removed;
//                      '=' and everything after it are removed from the name
//   =C                 C, length = the host field's size
//   =D  =L  =M         D 8, L 1, M 10 (characters after the letter are ignored)
//   =N(l) =N(l,d) =N(l.d)   N with one or two digits each: length 1-19, decimals 0-15 and at
//                      most length - 2 when not 0 (the table engine's limits)
//   anything else after '=', or a malformed N part: field error 700
// A name without '=' leaves the DBF type undecided.
//
// Numeric picture (character fields): N or n, an optional '-', an optional '_', one to three
// digits of length, optionally '.' and one to three digits of decimals, then the end or 'b'/'B';
// the same limits as the N form above.
// Date picture: the first three characters are 'D' (either case), '1', '2'.
#pragma once

#include <cstdint>
#include <string>

// The DBF side a field name gives.
struct ParsedFieldName {
  std::string name;   // upper case, prefix and form removed
  char type = 0;      // 'C', 'D', 'L', 'M', 'N', or 0 when the name gave none
  int32_t length = 0;
  int32_t decimals = 0;
};

// 0, or 700 (kDeclBadNameForm) for a bad form; *out holds the name in both cases.
[[nodiscard]] int32_t ParseFieldName(const char* text, int32_t hostSize, ParsedFieldName* out);
// The name part alone (prefix and form removed, upper case), as names are compared.
std::string FieldNamePart(const char* text);

// Whether a picture is a numeric picture within the limits; its length and decimals.
bool ParseNumericPicture(const char* picture, int32_t* length, int32_t* decimals);
bool IsDatePicture(const char* picture);
// Whether the N limits hold for a length and decimals.
bool NumericSizeFits(int32_t length, int32_t decimals);
