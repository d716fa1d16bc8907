// Every memo of the reference tables reads back with the length, CRC-32 and first characters
// that expected.txt lists.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "memo/dbt.h"
#include "memo_test_util.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/fields.h"

namespace {

using memo_test::Crc32;
using memo_test::MemoTest;

// Checks the memo reader against reference tables and a text list of what they hold. ReadExpected
// turns the list into tables with one entry per record, and the main test opens each table with
// its memo file, follows the block number in each listed record and compares Describe of the text
// with the listed string. Escaped and Describe must therefore produce the list's format exactly.
// The tests are skipped when the fixtures directory is absent.
struct ExpectedMemo {
  int32_t record;
  std::string value;  // <length>:<CRC32>:|<first 20 characters, escaped>|
};

struct ExpectedTable {
  std::string file;
  std::string memoField;  // the table's one M field, the last of its fields
  std::vector<ExpectedMemo> memos;
};

// The TABLE and REC lines of expected.txt, for the tables with an M field.
std::vector<ExpectedTable> ReadExpected(const std::string& path) {
  std::vector<ExpectedTable> tables;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TABLE ", 0) == 0) {
      ExpectedTable t;
      std::istringstream words(line.substr(6));
      words >> t.file;
      // With "fields=A:C:5,NOTE:M:10" the mark is the colon after NOTE, the nearest ',' or '='
      // before it is the comma, and the name is NOTE. Without "fields=" the second search starts
      // at npos and finds nothing, so the table is left out.
      size_t fields = line.find("fields=");
      size_t mark = line.find(":M:", fields);
      if (mark == std::string::npos) continue;
      size_t start = line.find_last_of(",=", mark) + 1;
      t.memoField = line.substr(start, mark - start);
      tables.push_back(t);
    } else if (line.rfind("REC ", 0) == 0 && !tables.empty()) {
      // The leading space keeps the name from matching the tail of a longer field name.
      const std::string key = " " + tables.back().memoField + "=";
      size_t at = line.find(key);
      if (at == std::string::npos) continue;
      ExpectedMemo m;
      m.record = std::atoi(line.c_str() + 4);
      // Takes the rest of the line, spaces included, which works only because the memo field is
      // the last one.
      m.value = line.substr(at + key.size());
      tables.back().memos.push_back(m);
    }
  }
  return tables;
}

std::string Escaped(const std::string& bytes) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits
  // instead of a sign-extended number.
  for (unsigned char c : bytes) {
    if (c < 0x20 || c > 0x7E || c == '|' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Describe(const std::string& text) {
  // Exactly enough for the longest head: 20 digits, a colon, 8 hex digits, ":|" and the
  // terminator.
  char head[32];
  std::snprintf(head, sizeof head, "%zu:%08" PRIX32 ":|", text.size(), Crc32(text));
  // The cut comes before the escaping, so it counts 20 bytes of the memo, which may print as more
  // characters.
  return head + Escaped(text.substr(0, 20)) + "|";
}

class DbtFixtures : public MemoTest {};

TEST_F(DbtFixtures, EveryMemoReadsBackAsListed) {
  const std::string fixtures = FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no fixtures beside the checkout: " << Q71_FIXTURES_DIR;
  const std::vector<ExpectedTable> tables = ReadExpected(fixtures + "/expected.txt");
  ASSERT_EQ(tables.size(), 3u);
  size_t memosRead = 0;
  for (const ExpectedTable& t : tables) {
    SCOPED_TRACE(t.file);
    const std::string dbf = fixtures + "/" + t.file;
    const std::string dbt = dbf.substr(0, dbf.size() - 3) + "dbt";
    int32_t table = -1, memo = -1;
    ASSERT_GE(DbfOpen(&table, dbf.c_str(), kDbfDialectClipper | kDbfOpenReadOnly | kDbfOpenShared), 0);
    ASSERT_EQ(DbtOpen(&memo, dbt.c_str(), kDbtDialect | kDbtModeReadOnly | kDbtModeShared), 0);
    int32_t field = -1;
    ASSERT_EQ(DbfFindField(table, t.memoField.c_str(), &field), 0);
    int32_t count = 0;
    ASSERT_EQ(DbfRecordCount(table, &count), 0);
    // Equal counts keep a record missing from the list from going unchecked.
    ASSERT_EQ(static_cast<size_t>(count), t.memos.size());
    for (const ExpectedMemo& e : t.memos) {
      ASSERT_GE(DbfReadRecord(table, e.record), 0);
      FieldValue value;
      ASSERT_GE(DbfGetFieldValue(table, field, &value), 0);
      std::string text;
      // Block 0 means that the record has no memo; the text stays empty and must match an entry of
      // length 0.
      if (value.memoBlock != 0) {
        ASSERT_EQ(DbtRead(memo, value.memoBlock, &text), 0) << "record " << e.record;
        ++memosRead;
      }
      EXPECT_EQ(Describe(text), e.value) << "record " << e.record;
    }
    ASSERT_EQ(DbtClose(memo), 0);
    ASSERT_EQ(DbfClose(table), 0);
  }
  // The sum is 206, the number of records with a non-zero block, so it pins how many texts really
  // went through DbtRead.
  EXPECT_EQ(memosRead, 300u - 95u + 1u);
}

TEST_F(DbtFixtures, HeaderOnlyFileOfAnEmptyTableOpens) {
  const std::string fixtures = FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no fixtures beside the checkout: " << Q71_FIXTURES_DIR;
  int32_t memo = -1;
  ASSERT_EQ(DbtOpen(&memo, (fixtures + "/empty.dbt").c_str(), kDbtDialect | kDbtModeReadOnly | kDbtModeShared), 0);
  // Block 0 is the header, so a file without memos has one block and the first free one is 1.
  EXPECT_EQ(DbtMemoOf(memo)->nextFreeBlock, 1);
  EXPECT_EQ(DbtMemoOf(memo)->blockCount, 1);
  std::string text;
  EXPECT_EQ(DbtRead(memo, 1, &text), kErrCorrupted);  // no memo there: the file ends
  ASSERT_EQ(DbtClose(memo), 0);
}

}  // namespace
