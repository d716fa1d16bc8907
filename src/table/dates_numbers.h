// Date and number texts of the engines.
//
// The engine knows one date form, code 15: eight digits, year (4), month (2), day (2), as
// "%04d%02d%02d". The format arguments below are accepted for every code and mean that form.
#pragma once

#include <cstdint>

constexpr int32_t kEngineDateFormat = 15;
constexpr uint32_t kDateTextLength = 8;

// Divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(int32_t year);
// 28-31; 0 for a month outside 1..12.
int32_t DaysInMonth(int32_t year, int32_t month);
// Valid when 0 <= year <= 9999, 1 <= month <= 12 and 1 <= day <= the month's length.
bool IsValidDate(int32_t year, int32_t month, int32_t day);

// Text -> year, month, day. Nothing but spaces: the warning 202 with 0, 0, 0. Not exactly 8
// characters after leading spaces, not digits, or not a valid date: -215.
[[nodiscard]] int32_t ParseDate(const char* text, int32_t format, int32_t* year, int32_t* month,
                                int32_t* day);
// year, month, day -> 8 digits and a 0 byte into out[9]; -215 when not a valid date.
[[nodiscard]] int32_t FormatDate(int32_t year, int32_t month, int32_t day, int32_t format,
                                 char out[kDateTextLength + 1]);
// The three numbers of an 8-character date text in the "%4d%2d%2d" form that CTOD gives
// ("1964 820" for 20 August 1964): year (4 characters), month (2) and day (2), each a decimal
// number right-aligned after leading spaces; the 8 digits YYYYMMDD are the zero-padded case.
// False when a part holds no digit or anything but leading spaces and digits; the date itself
// is not validated.
bool ReadDateNumbers(const char* text, int32_t* year, int32_t* month, int32_t* day);
// ParseDate in one format followed by FormatDate in the other (validates and rewrites a date
// text). A blank text answers 202 and writes 8 spaces.
[[nodiscard]] int32_t ConvertDate(const char* in, int32_t inFormat, char out[kDateTextLength + 1],
                                  int32_t outFormat);

// FormatNumber results.
constexpr int32_t kNumberFits = 0;
constexpr int32_t kNumberOverflow = 1;

// v right-aligned in exactly `width` characters (1..255) with `decimals` decimals, padded with
// '0' when pad is '0' and with spaces otherwise; out holds width + 1 bytes. A value that does
// not fit (0 in a width too narrow for "0.00" included) fills out with the overflow pattern of
// width characters (a '-' for negative values, then nines with a '.' before the decimals:
// width 5 and 2 decimals give 99.99, width 3 and 2 decimals .99) and answers kNumberOverflow. A width outside 1..255 or decimals
// outside 0..width answer kNumberOverflow with an empty text.
[[nodiscard]] int32_t FormatNumber(double v, int32_t width, int32_t decimals, char pad, char* out);

// The decimal number a field text shows (leading spaces skipped, as strtod reads it; 0.0 when
// there is none). Reads at most `length` bytes.
double ReadNumberText(const char* text, uint32_t length);
// The decimal integer a field text shows (leading spaces skipped; 0 when none). Reads at most
// `length` bytes.
int64_t ReadIntegerText(const char* text, uint32_t length);
