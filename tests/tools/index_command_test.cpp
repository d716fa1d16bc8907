// clipdb index: bulk builds from a table, with the key's type and length taken from evaluating
// the expression. Rebuilding every reference index from its table gives the same entries.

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

// Runs the clipdb tool as a separate command on copies of the reference files and judges each
// index build by its exit code, its output and what later info, keys and check runs report. SetUp
// fills a test directory with the working tables and puts a full copy of the reference files in
// its ref subdirectory, so a built index can bear the same name as its reference. Tests share no
// results, since the fixture object is made anew for each. Without reference files every test here
// is skipped before its body runs.
class IndexCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures_ = FixturesDir();
    if (fixtures_.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    std::filesystem::create_directory(dir_.File("ref"));
    CopyAllFiles(fixtures_, dir_.File("ref"));
    for (const char* file : {"cust.dbf", "cust.dbt", "empty.dbf", "empty.dbt"}) {
      CopyFile(fixtures_ + "/" + file, dir_.File(file));
    }
  }

  // Only standard output is parsed; the exit code is dropped, so callers that care about a failed
  // run must notice it in the values.
  ToolInfo Info(const std::string& path) { return ParseInfo(RunClipdb({"info", path}).out); }

  std::string fixtures_;
  TestDir dir_;
};

TEST_F(IndexCommandTest, RebuildsEveryReferenceIndexEntryForEntry) {
  std::string error;
  ExpectedFixtures expected;
  ASSERT_TRUE(LoadExpectedFixtures(fixtures_, &expected, &error)) << error;
  for (const auto& [file, index] : expected.indexes) {
    SCOPED_TRACE(file);
    // The build below always reads cust.dbf, so indexes of other tables have nothing to be
    // compared with here.
    if (index.table != "cust.dbf") continue;
    std::vector<std::string> args = {"index", dir_.File("cust.dbf"), dir_.File(file), index.key};
    if (index.unique) args.push_back("--unique");
    ToolResult build = RunClipdb(args);
    ASSERT_EQ(build.exitCode, 0) << build.out << build.err;
    // The comma and space before the number anchor it: a search for ", 30 entries" does not match
    // ", 130 entries".
    EXPECT_NE(build.out.find(", " + std::to_string(index.keyCount) + " entries"),
              std::string::npos)
        << build.out;

    ToolInfo built = Info(dir_.File(file));
    ToolInfo reference = Info(dir_.File("ref/" + file));
    for (const char* name : {"key size", "decimals", "item size", "maximum items", "unique"}) {
      EXPECT_EQ(built.values[name], reference.values[name]) << name;
    }
    // The listings are compared instead of the file bytes, so order, record numbers and key text
    // must agree while the layout inside the file may differ.
    ToolResult ours = RunClipdb({"keys", dir_.File(file)});
    ToolResult theirs = RunClipdb({"keys", dir_.File("ref/" + file)});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_EQ(ours.out, theirs.out);

    ToolResult check = RunClipdb({"check", dir_.File(file), "--table", dir_.File("cust.dbf")});
    EXPECT_EQ(check.exitCode, 0) << check.out;
  }
}

TEST_F(IndexCommandTest, DescendingBuildKeepsTheKeysFromLargestToSmallest) {
  ToolResult build =
      RunClipdb({"index", dir_.File("cust.dbf"), dir_.File("down.ntx"), "CITY", "--descending"});
  ASSERT_EQ(build.exitCode, 0) << build.err;
  ToolInfo info = Info(dir_.File("down.ntx"));
  EXPECT_EQ(info.values["descending"], "1");
  EXPECT_EQ(info.values["signature"], "7");

  std::vector<std::string> lines = Lines(RunClipdb({"keys", dir_.File("down.ntx")}).out);
  // Stops here on a wrong count, because the later loop over the record numbers takes its length
  // from this listing.
  ASSERT_EQ(lines.size(), 300u);
  std::vector<std::string> keys;
  std::vector<uint32_t> recnos;
  for (const std::string& line : lines) {
    std::vector<std::string> parts = TabFields(line);
    recnos.push_back(static_cast<uint32_t>(std::stoul(parts[0])));
    keys.push_back(parts[1]);
  }
  // Walking backwards, the keys must never decrease, so equal neighbours pass: C, B, B, A is
  // accepted. The order of records within equal keys is not tested.
  EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
  // Sorted, the record numbers must read 1, 2, 3 and so on up to 300. A record listed twice breaks
  // this: with 1, 2, 2 the third comparison expects 3.
  std::sort(recnos.begin(), recnos.end());
  for (uint32_t i = 0; i < recnos.size(); ++i) EXPECT_EQ(recnos[i], i + 1);

  ToolResult check = RunClipdb({"check", dir_.File("down.ntx"), "--table", dir_.File("cust.dbf")});
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

struct ShapeCase {
  const char* table;
  const char* expression;
  const char* keySize;
  const char* decimals;
};

// The key's shape comes from evaluating the expression on the first record, or on a blank one
// when the table is empty.
TEST_F(IndexCommandTest, KeyShapeFollowsTheExpressionsValue) {
  // Sizes add up over a concatenation: NAME gives 20 and the sum with CITY gives 35, so CITY
  // supplies 15. The empty.dbf rows must match the same fields of cust.dbf although there is no
  // record to evaluate.
  const ShapeCase cases[] = {
      {"cust.dbf", "NAME", "20", "0"},         {"cust.dbf", "upper(name) + city", "35", "0"},
      {"cust.dbf", "LEFT(NAME, 5)", "5", "0"}, {"cust.dbf", "BORN", "8", "0"},
      {"cust.dbf", "DTOS(BORN)", "8", "0"},    {"cust.dbf", "AMOUNT", "10", "2"},
      {"cust.dbf", "ID", "6", "0"},            {"cust.dbf", "STR(ID)", "6", "0"},
      {"empty.dbf", "NAME", "20", "0"},        {"empty.dbf", "ID", "6", "0"},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.expression);
    // One name serves all cases, so each build after the first also replaces the index of the case
    // before.
    std::string index = dir_.File("shape.ntx");
    ToolResult build = RunClipdb({"index", dir_.File(c.table), index, c.expression});
    ASSERT_EQ(build.exitCode, 0) << build.err;
    ToolInfo info = Info(index);
    EXPECT_EQ(info.values["key size"], c.keySize);
    EXPECT_EQ(info.values["decimals"], c.decimals);
    ToolResult check = RunClipdb({"check", index, "--table", dir_.File(c.table)});
    EXPECT_EQ(check.exitCode, 0) << check.out;
  }
}

TEST_F(IndexCommandTest, EmptyTableGivesAnEmptyIndex) {
  ToolResult build = RunClipdb({"index", dir_.File("empty.dbf"), dir_.File("e.ntx"), "NAME"});
  ASSERT_EQ(build.exitCode, 0) << build.err;
  EXPECT_EQ(std::filesystem::file_size(dir_.File("e.ntx")), 2048u);
  ToolResult keys = RunClipdb({"keys", dir_.File("e.ntx")});
  EXPECT_EQ(keys.exitCode, 0);
  EXPECT_EQ(keys.out, "");
}

struct RefusedCase {
  const char* expression;
  const char* reason;
};

TEST_F(IndexCommandTest, UnusableExpressionsAreRefusedAndLeaveNoIndex) {
  // Six times NAME makes a key of 6 * 20 = 120 characters, over the limit of 100, though each
  // field alone would fit.
  const RefusedCase cases[] = {
      {"NOSUCHFIELD", "bad user specified key expression"},
      {"NAME+", "bad user specified key expression"},
      {"PAID", "keys are texts, dates or numbers"},
      {"NAME+NAME+NAME+NAME+NAME+NAME", "a key holds 1 to 100"},
      {"", "the key expression must have 1 to 255 characters"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.expression);
    std::string index = dir_.File("refused.ntx");
    ToolResult build = RunClipdb({"index", dir_.File("cust.dbf"), index, c.expression});
    EXPECT_EQ(build.exitCode, 2);
    std::vector<std::string> lines = Lines(build.err);
    // Must hold before lines[0] is read, and it also pins the refusal to a single line on standard
    // error.
    ASSERT_EQ(lines.size(), 1u) << build.err;
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    // No case creates this file beforehand, so its absence shows that the refused build left
    // nothing under the target name.
    EXPECT_FALSE(std::filesystem::exists(index));
  }
}

// A build replaces an index, but never a table or a memo file named in its place.
TEST_F(IndexCommandTest, ReplacesAnIndexButNoOtherFile) {
  ASSERT_EQ(RunClipdb({"index", dir_.File("cust.dbf"), dir_.File("n.ntx"), "CITY"}).exitCode, 0);
  ToolResult again = RunClipdb({"index", dir_.File("cust.dbf"), dir_.File("n.ntx"), "NAME"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(Info(dir_.File("n.ntx")).values["expression"], "NAME");

  // cust.dbf is the sharpest case: the table being indexed is also named as the target.
  for (const char* victim : {"cust.dbt", "cust.dbf", "empty.dbf"}) {
    SCOPED_TRACE(victim);
    // Taken before the build, so the last comparison catches a target that was changed even though
    // the command reported a refusal.
    const std::string before = ReadFileBytes(dir_.File(victim));
    ToolResult build = RunClipdb({"index", dir_.File("cust.dbf"), dir_.File(victim), "NAME"});
    EXPECT_EQ(build.exitCode, 2);
    EXPECT_EQ(Lines(build.err).size(), 1u) << build.err;
    EXPECT_NE(build.err.find("is not an NTX index"), std::string::npos) << build.err;
    EXPECT_EQ(ReadFileBytes(dir_.File(victim)), before);
  }
}

}  // namespace
