// clipdb over the reference files of another Clipper-compatible system: what info, dump --memos
// and keys show must agree with expected.txt and keys.txt, and check --table must find no fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_form.h"
#include "file_helpers.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// Loads the expected values once per test and keeps the source directory apart from the copies:
// dir_ is only read, and the tool is run on paths from Path().
class FixturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FixturesDir();
    if (dir_.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    std::string error;
    ASSERT_TRUE(LoadExpectedFixtures(dir_, &expected_, &error)) << error;
    // The tests loop over these two maps, so an empty one would let them pass without checking
    // anything.
    ASSERT_FALSE(expected_.tables.empty());
    ASSERT_FALSE(expected_.indexes.empty());
    CopyAllFiles(dir_, copies_.path());
  }
  // The tool reads private copies (other suites may hold the reference files open alone).
  std::string Path(const std::string& file) const { return copies_.File(file); }

  // A failed run is recorded but does not stop the caller, which then goes on with whatever
  // ParseInfo makes of the output.
  ToolInfo Info(const std::string& file) {
    ToolResult run = RunClipdb({"info", Path(file)});
    EXPECT_EQ(run.exitCode, 0) << file << ": " << run.err;
    return ParseInfo(run.out);
  }

  std::string dir_;
  TestDir copies_;
  ExpectedFixtures expected_;
};

TEST_F(FixturesTest, TableHeadersAndRecordsAgree) {
  for (const auto& [file, table] : expected_.tables) {
    SCOPED_TRACE(file);
    ToolInfo info = Info(file);
    EXPECT_EQ(info.values["kind"], "DBF");
    // The header line is rebuilt from the parsed info output and compared as a whole, so any
    // difference in it fails at once.
    EXPECT_EQ(TableLineFromInfo(file, info), table.headerLine);

    ToolResult dump = RunClipdb({"dump", Path(file), "--memos"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    std::vector<std::string> lines = Lines(dump.out);
    ASSERT_EQ(lines.size(), table.records.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // The field list tells the converter how to read the columns of the dumped line. Deleted
      // records are dumped too, so line i belongs to REC line i.
      EXPECT_EQ(RecordLineFromDump(lines[i], info.fields), table.records[i]) << lines[i];
    }
  }
}

// Without --memos each memo field shows only its block number as stored.
TEST_F(FixturesTest, DumpWithoutMemosShowsTheStoredFieldsOnly) {
  for (const auto& [file, table] : expected_.tables) {
    SCOPED_TRACE(file);
    ToolInfo info = Info(file);
    ToolResult plain = RunClipdb({"dump", Path(file)});
    ToolResult memos = RunClipdb({"dump", Path(file), "--memos"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    std::vector<std::string> plainLines = Lines(plain.out);
    std::vector<std::string> memoLines = Lines(memos.out);
    ASSERT_EQ(plainLines.size(), memoLines.size());
    for (size_t i = 0; i < plainLines.size(); ++i) {
      std::vector<std::string> withMemos = TabFields(memoLines[i]);
      // The first two columns are the record number and the deletion flag, which both dumps share.
      std::vector<std::string> expectedFields(withMemos.begin(), withMemos.begin() + 2);
      size_t at = 2;
      for (const ToolField& field : info.fields) {
        expectedFields.push_back(withMemos[at++]);
        // With --memos a memo field takes two columns, the block number and then the text. The
        // number is kept and the text skipped: 1, blank, AB, 5, text becomes 1, blank, AB, 5.
        if (field.type == 'M') ++at;
      }
      EXPECT_EQ(TabFields(plainLines[i]), expectedFields);
    }
  }
}

TEST_F(FixturesTest, IndexHeadersAndKeysAgree) {
  for (const auto& [file, index] : expected_.indexes) {
    SCOPED_TRACE(file);
    ToolInfo info = Info(file);
    EXPECT_EQ(info.values["kind"], "NTX");
    EXPECT_EQ(info.values["expression"], index.key);
    // info prints these flags as numbers, and anything but "0" counts as set.
    EXPECT_EQ(info.values["unique"] != "0", index.unique);
    EXPECT_EQ(info.values["descending"] != "0", index.descending);
    EXPECT_EQ(index.condition, "");

    ToolInfo tableInfo = Info(index.table);
    // The index's key expression is resolved against the fields of its table, because the key type
    // decides how KeyLineFromKeys renders a key.
    char keyType = KeyTypeOf(index.key, tableInfo.fields);
    int decimals = std::stoi(info.values["decimals"]);

    ToolResult keys = RunClipdb({"keys", Path(file)});
    ASSERT_EQ(keys.exitCode, 0) << keys.err;
    std::vector<std::string> lines = Lines(keys.out);
    // Both the declared key count and the number of listed keys must match the output before lines
    // are compared by position.
    ASSERT_EQ(static_cast<int>(lines.size()), index.keyCount);
    ASSERT_EQ(lines.size(), index.keyLines.size());
    std::vector<uint32_t> recnos;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(KeyLineFromKeys(lines[i], keyType, decimals), index.keyLines[i]);
      recnos.push_back(static_cast<uint32_t>(std::stoul(TabFields(lines[i])[0])));
    }
    // The record numbers are compared as a sequence, so entries with equal keys must also come in
    // the expected order.
    EXPECT_EQ(recnos, index.recnos);

    // Walking backwards gives the same entries in reverse order.
    ToolResult reverse = RunClipdb({"keys", Path(file), "--reverse"});
    ASSERT_EQ(reverse.exitCode, 0) << reverse.err;
    std::vector<std::string> backwards = Lines(reverse.out);
    // The backward listing is turned round so that it can be compared line by line with the
    // forward one.
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, lines);
  }
}

TEST_F(FixturesTest, CheckAgainstTheTableFindsNoFault) {
  for (const auto& [file, index] : expected_.indexes) {
    SCOPED_TRACE(file);
    ToolResult check = RunClipdb({"check", Path(file), "--table", Path(index.table)});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    std::vector<std::string> lines = Lines(check.out);
    // A clean check prints one line only, its summary. The blank before "0 faults" keeps a count
    // such as 10 from matching.
    ASSERT_EQ(lines.size(), 1u) << check.out;
    EXPECT_NE(lines[0].find(" 0 faults"), std::string::npos) << lines[0];
  }
}

TEST_F(FixturesTest, MemoFileHeaders) {
  for (const char* file : {"cust.dbt", "empty.dbt", "one.dbt"}) {
    SCOPED_TRACE(file);
    ToolInfo info = Info(file);
    EXPECT_EQ(info.values["kind"], "DBT");
    uint64_t size = std::filesystem::file_size(Path(file));
    EXPECT_EQ(info.values["file size"], std::to_string(size));
    // The next free block follows the last memo: the file ends in the block before it.
    uint64_t next = std::stoull(info.values["next free block"]);
    EXPECT_GE(next, 1u);
    // Blocks are 512 bytes. With 3 as the next free block, the file must have between 1024 and
    // 1536 bytes, since the last block need not be filled up.
    EXPECT_LE((next - 1) * 512, size);
    EXPECT_LE(size, next * 512);
  }
}

}  // namespace
