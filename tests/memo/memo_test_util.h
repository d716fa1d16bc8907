// Helpers shared by the memo engine's tests: raw file bytes, generated texts, CRC-32.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "memo/dbt.h"
#include "table/engine_state.h"
#include "test_dir.h"

namespace memo_test {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadPrefix(const std::string& path, size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string s(count, '\0');
  in.read(s.data(), static_cast<std::streamsize>(count));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

inline uint32_t GetLe32At(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// A 512-byte header with the given next free block (the rest zero).
inline std::string Header(uint32_t nextFree) { return Le32(nextFree) + std::string(508, '\0'); }

// A deterministic text of `length` printable bytes (never 0x1A), different per seed.
inline std::string Text(uint32_t seed, size_t length) {
  std::string s(length, ' ');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>('a' + (x >> 16) % 26);
  }
  if (length >= 2) {
    s[0] = static_cast<char>('A' + seed % 26);  // tells texts of equal length apart
  }
  return s;
}

// CRC-32 with the zlib polynomial, as the fixtures' expected.txt lists it.
inline uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

// Engine started per test, shut down afterwards, with a fresh directory.
class MemoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EngineStartup(255, 15), 0); }
  void TearDown() override { EngineShutdown(); }

  std::string Path(const std::string& name) const { return dir.File(name); }

  // Creates name and opens it with the mode; fails the test on error.
  int32_t CreateOpen(const std::string& name, uint32_t mode = kDbtDialect) {
    EXPECT_EQ(DbtCreate(Path(name).c_str()), 0);
    int32_t h = -1;
    EXPECT_EQ(DbtOpen(&h, Path(name).c_str(), mode), 0);
    return h;
  }

  TestDir dir;
};

}  // namespace memo_test
