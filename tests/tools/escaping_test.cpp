// The byte escaping of dump and keys: bytes below 0x20, 0x7F and the backslash become \xNN with
// upper-case hex digits; every other byte, 0x80-0xFF and '|' included, is written as it is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memo/dbt.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// Field text and its expected escaped form.
struct EscapeCase {
  std::string stored;
  std::string shown;
};

const std::vector<EscapeCase>& Cases() {
  static const std::vector<EscapeCase> cases = {
      {std::string("A\x01" "B\x1F" "C", 5), "A\\x01B\\x1FC"},
      {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
      {"back\\slash", "back\\x5Cslash"},
      {"del\x7F", "del\\x7F"},
      {"high\x80\xFF\xE9", "high\x80\xFF\xE9"},
      {"bar|x\\xZZ", "bar|x\\x5CxZZ"},
      {std::string("nul\0in", 6), "nul\\x00in"},
  };
  return cases;
}

class EscapingTest : public ::testing::Test {
 protected:
  // A table with one C field of 12 bytes and a memo per case.
  void SetUp() override {
    ASSERT_EQ(EngineStartup(255, 2), 0);
    DbfFieldDefinition fields[] = {{"TEXT", 'C', 12, 0}, {"NOTES", 'M', 10, 0}};
    std::string table = dir_.File("esc.dbf");
    std::string memo = dir_.File("ESC.DBT");  // found whatever the case of its name
    ASSERT_EQ(DbfCreate(table.c_str(), 2, fields, 6), 0);
    ASSERT_EQ(DbtCreate(memo.c_str()), 0);
    int32_t t = -1;
    int32_t m = -1;
    ASSERT_GE(DbfOpen(&t, table.c_str(), 6), 0);
    ASSERT_GE(DbtOpen(&m, memo.c_str(), 6), 0);
    for (const EscapeCase& c : Cases()) {
      std::string padded = c.stored;
      padded.resize(12, ' ');
      ASSERT_GE(DbfPutFieldRaw(t, 0, padded.data(), 12), 0);
      FieldValue value;
      ASSERT_EQ(DbtWrite(m, &value.memoBlock, std::string_view(c.stored), 0), 0);
      ASSERT_GE(DbfPutFieldValue(t, 1, &value), 0);
      int32_t record = 0;
      ASSERT_GE(DbfWriteRecord(t, &record, kDbfAppend), 0);
    }
    ASSERT_EQ(DbtClose(m), 0);
    ASSERT_EQ(DbfClose(t), 0);
    EngineShutdown();
  }

  TestDir dir_;
};

std::string Padded(const EscapeCase& c) {
  // The shown text of the field: the case's bytes, then blanks up to 12 stored bytes.
  return c.shown + std::string(12 - c.stored.size(), ' ');
}

TEST_F(EscapingTest, DumpEscapesFieldAndMemoBytes) {
  ToolResult dump = RunClipdb({"dump", dir_.File("esc.dbf"), "--memos"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  std::vector<std::string> lines = Lines(dump.out);
  ASSERT_EQ(lines.size(), Cases().size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const EscapeCase& c = Cases()[i];
    std::vector<std::string> fields = TabFields(lines[i]);
    ASSERT_EQ(fields.size(), 5u) << lines[i];
    EXPECT_EQ(fields[0], std::to_string(i + 1));
    EXPECT_EQ(fields[1], " ");
    EXPECT_EQ(fields[2], Padded(c));
    // A memo ends at its first 0x1A; none of these hold one, but the NUL case stops the
    // memo engine's text nowhere: the bytes come back as written.
    EXPECT_EQ(fields[4], c.shown);
  }
}

TEST_F(EscapingTest, KeysEscapeTheKeyBytes) {
  ToolResult build = RunClipdb({"index", dir_.File("esc.dbf"), dir_.File("esc.ntx"), "TEXT"});
  ASSERT_EQ(build.exitCode, 0) << build.err;
  ToolResult keys = RunClipdb({"keys", dir_.File("esc.ntx")});
  ASSERT_EQ(keys.exitCode, 0) << keys.err;
  std::vector<std::string> lines = Lines(keys.out);
  ASSERT_EQ(lines.size(), Cases().size());
  for (const std::string& line : lines) {
    std::vector<std::string> parts = TabFields(line);
    ASSERT_EQ(parts.size(), 2u);
    size_t record = std::stoul(parts[0]);
    ASSERT_GE(record, 1u);
    ASSERT_LE(record, Cases().size());
    EXPECT_EQ(parts[1], Padded(Cases()[record - 1]));
  }
}

}  // namespace
