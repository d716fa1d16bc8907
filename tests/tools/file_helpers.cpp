/*
 * Builds the files that tests feed to the tool, either from existing files or from nothing. Copies
 * and cuts read the whole source into memory and write it out again as bytes, so content is never
 * translated and the target is an ordinary new file. The table writer assembles its image in a
 * string and uses the same write routine.
 */
#include "file_helpers.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void CopyFile(const std::string& from, const std::string& to) {
  WriteFileBytes(to, ReadFileBytes(from));
}

void CopyCut(const std::string& from, const std::string& to, size_t length) {
  // substr stops at the end of the data, so a length beyond the file size gives a full copy.
  WriteFileBytes(to, ReadFileBytes(from).substr(0, length));
}

void CopyAllFiles(const std::string& fromDir, const std::string& dir) {
  // Only the top level is visited; subdirectories are passed over.
  for (const auto& entry : std::filesystem::directory_iterator(fromDir)) {
    if (entry.is_regular_file()) {
      CopyFile(entry.path().string(), dir + "/" + entry.path().filename().string());
    }
  }
}

std::string RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  // One draw per byte, keeping the low eight bits. The standard fixes this generator's sequence,
  // so a seed gives the same bytes everywhere.
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

void WriteKeyDateTable(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& records,
                       int64_t headerCount) {
  const uint32_t count = headerCount < 0 ? static_cast<uint32_t>(records.size())
                                         : static_cast<uint32_t>(headerCount);
  // 97 bytes: the 32-byte header, two 32-byte field descriptors and the 0x0D terminator.
  const uint16_t headerLength = 32 + 2 * 32 + 1;
  const uint16_t recordLength = 1 + 10 + 8;
  std::string bytes(headerLength, '\0');
  bytes[0] = 0x03;
  bytes[1] = 126;  // 2026-12-24
  bytes[2] = 12;
  bytes[3] = 24;
  // Low byte first: a count of 300 is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i));
  bytes[8] = static_cast<char>(headerLength & 0xFF);
  bytes[9] = static_cast<char>(headerLength >> 8);
  bytes[10] = static_cast<char>(recordLength);
  const struct { char name; char type; char length; } fields[] = {{'K', 'C', 10}, {'D', 'D', 8}};
  for (int f = 0; f < 2; ++f) {
    const size_t at = 32 + 32 * static_cast<size_t>(f);
    bytes[at] = fields[f].name;
    bytes[at + 11] = fields[f].type;
    bytes[at + 16] = fields[f].length;
  }
  bytes[headerLength - 1] = 0x0D;
  for (const auto& [key, date] : records) {
    bytes += ' ';
    // Padding before cutting gives exactly ten bytes for short, empty and overlong keys alike.
    bytes += (key + std::string(10, ' ')).substr(0, 10);
    bytes += (date + std::string(8, ' ')).substr(0, 8);
  }
  bytes += '\x1A';
  WriteFileBytes(path, bytes);
}
