#include "host/host_chars.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// The character services live with the code-page tables (host/codepages.cpp); the number
// formatter is here.

namespace {

constexpr int kSignificantDigits = 15;  // what a double carries faithfully
constexpr int kMaxWidth = 255;
constexpr int kMaxDecimals = 99;

void Stars(char* out, int width) {
  std::memset(out, '*', static_cast<size_t>(width));
  out[width] = '\0';
}

// |v| as decimal digits with `decimals` places, rounded half away from zero at the 15th
// significant digit and then at the last place. Answers the text without sign (e.g. "2.68").
std::string AbsoluteText(double v, int decimals) {
  char e[64];
  std::snprintf(e, sizeof e, "%.*e", kSignificantDigits - 1, std::fabs(v));
  // e = "d.dddddddddddddde[+-]xx"
  std::string digits;
  digits.push_back(e[0]);
  digits.append(e + 2, kSignificantDigits - 1);
  const int exponent = std::atoi(std::strchr(e, 'e') + 1);
  // Value = 0.digits × 10^(exponent + 1). Integer digits: exponent + 1 of them.
  int point = exponent + 1;  // position of the decimal point within digits
  if (point < 0) {
    digits.insert(0, static_cast<size_t>(-point), '0');
    point = 0;
  }
  if (static_cast<int>(digits.size()) < point) digits.append(point - digits.size(), '0');
  const int keep = point + decimals;  // digits that stay
  if (static_cast<int>(digits.size()) > keep) {
    const bool roundUp = digits[static_cast<size_t>(keep)] >= '5';
    digits.resize(static_cast<size_t>(keep));
    if (roundUp) {
      int i = keep - 1;
      for (; i >= 0; --i) {
        if (digits[static_cast<size_t>(i)] == '9') {
          digits[static_cast<size_t>(i)] = '0';
        } else {
          ++digits[static_cast<size_t>(i)];
          break;
        }
      }
      if (i < 0) {
        digits.insert(0, 1, '1');
        ++point;
      }
    }
  } else {
    digits.append(static_cast<size_t>(keep) - digits.size(), '0');
  }
  std::string integer = digits.substr(0, static_cast<size_t>(point));
  size_t nonZero = integer.find_first_not_of('0');
  integer = nonZero == std::string::npos ? "0" : integer.substr(nonZero);
  std::string text = integer;
  if (decimals > 0) text += "." + digits.substr(static_cast<size_t>(point));
  return text;
}

}  // namespace

extern "C" int HostRealToStr(double v, char* out, int width, int decimals, char pad) {
  if (out == nullptr || width <= 0 || width > kMaxWidth) return 1;
  if (decimals < 0 || decimals > kMaxDecimals || !std::isfinite(v)) {
    Stars(out, width);
    return 1;
  }
  std::string text;
  try {
    text = AbsoluteText(v, decimals);
  } catch (...) {
    Stars(out, width);
    return 1;
  }
  const bool negative = v < 0 && text.find_first_not_of("0.") != std::string::npos;
  const int length = static_cast<int>(text.size()) + (negative ? 1 : 0);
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
  std::memcpy(out + at, text.data(), text.size());
  out[width] = '\0';
  return 0;
}
