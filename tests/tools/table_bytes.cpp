/*
 * Builds a whole table in memory, header first, then descriptors and records, and writes it in one
 * go, with lengths and record count derived from the arguments.
 */
#include "table_bytes.h"

#include "file_helpers.h"

namespace {

// Stores the low byte first: 97 in two bytes becomes 0x61 0x00. Bits beyond `size` bytes are
// dropped.
void PutLittle(std::string& bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void WriteTableBytes(const std::string& path, const std::vector<FieldBytes>& fields,
                     const std::vector<std::string>& records, uint8_t codePageByte,
                     uint8_t version) {
  // Starts at 1 for the deletion flag.
  uint32_t recordLength = 1;
  for (const FieldBytes& field : fields) recordLength += static_cast<uint32_t>(field.length);
  // Two fields give 32 * 3 + 1 = 97, the last byte being the 0x0D terminator.
  const uint32_t headerLength = 32 * (static_cast<uint32_t>(fields.size()) + 1) + 1;
  std::string bytes(32, '\0');
  bytes[0] = static_cast<char>(version);
  bytes[1] = 124;
  bytes[2] = 1;
  bytes[3] = 1;
  PutLittle(bytes, 4, static_cast<uint32_t>(records.size()), 4);
  PutLittle(bytes, 8, headerLength, 2);
  PutLittle(bytes, 10, recordLength, 2);
  bytes[29] = static_cast<char>(codePageByte);
  for (const FieldBytes& field : fields) {
    std::string descriptor(32, '\0');
    descriptor.replace(0, field.name.size(), field.name);
    descriptor[11] = field.type;
    descriptor[16] = static_cast<char>(field.length & 0xFF);
    // A character field keeps the high byte of its width here: 300 is stored as 44 and 1.
    descriptor[17] = static_cast<char>(field.type == 'C' ? field.length >> 8 : field.decimals);
    bytes += descriptor;
  }
  bytes += '\x0D';
  for (const std::string& record : records) bytes += record;
  bytes += '\x1A';
  WriteFileBytes(path, bytes);
}
