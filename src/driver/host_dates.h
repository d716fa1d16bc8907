// The host's date storage and its DBF text, written once for the record transfer and the key
// values.
//
// Host date (4 bytes, host type 4):
//   offset 0  1 byte   day
//   offset 1  1 byte   month
//   offset 2  2 bytes  year, unsigned 16-bit, little-endian
// All zeros is the blank date.
//
// DBF text: 8 digits YYYYMMDD, or 8 blanks for the blank date. Host dates are validated, never
// clamped: a date that is not a day of the calendar (31 April, day 0, month 0, year above
// 9999) has no text and answers -215. A text that is not 8 digits reads as the blank date; 8
// digits are read as they stand (another program's 30 February arrives as day 30, month 2).
#pragma once

#include <cstdint>

#include "table/dates_numbers.h"

constexpr uint32_t kHostDateSize = 4;

struct HostDate {
  uint32_t day = 0;
  uint32_t month = 0;
  uint32_t year = 0;
  bool Blank() const { return day == 0 && month == 0 && year == 0; }
};

HostDate ReadHostDate(const uint8_t bytes[kHostDateSize]);
void WriteHostDate(const HostDate& date, uint8_t bytes[kHostDateSize]);

// 8 digits and a 0 byte (8 blanks for the blank date): 0, or -215 when the date is no day of
// the calendar (nothing is written to out then).
[[nodiscard]] int32_t HostDateText(const HostDate& date, char out[kDateTextLength + 1]);
// The digits a date shows as they stand, unvalidated: false when a part has too many digits.
bool HostDateDigits(const HostDate& date, char out[kDateTextLength + 1]);
// A DBF date text of `length` bytes as a host date; the blank date unless it is 8 digits.
HostDate HostDateFromText(const char* text, uint32_t length);
