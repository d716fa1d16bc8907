/*
 * Moves dates between the host's four bytes, the numbers of HostDate and DBF text. Only
 * HostDateText consults the calendar; the other conversions carry the numbers as they stand, so an
 * impossible date read from a table keeps its digits on the way to the host and back.
 */
#include "driver/host_dates.h"

#include <cstdio>
#include <cstring>

#include "table/engine_error.h"

namespace {

constexpr uint32_t kMaxYearDigits = 9999;
constexpr uint32_t kMaxTwoDigits = 99;

bool AllDigits(const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The caller must have checked the digits first; other characters would give a meaningless number.
uint32_t DigitsValue(const char* text, uint32_t length) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < length; ++i) v = v * 10 + static_cast<uint32_t>(text[i] - '0');
  return v;
}

}  // namespace

HostDate ReadHostDate(const uint8_t bytes[kHostDateSize]) {
  HostDate date;
  date.day = bytes[0];
  date.month = bytes[1];
  // The low byte comes first: e8 07 gives 0xe8 + 0x07 * 256 = 2024.
  date.year = static_cast<uint32_t>(bytes[2]) | (static_cast<uint32_t>(bytes[3]) << 8);
  return date;
}

void WriteHostDate(const HostDate& date, uint8_t bytes[kHostDateSize]) {
  bytes[0] = static_cast<uint8_t>(date.day);
  bytes[1] = static_cast<uint8_t>(date.month);
  bytes[2] = static_cast<uint8_t>(date.year & 0xff);
  bytes[3] = static_cast<uint8_t>((date.year >> 8) & 0xff);
}

bool HostDateDigits(const HostDate& date, char out[kDateTextLength + 1]) {
  // These bounds keep the text at exactly 8 digits; out is untouched when one is exceeded.
  if (date.year > kMaxYearDigits || date.month > kMaxTwoDigits || date.day > kMaxTwoDigits)
    return false;
  std::snprintf(out, kDateTextLength + 1, "%04u%02u%02u", static_cast<unsigned>(date.year),
                static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
  return true;
}

int32_t HostDateText(const HostDate& date, char out[kDateTextLength + 1]) {
  if (date.Blank()) {
    std::memset(out, ' ', kDateTextLength);
    out[kDateTextLength] = '\0';
    return 0;
  }
  // The year is bounded before the casts, so IsValidDate gets no year that needs five digits.
  if (date.year > kMaxYearDigits ||
      !IsValidDate(static_cast<int32_t>(date.year), static_cast<int32_t>(date.month),
                   static_cast<int32_t>(date.day)))
    return kErrInvalidDate;
  return HostDateDigits(date, out) ? 0 : kErrInvalidDate;
}

HostDate HostDateFromText(const char* text, uint32_t length) {
  HostDate date;
  if (length < kDateTextLength || !AllDigits(text, kDateTextLength)) return date;
  if (length > kDateTextLength) {
    // A longer column may only add blanks: "20240131" followed by two blanks is a date, followed
    // by "X" it is the blank date.
    for (uint32_t i = kDateTextLength; i < length; ++i)
      if (text[i] != ' ') return date;
  }
  date.year = DigitsValue(text, 4);
  date.month = DigitsValue(text + 4, 2);
  date.day = DigitsValue(text + 6, 2);
  return date;
}
