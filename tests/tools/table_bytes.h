// Tables written byte for byte, for cases the engine would not create: any version byte,
// code-page byte, field type or width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FieldBytes {
  std::string name;
  char type;
  int length;
  int decimals;
};

// A header (version, code-page byte at offset 29), the descriptors, 0x0D, the records as given
// (deletion flag included, each exactly the record length) and the end-of-file mark.
void WriteTableBytes(const std::string& path, const std::vector<FieldBytes>& fields,
                     const std::vector<std::string>& records, uint8_t codePageByte = 0,
                     uint8_t version = 0x03);
