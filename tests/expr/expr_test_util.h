// Helpers shared by the key-expression and bulk-build tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "expr/functions.h"
#include "index/ntx_file.h"
#include "index/search.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "test_dir.h"

struct FieldDef {
  const char* name;
  char type;
  int32_t length;
  int32_t decimals;
};

// The struct starts zeroed and at most `sizeof s.name - 1` bytes are copied, so a name that is too
// long is cut and still ends in a zero byte.
inline DbfFieldDefinition DefinitionOf(const FieldDef& f) {
  DbfFieldDefinition s{};
  std::memcpy(s.name, f.name, strnlen(f.name, sizeof s.name - 1));
  s.type = static_cast<unsigned char>(f.type);
  s.length = f.length;
  s.decimals = f.decimals;
  return s;
}

// Starts the engines for each test and registers every known function.
class ExprTest : public ::testing::Test {
 protected:
  // The engines must be up before the functions are registered. A fatal failure here makes
  // GoogleTest skip the test body but still run TearDown.
  void SetUp() override {
    ASSERT_EQ(EngineStartup(255, 15), 0);
    ASSERT_EQ(RegisterAllKnownFunctions(), 0);
  }
  void TearDown() override { EngineShutdown(); }

  // Creates a table; each record is one text per field: character and date fields are padded
  // on the right, numbers right-aligned; a record whose first text is "*" is then deleted (that
  // text is not a field). Leaves the table open (exclusive, buffered) in table_.
  void MakeTable(const std::string& name, const std::vector<FieldDef>& fields,
                 const std::vector<std::vector<std::string>>& records, uint32_t openMode = 6) {
    // The records go in through a separate handle that is closed before the final open, so
    // `openMode` affects only the handle kept in `table_`, never the writing. That last open
    // accepts any nonnegative status, while the earlier steps insist on 0.
    path_ = dir_.File(name);
    std::vector<DbfFieldDefinition> definitions;
    for (const FieldDef& f : fields) definitions.push_back(DefinitionOf(f));
    ASSERT_EQ(DbfCreate(path_.c_str(), static_cast<int32_t>(definitions.size()), definitions.data(), 6), 0);
    int32_t h = -1;
    ASSERT_EQ(DbfOpen(&h, path_.c_str(), 6), 0);
    for (const auto& values : records) AppendRecord(h, fields, values);
    ASSERT_EQ(DbfClose(h), 0);
    ASSERT_GE(DbfOpen(&table_, path_.c_str(), openMode), 0);
  }

  // Pads to the field's width and writes the raw bytes: "42" in an N field of 5 becomes "   42",
  // and "Smith" in a C field of 8 gets three trailing spaces. A text already wider than the field
  // is passed on at its full length.
  static void AppendRecord(int32_t h, const std::vector<FieldDef>& fields,
                           const std::vector<std::string>& values) {
    size_t first = 0;
    const bool deleted = !values.empty() && values[0] == "*";
    if (deleted) first = 1;
    // The marker is not counted, so {"*", "A"} fits a table of one field. A lone {"*"} is taken as
    // the marker and fails here, with 0 texts for 1 field.
    ASSERT_EQ(values.size() - first, fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string text = values[first + i];
      const size_t width = static_cast<size_t>(fields[i].length);
      if (text.size() < width) {
        if (fields[i].type == 'N') {
          text.insert(0, width - text.size(), ' ');
        } else {
          text.append(width - text.size(), ' ');
        }
      }
      ASSERT_EQ(DbfPutFieldRaw(h, static_cast<int32_t>(i), text.data(),
                               static_cast<uint32_t>(text.size())),
                0);
    }
    // The append fills in the new record's number, which the delete needs, so the deletion mark
    // can only follow the write.
    int32_t record = 0;
    ASSERT_EQ(DbfWriteRecord(h, &record, kDbfAppend), 0);
    if (deleted) {
      ASSERT_EQ(DbfDeleteRecord(h, record), 0);
    }
  }

  TestDir dir_;
  std::string path_;
  int32_t table_ = -1;
};

// Stream buffer iterators take every byte, including white space. A file that cannot be opened
// gives an empty vector.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Entry {
  uint32_t recno;
  std::string key;
  // Compares record number and key, so two entries with equal keys still differ when they point to
  // different records.
  bool operator==(const Entry& o) const { return recno == o.recno && key == o.key; }
};

// Every entry of an index in key order (walking forwards).
inline std::vector<Entry> WalkIndex(int32_t index) {
  // The buffer is reused for each step, so every key is copied out by its length, which also keeps
  // any zero bytes inside it. The walk stops at the first nonzero status, whether that is the end
  // or an error, and an unknown handle gives an empty list.
  std::vector<Entry> entries;
  NtxIndex* ix = FindIndex(index);
  if (ix == nullptr) return entries;
  const size_t keySize = static_cast<size_t>(ix->keySize());
  std::vector<char> key(keySize + 1, '\0');
  uint32_t recno = 0;
  int32_t rc = NtxFirst(index, key.data(), &recno);
  while (rc == 0) {
    entries.push_back({recno, std::string(key.data(), keySize)});
    rc = NtxNext(index, key.data(), &recno);
  }
  return entries;
}

// A failed open returns the same empty list as an index without entries, so callers that must tell
// them apart have to open the index themselves.
inline std::vector<Entry> WalkIndexFile(const std::string& path) {
  int32_t index = -1;
  if (NtxOpen(&index, path.c_str(), 0x100) < 0) return {};
  std::vector<Entry> entries = WalkIndex(index);
  (void)NtxClose(index);
  return entries;
}

inline std::vector<uint32_t> Recnos(const std::vector<Entry>& entries) {
  std::vector<uint32_t> out;
  for (const Entry& e : entries) out.push_back(e.recno);
  return out;
}
