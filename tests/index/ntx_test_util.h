// Helpers shared by the index engine tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "index/check.h"
#include "index/free_list.h"
#include "index/keys.h"
#include "index/ntx_file.h"
#include "index/search.h"
#include "index/update.h"
#include "table/engine_state.h"
#include "test_dir.h"

// Little-endian fields of a file image, for tests that look at or damage the bytes.
inline uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Runs `body` in a forked child that starts its own engine and opens its own handles; answers
// the child's exit status (the body's answer, 0 for success).
inline int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int result = 100;
    if (EngineStartup(255, 15) == 0) result = body();
    EngineShutdown();
    _exit(result);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

using Entry = std::pair<std::string, uint32_t>;  // key bytes, record number

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first n bytes of a file.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(n, 0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
  return bytes;
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline int32_t KeySizeOf(int32_t handle) {
  NtxIndex* index = FindIndex(handle);
  return index ? index->keySize() : 0;
}

// Every entry with NtxFirst / NtxNext; the last status (203 at the end) in *status.
inline std::vector<Entry> WalkForward(int32_t handle, int32_t* status = nullptr) {
  std::vector<Entry> out;
  const int32_t ks = KeySizeOf(handle);
  std::vector<char> key(static_cast<size_t>(ks) + 1);
  uint32_t recno = 0;
  int32_t rc = NtxFirst(handle, key.data(), &recno);
  while (rc == 0) {
    out.emplace_back(std::string(key.data(), static_cast<size_t>(ks)), recno);
    if (out.size() > 5000000) break;
    rc = NtxNext(handle, key.data(), &recno);
  }
  if (status) *status = rc;
  return out;
}

inline std::vector<Entry> WalkBackward(int32_t handle, int32_t* status = nullptr) {
  std::vector<Entry> out;
  const int32_t ks = KeySizeOf(handle);
  std::vector<char> key(static_cast<size_t>(ks) + 1);
  uint32_t recno = 0;
  int32_t rc = NtxLast(handle, key.data(), &recno);
  while (rc == 0) {
    out.emplace_back(std::string(key.data(), static_cast<size_t>(ks)), recno);
    if (out.size() > 5000000) break;
    rc = NtxPrevious(handle, key.data(), &recno);
  }
  if (status) *status = rc;
  return out;
}

// The structural checker's verdict, with its problems as the failure message.
inline ::testing::AssertionResult IndexIsSound(int32_t handle, NtxCheckReport* out = nullptr) {
  NtxCheckReport report;
  const int32_t rc = NtxCheck(handle, &report);
  if (out) *out = report;
  if (rc == 0) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "NtxCheck answered " << rc;
  for (const std::string& p : report.problems) failure << "\n  " << p;
  for (const std::string& p : report.misplaced) failure << "\n  misplaced: " << p;
  return failure;
}

// A started engine and a temporary directory per test.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineStartup(255, 15), 0);
    SetOemCollation(false);
  }
  void TearDown() override { EngineShutdown(); }

  // Creates and opens a character index; answers the handle.
  int32_t CreateOpen(const std::string& name, int32_t keySize, int32_t options = 0, uint32_t mode = 0) {
    char expression[] = "NAME";
    const std::string path = dir.File(name);
    EXPECT_EQ(NtxCreate(path.c_str(), 'C' | options, expression, keySize, 0), 0);
    int32_t handle = -1;
    EXPECT_EQ(NtxOpen(&handle, path.c_str(), mode), 0);
    return handle;
  }

  // A key of the index's size: text padded with spaces.
  static std::string Key(const std::string& text, int32_t keySize) {
    std::string k = text.substr(0, static_cast<size_t>(keySize));
    k.resize(static_cast<size_t>(keySize), ' ');
    return k;
  }

  TestDir dir;
};
