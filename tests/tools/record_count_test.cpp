// Tables whose header counts fewer records than the file holds: dump, check --table and index
// warn, and a count no file can hold gives way to the file's own.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "file_helpers.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// Each case writes a table of five records under a header count of its own, then runs the
// command-line tool on it and looks at the exit status, the warning and the number of records
// covered. The fixture writes the table before each test body, and the index test builds its index
// first because check then reads it. The warning texts spell the five out, so a change here must
// reach them too.
constexpr int kHeld = 5;

struct CountCase {
  const char* label;
  // 64 bits wide, so that 0xFFFFFFFF stays 4294967295 and does not turn negative.
  int64_t headerCount;
  int covered;          // records the commands cover
  const char* warning;  // the warning's text after "warning: ", or "" for none
};

const CountCase kCases[] = {
    {"header matches the file", kHeld, kHeld, ""},
    {"header counts fewer", 3, 3,
     "the file holds 5 records, its header counts 3; the 3 records the header counts are used"},
    {"impossible count", 0xFFFFFFFFll, kHeld,
     "the file holds 5 records, its header counts 4294967295, more than a file can hold; the 5 "
     "records the file holds are used"},
    {"count beyond 4 GB of records", 300000000, kHeld,
     "the file holds 5 records, its header counts 300000000, more than a file can hold; the 5 "
     "records the file holds are used"},
};

class RecordCountTest : public ::testing::TestWithParam<CountCase> {
 protected:
  void SetUp() override {
    std::vector<std::pair<std::string, std::string>> records;
    // Keys run downwards, KEY5 to KEY1, so record order is not key order; a header count of 3
    // covers KEY5, KEY4 and KEY3.
    for (int n = 1; n <= kHeld; ++n) records.emplace_back("KEY" + std::to_string(6 - n), "");
    WriteKeyDateTable(table_, records, GetParam().headerCount);
  }

  void ExpectWarning(const ToolResult& result) {
    const std::string warning = GetParam().warning;
    if (warning.empty()) {
      EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
    } else {
      // The closing newline pins the end of the warning, so extra text after it fails.
      EXPECT_NE(result.err.find("clipdb: " + table_ + ": warning: " + warning + "\n"),
                std::string::npos)
          << result.err;
    }
  }

  // Declared before the two paths, whose initializers call it.
  TestDir dir_;
  std::string table_ = dir_.File("t.dbf");
  std::string index_ = dir_.File("t.ntx");
};

TEST_P(RecordCountTest, DumpWarnsAndCoversTheUsableCount) {
  ToolResult dump = RunClipdb({"dump", table_});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  ExpectWarning(dump);
  EXPECT_EQ(Lines(dump.out).size(), static_cast<size_t>(GetParam().covered)) << dump.out;
}

TEST_P(RecordCountTest, IndexAndCheckWarnAndCoverTheUsableCount) {
  ToolResult build = RunClipdb({"index", table_, index_, "K"});
  EXPECT_EQ(build.exitCode, 0) << build.err;
  ExpectWarning(build);
  // The leading comma and blank keep a count such as 13 from passing for 3.
  EXPECT_NE(build.out.find(", " + std::to_string(GetParam().covered) + " entries"),
            std::string::npos)
      << build.out;
  ToolResult check = RunClipdb({"check", index_, "--table", table_});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  ExpectWarning(check);
  EXPECT_NE(check.out.find(", " + std::to_string(GetParam().covered) + " records compared"),
            std::string::npos)
      << check.out;
}

INSTANTIATE_TEST_SUITE_P(Counts, RecordCountTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CountCase>& info) {
                           std::string name = info.param.label;
                           for (char& c : name) {
                             // GoogleTest takes only letters, digits and underscores here, and
                             // names must differ: "impossible count" becomes "impossible_count".
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
