#include "host/host_chars.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

// The character services live with the code-page tables (host/codepages.cpp); the number
// formatter is here.

namespace {

constexpr int kMaxWidth = 255;
constexpr int kMaxDecimals = 99;
// Digits of a fixed text: at most kMaxWidth integer digits (more never fit), a carry digit and
// kMaxDecimals decimals; leading zeros of a value below 1 count among the decimals.
constexpr int kMaxDigits = kMaxWidth + 1 + kMaxDecimals + 1;

void Stars(char* out, int width) {
  std::memset(out, '*', static_cast<size_t>(width));
  out[width] = '\0';
}

// |v| written with `decimals` places: the integer digits in text[0, *integers), the decimals
// after them (no point). The digits are those of the shortest decimal text that reads back as
// v, rounded half away from zero at the last place, so that 2.675 gives 268 (the decimal value
// is rounded, not its binary neighbour) and every digit the double holds is kept. False when
// more than kMaxWidth integer digits would be needed.
bool AbsoluteDigits(double v, int decimals, char* text, int* integers) {
  char shortest[64];
  const auto written =
      std::to_chars(shortest, shortest + sizeof shortest, std::fabs(v), std::chars_format::scientific);
  if (written.ec != std::errc()) return false;
  // shortest = "d[.ddd]e[+-]xx": the value is 0.ddd... x 10^(exponent + 1).
  char significant[32];
  int count = 0;
  const char* p = shortest;
  for (; p < written.ptr && *p != 'e'; ++p) {
    if (*p != '.' && count < static_cast<int>(sizeof significant)) significant[count++] = *p;
  }
  int exponent = 0;
  if (p < written.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), written.ptr, exponent);
  int point = exponent + 1;  // integer digits of the value; 0 or less below 1
  if (point > kMaxWidth) return false;
  const int keep = (point > 0 ? point : 0) + decimals;  // digits of the result
  // All digits, with zeros between the point and the first significant digit.
  char all[kMaxDigits + 32];
  int length = 0;
  const int leadingZeros = point < 0 ? -point : 0;
  for (int i = 0; i < leadingZeros && length <= keep; ++i) all[length++] = '0';
  for (int i = 0; i < count && length <= keep; ++i) all[length++] = significant[i];
  while (length <= keep) all[length++] = '0';
  if (point < 0) point = 0;
  // all[keep] is the first digit dropped: half or more rounds away from zero.
  bool carry = all[keep] >= '5';
  for (int i = keep - 1; carry && i >= 0; --i) {
    if (all[i] == '9') {
      all[i] = '0';
    } else {
      ++all[i];
      carry = false;
    }
  }
  int at = 0;
  if (carry) {
    text[at++] = '1';
    ++point;
  }
  std::memcpy(text + at, all, static_cast<size_t>(keep));
  *integers = point;
  return point <= kMaxWidth;
}

}  // namespace

extern "C" int HostRealToStr(double v, char* out, int width, int decimals, char pad) {
  if (out == nullptr || width <= 0 || width > kMaxWidth) return 1;
  char digits[kMaxDigits];
  int integers = 0;
  if (decimals < 0 || decimals > kMaxDecimals || !std::isfinite(v) ||
      !AbsoluteDigits(v, decimals, digits, &integers)) {
    Stars(out, width);
    return 1;
  }
  const int count = integers + decimals;
  // A value that rounds to zero shows no sign.
  const bool negative =
      v < 0 && std::find_if(digits, digits + count, [](char c) { return c != '0'; }) != digits + count;
  // sign, integer digits (at least "0"), point and decimals
  const int shownIntegers = integers > 0 ? integers : 1;
  const int length = (negative ? 1 : 0) + shownIntegers + (decimals > 0 ? 1 + decimals : 0);
  if (length > width) {
    Stars(out, width);
    return 1;
  }
  const int fill = width - length;
  int at = 0;
  if (pad == '0') {
    if (negative) out[at++] = '-';
    std::memset(out + at, '0', static_cast<size_t>(fill));
    at += fill;
  } else {
    std::memset(out, ' ', static_cast<size_t>(fill));
    at = fill;
    if (negative) out[at++] = '-';
  }
  if (integers > 0) {
    std::memcpy(out + at, digits, static_cast<size_t>(integers));
    at += integers;
  } else {
    out[at++] = '0';
  }
  if (decimals > 0) {
    out[at++] = '.';
    std::memcpy(out + at, digits + integers, static_cast<size_t>(decimals));
  }
  out[width] = '\0';
  return 0;
}
