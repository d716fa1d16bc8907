#include "tools/escape.h"

namespace {

bool NeedsEscape(unsigned char byte) { return byte < 0x20 || byte == 0x7F || byte == '\\'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

char* EscapeInto(char* out, std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte)) {
      out[0] = '\\';
      out[1] = 'x';
      out[2] = kHex[byte >> 4];
      out[3] = kHex[byte & 0x0F];
      out += kEscapedByteMax;
    } else {
      *out++ = c;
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
