// Helpers of the table maintenance tests: a sample table with deleted records, its records
// read back, and the files of a directory.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "table/io.h"
#include "table/table_test_util.h"

namespace maintenance_test {

constexpr int kNameLength = 8;

// "N<number>" padded to the field length.
inline std::string NameOf(int n) {
  std::string text = "N" + std::to_string(n);
  text.resize(kNameLength, ' ');
  return text;
}

// A table of `count` records with a C field (its name stored in lower case by another
// program), a memo field and reserved header bytes set (code page at 29); every record n with
// n % 4 == 0 is deleted. memoBlock(n), when given, answers record n's memo block.
inline void MakeSample(const std::string& path, int count,
                       const std::function<int32_t(int)>& memoBlock = nullptr) {
  CreateTable(path, {FieldOf("NAME", 'C', kNameLength), FieldOf("NOTES", 'M', 10)});
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6), 0);
  for (int n = 1; n <= count; ++n) {
    const int32_t block = memoBlock ? memoBlock(n) : 0;
    ASSERT_GE(block, 0);
    char blockText[11];
    std::snprintf(blockText, sizeof blockText, "%10d", block);
    SetImage(h, " " + NameOf(n) + blockText);
    int32_t record = 0;
    ASSERT_EQ(DbfWriteRecord(h, &record, kDbfAppend), 0);
    if (n % 4 == 0) {
      ASSERT_EQ(DbfDeleteRecord(h, record), 0);
    }
  }
  ASSERT_EQ(DbfClose(h), 0);
  std::vector<uint8_t> bytes = FileBytes(path);
  bytes[29] = 0x57;
  bytes[13] = 0xA5;
  std::memcpy(&bytes[32], "name\0", 5);
  WriteBytes(path, bytes);
}

inline int LiveCount(int count) { return count - count / 4; }

// The records of a table as (deletion flag + bytes) texts, or an empty list when it does not
// open.
inline std::vector<std::string> Records(const std::string& path) {
  std::vector<std::string> out;
  int32_t h = -1;
  if (DbfOpen(&h, path.c_str(), 6 | kDbfOpenReadOnly) < 0) return out;
  int32_t count = 0;
  if (DbfRecordCount(h, &count) == 0) {
    for (int32_t n = 1; n <= count; ++n) {
      if (DbfReadRecord(h, n) < 0) break;
      out.push_back(ImageText(h));
    }
  }
  (void)DbfClose(h);
  return out;
}

// The numbers of the records a table holds, read from their names.
inline std::vector<int> Numbers(const std::vector<std::string>& records) {
  std::vector<int> out;
  for (const std::string& r : records) out.push_back(std::atoi(r.c_str() + 2));
  return out;
}

inline std::vector<int> Expected(int count, bool packed) {
  std::vector<int> out;
  for (int n = 1; n <= count; ++n) {
    if (!packed || n % 4 != 0) out.push_back(n);
  }
  return out;
}

inline std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Fails the n-th call of one kind (1-based); counts the calls of that kind.
class NthFault : public IoBackend {
 public:
  enum Kind { kWrite, kSync, kRename, kReplace, kLink, kUnlink, kLinkUnsupported, kKinds };
  Kind kind;
  int failAt = 0;
  int calls = 0;
  bool fired = false;

  explicit NthFault(Kind k) : kind(k) {}
  ssize_t Write(int fd, const void* b, size_t n) override {
    return Hit(kWrite) ? Fail(ENOSPC) : IoBackend::Write(fd, b, n);
  }
  ssize_t PWrite(int fd, const void* b, size_t n, off_t at) override {
    return Hit(kWrite) ? Fail(ENOSPC) : IoBackend::PWrite(fd, b, n, at);
  }
  int Sync(int fd) override { return Hit(kSync) ? Fail(EIO) : IoBackend::Sync(fd); }
  int Rename(const char* a, const char* b) override {
    return Hit(kRename) ? Fail(EIO) : IoBackend::Rename(a, b);
  }
  int Replace(const char* a, const char* b) override {
    return Hit(kReplace) ? Fail(EIO) : IoBackend::Replace(a, b);
  }
  int Link(const char* a, const char* b) override {
    if (kind == kLinkUnsupported) return Fail(EPERM);  // a file system without hard links
    return Hit(kLink) ? Fail(EIO) : IoBackend::Link(a, b);
  }
  int Unlink(const char* p) override { return Hit(kUnlink) ? Fail(EIO) : IoBackend::Unlink(p); }

 private:
  bool Hit(Kind k) {
    if (k != kind && !(kind == kLinkUnsupported && k == kRename)) return false;
    if (++calls != failAt) return false;
    fired = true;
    return true;
  }
  static int Fail(int e) {
    errno = e;
    return -1;
  }
};

}  // namespace maintenance_test
