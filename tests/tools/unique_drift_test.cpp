// check --table on a unique index kept up one record at a time by another program (drift.ntx):
// values kept for a later record than the first, or lost, are drift and no fault; entries that
// are wrong still are faults.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

constexpr const char* kSoundSummary =
    "summary: 267 entries, 6 tree pages, 1 free pages, 0 unused pages, depth 1, 1000 records "
    "compared, 0 faults";

class UniqueDriftTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixtures = FixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    CopyFile(fixtures + "/drift.dbf", table_);
    CopyFile(fixtures + "/drift.ntx", index_);
  }

  ToolResult Check(const std::string& index) {
    return RunClipdb({"check", index, "--table", table_});
  }

  // The records' CODE values, by record number (1-based).
  std::vector<std::string> Codes() {
    std::vector<std::string> codes = {""};
    for (const std::string& line : Lines(RunClipdb({"dump", table_}).out)) {
      codes.push_back(TabFields(line).at(2));
    }
    return codes;
  }

  TestDir dir_;
  std::string table_ = dir_.File("drift.dbf");
  std::string index_ = dir_.File("drift.ntx");
};

TEST_F(UniqueDriftTest, DriftIsCountedApartAndIsNoFault) {
  // A rebuild holds every value once: the values the drifted index lost are the difference.
  ToolResult rebuild = RunClipdb({"index", table_, dir_.File("rebuilt.ntx"), "CODE", "--unique"});
  ASSERT_EQ(rebuild.exitCode, 0) << rebuild.err;
  const size_t at = rebuild.out.rfind(", ");
  const int values = std::stoi(rebuild.out.substr(at + 2));
  const int lost = values - 267;
  ASSERT_GT(lost, 0);

  ToolResult check = Check(index_);
  EXPECT_EQ(check.exitCode, 0) << check.out;
  const std::vector<std::string> lines = Lines(check.out);
  ASSERT_EQ(lines.size(), 2u) << check.out;
  EXPECT_EQ(lines[0].rfind("note: drift of the unique index: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" for a later record, " + std::to_string(lost) + " not at all); no "
                          "fault: a rebuild restores the one-entry-per-first-record form"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], kSoundSummary);

  ToolResult rebuilt = Check(dir_.File("rebuilt.ntx"));
  EXPECT_EQ(rebuilt.exitCode, 0) << rebuilt.out;
  EXPECT_EQ(rebuilt.out.find("note:"), std::string::npos) << rebuilt.out;
}

// A record whose CODE changed without the index: its entry holds a value the record no longer
// gives, which is damage beside the drift.
TEST_F(UniqueDriftTest, AnEntryThatDiffersFromItsRecordIsStillAFault) {
  const std::vector<std::string> keys = Lines(RunClipdb({"keys", index_}).out);
  ASSERT_FALSE(keys.empty());
  const int record = std::stoi(TabFields(keys[0]).at(0));
  std::string bytes = ReadFileBytes(table_);
  const size_t headerLength = static_cast<unsigned char>(bytes[8]) |
                              (static_cast<unsigned char>(bytes[9]) << 8);
  const size_t recordLength = static_cast<unsigned char>(bytes[10]) |
                              (static_cast<unsigned char>(bytes[11]) << 8);
  bytes.replace(headerLength + (record - 1) * recordLength + 1, 4, "ZZZZ");
  WriteFileBytes(table_, bytes);
  ASSERT_EQ(Codes().at(static_cast<size_t>(record)), "ZZZZ");

  ToolResult check = Check(index_);
  EXPECT_EQ(check.exitCode, 1) << check.out;
  EXPECT_NE(check.out.find("fault: record " + std::to_string(record) + ": the index holds \"" +
                           TabFields(keys[0]).at(1) + "\""),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("note: drift of the unique index: "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find(", 1 faults\n"), std::string::npos) << check.out;
}

}  // namespace
