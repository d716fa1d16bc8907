// The code page of stored text, and its conversion to UTF-8 for dump, keys and export
// (--encoding CP). The one conversion is the host stand-in's code-page tables; "raw" (the
// default) leaves the bytes as stored.
//
// The code-page byte of a table is header offset 29 (the language driver byte other writers
// set; Clipper programs leave it 0). Its values name code pages:
//   0x01 437   0x02 850   0x03 1252  0x08 865   0x13 932   0x26 866   0x4D 936  0x4E 949
//   0x4F 950   0x57 1252  0x64 852   0x65 866   0x66 865   0x67 861   0x6A 737  0x6B 857
//   0x7D 1255  0x7E 1256  0xC8 1250  0xC9 1251  0xCA 1254  0xCB 1253
// Conversion is possible for the code pages the host stand-in has tables of (437, 850, 852,
// 866, 1250, 1251, 1252).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Where a table header keeps its code-page byte.
constexpr size_t kDbfCodePageOffset = 29;

// The code page a code-page byte names, or 0 when it names none.
int32_t CodePageOfByte(uint8_t byte);

// What --encoding asked for.
struct EncodingRequest {
  bool automatic = false;  // "auto": the table's code-page byte decides
  int32_t codePage = 0;    // 0: raw
};

// Reads "raw", "auto" or "cpNNN" (any case) of a supported code page; false otherwise, with the
// line that names the problem in *problem.
[[nodiscard]] bool ParseEncoding(const std::string& text, EncodingRequest* request,
                                 std::string* problem);

// A conversion of stored text to UTF-8 (or none).
class TextEncoding {
 public:
  TextEncoding() = default;
  explicit TextEncoding(int32_t codePage);
  bool raw() const { return codePage_ == 0; }
  int32_t codePage() const { return codePage_; }
  // The bytes as UTF-8 (or as they are when raw), appended to *out.
  void AppendUtf8(std::string_view bytes, std::string* out) const;
  // The same, answering a view that holds until the next call (the bytes themselves when raw
  // or when they are ASCII).
  std::string_view Convert(std::string_view bytes);

 private:
  int32_t codePage_ = 0;
  uint16_t unicode_[128] = {};
  std::string scratch_;
};

// The encoding a request gives for a table whose code-page byte is `byte`. An "auto" request
// over a byte that names no code page with a table here is raw, and *note says why.
TextEncoding ResolveEncoding(const EncodingRequest& request, uint8_t byte, std::string* note);
