// Helpers shared by the table engine's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "table/byte_codec.h"
#include "table/dbf_locks.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "test_dir.h"

// Starts the engines as the driver does (250 handles, the 8-digit date form) and shuts them
// down afterwards; a fixed "today" keeps header dates predictable.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineStartup(255, 15), 0);
    DbfSetToday(2026, 12, 22);
    DbfSetZeroY2K(false);
  }
  void TearDown() override {
    EngineShutdown();
    DbfClearToday();
    DbfSetZeroY2K(false);
  }
  TestDir dir_;
};

inline DbfFieldDefinition FieldOf(const char* name, char type, int32_t length, int32_t decimals = 0) {
  DbfFieldDefinition s{};
  std::memcpy(s.name, name, strnlen(name, sizeof s.name - 1));
  s.type = static_cast<unsigned char>(type);
  s.length = length;
  s.decimals = decimals;
  return s;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Creates a table of the given fields; fails the test when the create fails.
inline void CreateTable(const std::string& path, std::vector<DbfFieldDefinition> fields) {
  ASSERT_EQ(DbfCreate(path.c_str(), static_cast<int32_t>(fields.size()), fields.data(), 6), 0);
}

// The record image of the current table as text.
inline std::string ImageText(int32_t handle) {
  int32_t length = 0, count = 0;
  uint8_t* image = nullptr;
  if (DbfRecordLayout(handle, &length, &count, &image) != 0) return "";
  return std::string(reinterpret_cast<const char*>(image), static_cast<size_t>(length));
}

// Overwrites the record image (record length bytes, deletion flag included).
inline void SetImage(int32_t handle, const std::string& text) {
  int32_t length = 0, count = 0;
  uint8_t* image = nullptr;
  ASSERT_EQ(DbfRecordLayout(handle, &length, &count, &image), 0);
  ASSERT_EQ(static_cast<int32_t>(text.size()), length);
  std::memcpy(image, text.data(), text.size());
}

// Runs `body` in a forked child with a freshly started engine; the child's result is its exit
// status (0 = success). Answers the status, or -1 when the child did not exit normally.
template <class Body>
int RunChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    int code = 100;
    if (EngineStartup(255, 15) == 0) code = body();
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
