// Byte escaping of the tool's output: field texts, memo texts and keys are written as they are
// stored, except the bytes that would break a line or a tab-separated field, or be mistaken for
// an escape. Other programs read these lines, so the form is fixed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// An escaped byte takes at most this many output bytes.
constexpr size_t kEscapedByteMax = 4;

// Bytes below 0x20, 0x7F and the backslash become \xNN (two upper-case hex digits); every other
// byte, 0x80-0xFF included, is copied unchanged.
std::string EscapeBytes(std::string_view bytes);
// The same form written at `out`, which has room for kEscapedByteMax x bytes.size() bytes;
// answers the end of what was written.
char* EscapeInto(char* out, std::string_view bytes);

// The inverse of EscapeBytes, for programs (and tests) that read the tool's output. A backslash
// that does not start a well-formed \xNN is kept as it is.
std::string UnescapeBytes(std::string_view text);
