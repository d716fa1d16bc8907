/*
 * Converts between field text and dates or numbers. Dates pass through a strict eight-digit form:
 * ParseDate and FormatDate share IsValidDate, report through SetEngineError, and ConvertDate
 * chains the two. ReadDateNumbers is the lenient reader, which checks digits but no calendar.
 * Number output falls back to a pattern of nines when the value does not fit, while the number
 * readers answer 0 for text they cannot read.
 */
#include "table/dates_numbers.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "host/host_chars.h"
#include "table/engine_state.h"

namespace {

// February has its common-year length here; DaysInMonth handles the leap day before it reads the
// table.
constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int32_t kMaxNumberWidth = 255;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Does no checking: the caller must have made sure that all `count` characters are digits.
int32_t DigitsValue(const char* p, int count) {
  int32_t v = 0;
  for (int i = 0; i < count; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// Skips leading spaces of at most `length` bytes; answers the start of the rest.
const char* SkipSpaces(const char* text, uint32_t length, uint32_t* rest) {
  uint32_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  *rest = length - i;
  return text + i;
}

// The overflow pattern: '-' for negative values, then width - decimals nines whose last is a
// '.' when there are decimals, then the decimals' nines.
void FillOverflowPattern(double v, int32_t width, int32_t decimals, char* out) {
  int32_t at = 0;
  int32_t w = width;
  if (v < 0 && w > 0) {
    out[at++] = '-';
    --w;
  }
  // The sign has already taken a place from w, so the total stays at width. Width 8 with 2
  // decimals gives "99999.99", or "-9999.99" for a negative value.
  const int32_t integral = w - decimals;
  for (int32_t i = 0; i < integral; ++i) out[at++] = '9';
  // The point overwrites the last nine written, so it needs at least one integral place; width 3
  // with 2 decimals and a negative value gives "-99", without a point.
  if (decimals > 0 && integral > 0) out[at - 1] = '.';
  for (int32_t i = 0; i < decimals && at < width; ++i) out[at++] = '9';
  // The terminator comes after the pattern, so `out` needs width + 1 bytes.
  out[at] = '\0';
}

}  // namespace

bool IsLeapYear(int32_t year) {
  // Year 0 counts as a leap year, since 0 % 400 is 0; 1900 does not, 2000 does.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t DaysInMonth(int32_t year, int32_t month) {
  // An impossible month has 0 days, which also keeps the table index in range.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && IsLeapYear(year)) return 29;
  return kMonthDays[month - 1];
}

bool IsValidDate(int32_t year, int32_t month, int32_t day) {
  return year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

int32_t ParseDate(const char* text, int32_t /*format*/, int32_t* year, int32_t* month,
                  int32_t* day) {
  *year = *month = *day = 0;
  if (text == nullptr) return SetEngineError(kErrInvalidDate);
  uint32_t rest = 0;
  const char* p = SkipSpaces(text, static_cast<uint32_t>(std::strlen(text)), &rest);
  // Empty text and text of spaces alone are a blank date, told apart from an invalid one; the
  // parts stay 0.
  if (rest == 0) return SetEngineError(kStatusBlankDate);
  // Only leading spaces were skipped, so a trailing space makes the length wrong and the date
  // invalid.
  if (rest != kDateTextLength) return SetEngineError(kErrInvalidDate);
  for (uint32_t i = 0; i < kDateTextLength; ++i) {
    if (!IsDigit(p[i])) return SetEngineError(kErrInvalidDate);
  }
  const int32_t y = DigitsValue(p, 4), m = DigitsValue(p + 4, 2), d = DigitsValue(p + 6, 2);
  // The outputs are set only after this check, so a refused date leaves them all at 0.
  if (!IsValidDate(y, m, d)) return SetEngineError(kErrInvalidDate);
  *year = y;
  *month = m;
  *day = d;
  return SetEngineError(0);
}

int32_t FormatDate(int32_t year, int32_t month, int32_t day, int32_t /*format*/,
                   char out[kDateTextLength + 1]) {
  if (!IsValidDate(year, month, day)) return SetEngineError(kErrInvalidDate);
  std::snprintf(out, kDateTextLength + 1, "%04d%02d%02d", static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day));
  return SetEngineError(0);
}

// Each part may be padded with leading spaces: "2024 3 7" gives 2024, 3 and 7. A part of spaces
// alone, or a space after a digit, fails. Ranges are not checked, so month 13 passes, and parts
// read before a failure have already been stored.
bool ReadDateNumbers(const char* text, int32_t* year, int32_t* month, int32_t* day) {
  constexpr int kWidths[3] = {4, 2, 2};
  int32_t* const parts[3] = {year, month, day};
  const char* p = text;
  for (int part = 0; part < 3; ++part) {
    const char* end = p + kWidths[part];
    while (p < end && *p == ' ') ++p;
    if (p == end) return false;
    int32_t value = 0;
    for (; p < end; ++p) {
      if (!IsDigit(*p)) return false;
      value = value * 10 + (*p - '0');
    }
    *parts[part] = value;
  }
  return true;
}

int32_t ConvertDate(const char* in, int32_t inFormat, char out[kDateTextLength + 1],
                    int32_t outFormat) {
  int32_t y = 0, m = 0, d = 0;
  int32_t r = ParseDate(in, inFormat, &y, &m, &d);
  // A blank date converts to eight spaces and keeps its own status, so the caller can still tell
  // it from a real date.
  if (r == kStatusBlankDate) {
    std::memset(out, ' ', kDateTextLength);
    out[kDateTextLength] = '\0';
    return r;
  }
  if (r < 0) return r;
  return FormatDate(y, m, d, outFormat, out);
}

int32_t FormatNumber(double v, int32_t width, int32_t decimals, char pad, char* out) {
  // The bounds are checked before anything is formatted; only on this path may `out` be null.
  if (width < 1 || width > kMaxNumberWidth || decimals < 0 || decimals > width) {
    if (out) out[0] = '\0';
    return kNumberOverflow;
  }
  if (HostRealToStr(v, out, width, decimals, pad == '0' ? '0' : ' ') == 0) return kNumberFits;
  FillOverflowPattern(v, width, decimals, out);
  return kNumberOverflow;
}

double ReadNumberText(const char* text, uint32_t length) {
  uint32_t rest = 0;
  const char* p = SkipSpaces(text, length, &rest);
  // from_chars accepts a minus sign but no plus, so a leading plus is stepped over here.
  if (rest > 0 && *p == '+') {
    ++p;
    --rest;
  }
  double v = 0.0;
  // from_chars reads the C form regardless of the process locale; "inf" and "nan" are no
  // field texts, so only a sign, digits and a '.' are let through.
  uint32_t n = 0;
  if (n < rest && p[n] == '-') ++n;
  while (n < rest && (IsDigit(p[n]) || p[n] == '.')) ++n;
  // Text that starts with anything else reads as 0, while a number followed by other characters
  // keeps its leading part: "12AB" gives 12.
  if (n == 0) return 0.0;
  auto result = std::from_chars(p, p + n, v, std::chars_format::fixed);
  // A lone "-" or "." gets past the scan but is refused by from_chars, and so reads as 0.
  if (result.ec != std::errc()) return 0.0;
  return v;
}

int64_t ReadIntegerText(const char* text, uint32_t length) {
  uint32_t rest = 0;
  const char* p = SkipSpaces(text, length, &rest);
  if (rest > 0 && *p == '+') {
    ++p;
    --rest;
  }
  int64_t v = 0;
  // Parsing stops at the first character that is no digit, so "42.9" gives 42; a value beyond 64
  // bits sets an error and answers 0.
  auto result = std::from_chars(p, p + rest, v, 10);
  if (result.ec != std::errc()) return 0;
  return v;
}
