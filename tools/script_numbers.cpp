/*
 * Strips the sign and the prefix, then has std::from_chars read an unsigned magnitude, which
 * refuses a second sign.
 */
#include "tools/script_numbers.h"

#include <charconv>

bool ParseScriptNumber(const std::string& text, uint64_t limit, int64_t* out) {
  bool negative = !text.empty() && text[0] == '-';
  std::string digits = negative ? text.substr(1) : text;
  int base = 10;
  // A bare "0x" stays decimal and fails below, because reading stops at the x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  if (digits.empty()) return false;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
  if (ec != std::errc() || end != digits.data() + digits.size() || n > limit) return false;
  *out = negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
  return true;
}
