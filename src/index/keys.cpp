/*
 * Compares index keys and turns numbers into fixed-width text keys. A comparison goes from the
 * index's settings to a byte comparison or to one of two host collations, chosen by a flag shared
 * by the whole process. A number is formatted once at full width; the key is a window cut from
 * that text, rounded inside the window and then mirrored when negative.
 */
#include "index/keys.h"

#include <cstring>

#include "host/host_chars.h"
#include "index/ntx_file.h"
#include "table/engine_state.h"

namespace {

bool g_oemCollation = false;

// Layout of the formatted number: a sign character, then 40 characters with 17 decimals.
constexpr int kNumberWidth = 40;
constexpr int kNumberDecimals = 17;
constexpr int kPointAt = 1 + kNumberWidth - kNumberDecimals - 1;  // index of '.'
constexpr int kLastRoundingDecimal = 14;  // later decimals are never looked at

// The sign ends up in text[0] and a digit in text[1], so a key window that starts at index 1 never
// includes the sign. A number the host cannot format becomes all nines with its sign kept.
void FormatNumber(double value, char* text) {
  char* digits = text + 1;
  if (HostRealToStr(value, digits, kNumberWidth, kNumberDecimals, '0') != 0) {
    std::memset(digits, '9', kNumberWidth);
    digits[kNumberWidth - kNumberDecimals - 1] = '.';
    if (value < 0) digits[0] = '-';
    digits[kNumberWidth] = '\0';
  }
  if (digits[0] == '-') {
    digits[0] = '0';
    text[0] = '-';
  } else {
    text[0] = '+';
  }
}

// True when the digit at `at` (a '5') is followed by a non-zero digit up to the 14th decimal.
bool NonZeroAfter(const char* text, int at) {
  for (int i = at + 1; i <= kPointAt + kLastRoundingDecimal; ++i) {
    if (i == kPointAt) continue;
    if (text[i] != '0') return true;
  }
  return false;
}

// Adds one at the key's last digit, carrying leftwards over the point. False when the carry
// leaves the key's first character.
bool CarryInto(char* text, int first, int last) {
  // The carry stops at the window's first character. With a window of "99" and a next digit of 6,
  // the window becomes "00" and the answer is false.
  for (int i = last; i >= first; --i) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return true;
    }
    text[i] = '0';
  }
  return false;
}

}  // namespace

void SetOemCollation(bool on) { g_oemCollation = on; }
bool OemCollation() { return g_oemCollation; }

int CollateKeys(const void* searchKey, const void* storedKey, uint32_t n, bool binary,
                bool descending) {
  int r;
  if (binary) {
    r = std::memcmp(searchKey, storedKey, n);
  } else if (g_oemCollation) {
    r = Kex$isfoemcompare(searchKey, storedKey, n);
  } else {
    r = Kex$isfcompare(searchKey, storedKey, n);
  }
  // Mapping to 1 and -1 avoids negating r, which would overflow for the lowest int.
  if (descending) return r < 0 ? 1 : (r > 0 ? -1 : 0);
  return r;
}

int CompareKeys(const NtxIndex& index, const void* searchKey, const void* storedKey, uint32_t n) {
  return CollateKeys(searchKey, storedKey, n, index.binaryCompare != 0, index.Descending());
}

uint32_t TextKeyLength(const NtxIndex& index, const char* text) {
  const uint32_t keySize = index.geometry.keySize;
  if (index.binaryCompare) return keySize;
  return static_cast<uint32_t>(strnlen(text, keySize));
}

int32_t NtxNumericKeyFor(char* key, double value, int32_t keySize, int32_t decimals) {
  if (keySize < 1 || keySize > kNtxMaxKeySize || decimals < 0 || decimals > kNumberDecimals) {
    return SetEngineError(kErrInvalidCommand);
  }
  // The point is at index 23, so key size 8 with 2 decimals takes text[18..25]: five digits, the
  // point and two decimals.
  const int last = decimals > 0 ? kPointAt + decimals : kPointAt - 1;
  const int first = last - keySize + 1;
  if (first < 1) return SetEngineError(kErrInvalidCommand);  // wider than the formatted number

  char text[1 + kNumberWidth + 1];
  FormatNumber(value, text);
  int32_t result = kEngineOk;
  int next = last + 1;
  if (next == kPointAt) ++next;
  if (next <= kPointAt + kNumberDecimals) {
    // An exact half rounds towards zero: with no decimals 2.5 gives 2, while 2.51 gives 3.
    const bool up = text[next] > '5' || (text[next] == '5' && NonZeroAfter(text, next));
    if (up && !CarryInto(text, first, last)) result = kStatusNumericOverflow;
  }
  std::memcpy(key, text + first, static_cast<size_t>(keySize));
  key[keySize] = '\0';
  if (text[0] == '-') {
    for (int i = 0; i < keySize; ++i) {
      // '0'..'9' become ','..'#', all below '0' in byte order, so larger magnitudes sort lower:
      // -12 in three characters is ",+*".
      if (key[i] != '.') key[i] = static_cast<char>(0x5C - key[i]);
    }
  }
  return result == kEngineOk ? kEngineOk : SetEngineError(result);
}

int32_t NtxNumericKey(int32_t engineHandle, char* key, double value) {
  NtxIndex* index = SelectIndex(engineHandle);
  if (!index) return Engine().engineError;
  return SetEngineError(NtxNumericKeyFor(key, value, index->keySize(), index->decimals));
}
