/*
 * Turns an encoding option into a converter in two stages. ParseEncoding checks the option's text
 * alone; ResolveEncoding later combines the request with a table's code-page byte and builds the
 * TextEncoding. Its constructor loads the upper 128 characters once, so converting is a lookup per
 * byte. Bytes below 0x80 pass through unchanged.
 */
#include "tools/text_encoding.h"

#include <cctype>
#include <cstdio>

#include "host/codepages.h"

namespace {

struct CodePageByte {
  uint8_t byte;
  int32_t codePage;
};

// Different bytes may name the same page, as 0x03 and 0x57 do. Pages without a host table are
// listed too, so that ResolveEncoding can name them in its note.
constexpr CodePageByte kCodePageBytes[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x08, 865},  {0x13, 932},  {0x26, 866},
    {0x4D, 936},  {0x4E, 949},  {0x4F, 950},  {0x57, 1252}, {0x64, 852},  {0x65, 866},
    {0x66, 865},  {0x67, 861},  {0x6A, 737},  {0x6B, 857},  {0x7D, 1255}, {0x7E, 1256},
    {0xC8, 1250}, {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253},
};

// A 16-bit value needs at most three bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
void AppendUtf8Of(uint16_t u, std::string* out) {
  if (u < 0x80) {
    out->push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (u >> 6)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (u >> 12)));
    out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

bool IsAscii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

int32_t CodePageOfByte(uint8_t byte) {
  for (const CodePageByte& known : kCodePageBytes) {
    if (known.byte == byte) return known.codePage;
  }
  return 0;
}

bool ParseEncoding(const std::string& text, EncodingRequest* request, std::string* problem) {
  std::string lower;
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *request = EncodingRequest();
  if (lower == "raw") return true;
  if (lower == "auto") {
    request->automatic = true;
    return true;
  }
  // Seven characters allow five digits at most, so std::stoi below cannot overflow. Leading zeros
  // are accepted: "cp00437" is 437.
  if (lower.size() > 2 && lower.compare(0, 2, "cp") == 0 &&
      lower.find_first_not_of("0123456789", 2) == std::string::npos && lower.size() <= 7) {
    const int32_t codePage = std::stoi(lower.substr(2));
    // A well-formed number without a host table falls through to the same message as any other
    // unknown text.
    if (HostHasCodePage(codePage)) {
      request->codePage = codePage;
      return true;
    }
  }
  *problem = "unknown encoding " + text +
             " (raw, auto, cp437, cp850, cp852, cp866, cp1250, cp1251 or cp1252)";
  return false;
}

TextEncoding::TextEncoding(int32_t codePage) : codePage_(codePage) {
  for (int b = 0x80; b < 0x100; ++b) {
    unicode_[b - 0x80] = HostCodePageToUnicode(codePage, static_cast<uint8_t>(b));
  }
}

void TextEncoding::AppendUtf8(std::string_view bytes, std::string* out) const {
  if (raw()) {
    out->append(bytes);
    return;
  }
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out->push_back(c);
    } else {
      AppendUtf8Of(unicode_[byte - 0x80], out);
    }
  }
}

std::string_view TextEncoding::Convert(std::string_view bytes) {
  // ASCII is already valid UTF-8, so such text is answered without a copy.
  if (raw() || IsAscii(bytes)) return bytes;
  scratch_.clear();
  AppendUtf8(bytes, &scratch_);
  return scratch_;
}

// Only the automatic fallback to raw writes *note; in the other cases it is left untouched.
TextEncoding ResolveEncoding(const EncodingRequest& request, uint8_t byte, std::string* note) {
  if (!request.automatic) return request.codePage ? TextEncoding(request.codePage) : TextEncoding();
  const int32_t codePage = CodePageOfByte(byte);
  if (codePage != 0 && HostHasCodePage(codePage)) return TextEncoding(codePage);
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  if (codePage == 0) {
    *note = std::string("the code-page byte ") + hex + " names no code page; text is shown raw";
  } else {
    *note = std::string("the code-page byte ") + hex + " names code page " +
            std::to_string(codePage) + ", which has no table here; text is shown raw";
  }
  return TextEncoding();
}
