/*
 * Adds a plain explanation to the engine's message when a table or index fails to open. For a
 * table, the start of the file is read again and judged first by its version byte, then by its
 * field descriptors. For an index only the file name's extension is judged. Empty words mean there
 * is nothing to add, and the engine's status is reported in either case.
 */
#include "tools/refusals.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "table/dbf_format.h"
#include "table/engine_error.h"
#include "tools/clipdb.h"
#include "tools/escape.h"

namespace {

// The descriptors of a header longer than this are not examined.
constexpr size_t kLeadBytes = 32 * 256;

struct ForeignVersion {
  uint8_t version;
  const char* format;
};

// Version bytes of the other dBASE-family formats (0x03 and 0x83 are Clipper's own).
constexpr ForeignVersion kForeignVersions[] = {
    {0x02, "dBASE II"},     {0x04, "dBASE 7"},      {0x8C, "dBASE 7"},
    {0x7B, "dBASE IV"},     {0x8B, "dBASE IV"},     {0x43, "dBASE IV SQL"},
    {0x63, "dBASE IV SQL"}, {0xCB, "dBASE IV SQL"}, {0xFB, "FoxBASE"},
    {0xF5, "FoxPro"},       {0x30, "Visual FoxPro"}, {0x31, "Visual FoxPro"},
    {0x32, "Visual FoxPro"},
};

std::string Hex2(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

bool ClipperFieldType(char type) {
  return type == 'C' || type == 'N' || type == 'D' || type == 'L' || type == 'M' || type == 'F';
}

// Expects at least kDbfHeaderSize bytes, which TableRefusalWords checks first. It names only the
// first field with an unknown type letter.
std::string FieldWords(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t end = bytes.size();
  size_t at = kDbfHeaderSize;
  if (at < end && data[at] == kDbfDescriptorEnd) return "the table has no fields";
  // Stops at the end mark or where no whole descriptor is left, so a header cut off by the read
  // limit is judged by the descriptors that were read.
  for (; at + kDbfDescriptorSize <= end && data[at] != kDbfDescriptorEnd;
       at += kDbfDescriptorSize) {
    const DbfDescriptor descriptor = DecodeDbfDescriptor(data + at);
    if (!ClipperFieldType(descriptor.type)) {
      return "field " + EscapeBytes(descriptor.name) + " has the type letter " +
             EscapeBytes(std::string(1, descriptor.type)) +
             ", which no Clipper-format table has";
    }
  }
  return "";
}

std::string LowerExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can be;
  // hence the cast to unsigned char.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

std::string TableRefusalWords(const std::string& bytes) {
  if (bytes.size() < kDbfHeaderSize) return "";
  const auto version = static_cast<uint8_t>(bytes[0]);
  for (const ForeignVersion& foreign : kForeignVersions) {
    if (foreign.version == version) {
      return std::string(foreign.format) + " table (version " + Hex2(version) +
             ") — not a Clipper-format file";
    }
  }
  // With any other version byte the layout after the header is unknown, so its bytes aren't judged
  // as field descriptors.
  if (version != kDbfVersionPlain && version != kDbfVersionMemo) return "";
  return FieldWords(bytes);
}

std::string IndexRefusalWords(const std::string& path) {
  // Compared in lower case, so OLD.CDX and old.cdx get the same words.
  const std::string extension = LowerExtension(path);
  const char* format = nullptr;
  if (extension == ".ndx") format = "dBASE NDX index";
  if (extension == ".mdx") format = "dBASE IV MDX index";
  if (extension == ".cdx") format = "FoxPro CDX index";
  if (extension == ".idx") format = "FoxPro IDX index";
  if (!format) return "";
  return std::string(format) + " — not a Clipper NTX index";
}

int ReportTableOpenFailure(const std::string& path, int32_t status) {
  std::string bytes(kLeadBytes, '\0');
  std::ifstream file(path, std::ios::binary);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the stream's fail state, and gcount then tells how many
  // bytes arrived. If the file can't be opened that is 0, and the empty text yields no words.
  bytes.resize(file ? bytes.size() : static_cast<size_t>(file.gcount()));
  return ReportEngineFailure(path, TableRefusalWords(bytes), status);
}

int ReportIndexOpenFailure(const std::string& path, int32_t status) {
  // A file that is not there, or not to be had now, is no question of its format.
  const bool unexamined =
      status == kErrNotFound || status == kErrLockRefused || status == kErrAccessDenied;
  return ReportEngineFailure(path, unexamined ? std::string() : IndexRefusalWords(path), status);
}
