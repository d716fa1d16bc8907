// Reports of declaration problems of single fields and memos, through the host's
// declaration-error services, with the host's localised message when it has one.
//
//   field code 700  "Invalid Picture in NAME"   attribute "NAME"     (message 220001 + code)
//   field code 701  "Invalid Picture"           attribute "PICTURE"
//   field code 0    no text (the name differs from the table's column)   attribute "NAME"
//   field, other    "Internal Error"            attribute "Unknown"
//   memo code 700   "Incorrectly formed Name"   attribute "NAME"     (message 250001 + code)
//   memo code 702   "No Matching LONG or CHAR(10) in record structure"   attribute "NAME"
//   memo, other     "Internal Error"            attribute "Unknown"
// Each report answers the host's value: non-zero ends what the caller was doing with it.
#pragma once

#include <cstdint>
#include <string>

#include "hostif/blocks.h"

constexpr int32_t kFieldMessageBase = 220001;
constexpr int32_t kMemoMessageBase = 250001;
constexpr size_t kMessageLimit = 80;  // longest message taken from the host

// Field and memo error codes of the declaration mapping.
constexpr int32_t kFieldNameMismatch = 0;
constexpr int32_t kDeclBadNameForm = 700;
constexpr int32_t kDeclBadPicture = 701;
constexpr int32_t kDeclNoPairing = 702;

// The host's message by number, cut to kMessageLimit; false (and *text untouched) when the host
// has none.
bool HostMessage(int32_t id, std::string* text);

[[nodiscard]] int32_t FieldDeclarationError(Drv_FLD* field, int32_t code);
[[nodiscard]] int32_t MemoDeclarationError(Drv_MCB* memo, int32_t code);
