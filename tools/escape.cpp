#include "tools/escape.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr bool NeedsEscape(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == '\\';
}

// NeedsEscape of every byte value, looked up once per byte of a listing.
struct EscapeTable {
  bool needs[256] = {};
  constexpr EscapeTable() {
    for (int b = 0; b < 256; ++b) needs[b] = NeedsEscape(static_cast<unsigned char>(b));
  }
};
constexpr EscapeTable kEscapeTable;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether any of the 8 bytes of a word needs escaping (bit tricks that test all bytes at once:
// a byte below 0x20, a byte equal to 0x7F or to the backslash).
bool WordNeedsEscape(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  auto hasZero = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  const bool below20 = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
  return below20 || hasZero(w ^ (kOnes * 0x7F)) || hasZero(w ^ (kOnes * '\\'));
}

}  // namespace

char* EscapeInto(char* out, std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  const char* in = bytes.data();
  const char* const end = in + bytes.size();
  while (in < end) {
    uint64_t word = 0;
    if (end - in >= 8 && (std::memcpy(&word, in, 8), !WordNeedsEscape(word))) {
      std::memcpy(out, in, 8);
      in += 8;
      out += 8;
      continue;
    }
    const auto byte = static_cast<unsigned char>(*in++);
    if (kEscapeTable.needs[byte]) {
      out[0] = '\\';
      out[1] = 'x';
      out[2] = kHex[byte >> 4];
      out[3] = kHex[byte & 0x0F];
      out += kEscapedByteMax;
    } else {
      *out++ = static_cast<char>(byte);
    }
  }
  return out;
}

std::string EscapeBytes(std::string_view bytes) {
  std::string out(bytes.size() * kEscapedByteMax, '\0');
  out.resize(static_cast<size_t>(EscapeInto(out.data(), bytes) - out.data()));
  return out;
}

std::string UnescapeBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
        HexValue(text[i + 2]) >= 0 && HexValue(text[i + 3]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}
