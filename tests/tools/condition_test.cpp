// Indexes whose header carries a condition after the expression and its flags (as other
// writers add): info shows it, and check expects exactly the records for which it holds, with
// the condition evaluated as the program that wrote the index evaluates it (literals as stored,
// texts compared non-exactly).

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "index/ntx_file.h"
#include "index/ntx_format.h"
#include "index/update.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// Makes indexes whose entries and stored condition agree, then lets clipdb check compare them with
// the table. Both fixtures go the same way: clipdb index builds a full NAME index, the engine
// deletes the entries of the records to leave out, and the condition text is then written straight
// into the header bytes. The engine is started and shut down around each direct access, and the
// files are closed before clipdb or the byte edit reads them. The record numbers noted on the way
// tell the tests which faults and entry counts to expect.
class ConditionTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion in here also keeps the test body from running, so the tests can
  // rely on both lists being filled.
  void SetUp() override {
    const std::string fixtures = FixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    CopyFile(fixtures + "/cust.dbf", dir_.File("cust.dbf"));
    ToolResult build =
        RunClipdb({"index", dir_.File("cust.dbf"), dir_.File("cond.ntx"), "NAME"});
    ASSERT_EQ(build.exitCode, 0) << build.err;
    // Keep only the customers numbered above 1000, as a conditional index would.
    ASSERT_EQ(EngineStartup(255, 2), 0);
    int32_t table = -1;
    int32_t index = -1;
    ASSERT_GE(DbfOpen(&table, dir_.File("cust.dbf").c_str(), 6 | 0x100), 0);
    ASSERT_GE(NtxOpen(&index, dir_.File("cond.ntx").c_str(), 6), 0);
    for (int32_t n = 1; n <= 300; ++n) {
      ASSERT_GE(DbfReadRecord(table, n), 0);
      FieldValue id;
      ASSERT_GE(DbfGetFieldValue(table, 0, &id), 0);
      // Must agree with the condition written below, "ID > 1000": a record with ID 1000 is left
      // out.
      if (id.number > 1000) {
        kept_.push_back(n);
        continue;
      }
      char name[21];
      ASSERT_GE(DbfGetFieldText(table, 1, name, sizeof name), 0);
      // The key alone does not name an entry, since names repeat; the record number picks the
      // right one. The strict 0 also refuses the 203 that ChosenRecordsTest accepts.
      ASSERT_EQ(NtxDeleteKey(index, name, static_cast<uint32_t>(n)), 0) << n;
      excluded_.push_back(n);
    }
    // Both files are closed before WriteCondition reads the index as bytes and writes it back
    // whole, so that its copy holds all the deletions.
    ASSERT_EQ(NtxClose(index), 0);
    ASSERT_EQ(DbfClose(table), 0);
    EngineShutdown();
    // The tests take kept_[0] and excluded_[0] without looking.
    ASSERT_FALSE(kept_.empty());
    ASSERT_FALSE(excluded_.empty());
    WriteCondition("ID > 1000");
  }

  // Replaces the whole fixed-size field, filled up with zero bytes, so a shorter text leaves no
  // tail of the one before. The text must fit: a longer one would make the field string grow and
  // shift all the bytes behind it in the file.
  void WriteCondition(const std::string& text) {
    std::string bytes = ReadFileBytes(dir_.File("cond.ntx"));
    std::string field(kNtxConditionFieldSize, '\0');
    field.replace(0, text.size(), text);
    bytes.replace(kNtxConditionOffset, kNtxConditionFieldSize, field);
    WriteFileBytes(dir_.File("cond.ntx"), bytes);
  }

  // Changes column 0, the ID, through the table engine with no index open, so the index keeps its
  // old entries. The text is given at the field's full width of six, right-aligned.
  void RewriteId(int32_t record, const char* text) {
    ASSERT_EQ(EngineStartup(255, 2), 0);
    int32_t table = -1;
    ASSERT_GE(DbfOpen(&table, dir_.File("cust.dbf").c_str(), 6), 0);
    ASSERT_GE(DbfReadRecord(table, record), 0);
    ASSERT_GE(DbfPutFieldText(table, 0, text), 0);
    ASSERT_GE(DbfWriteRecord(table, &record, kDbfUpdate), 0);
    ASSERT_EQ(DbfClose(table), 0);
    EngineShutdown();
  }

  ToolResult Check() {
    return RunClipdb({"check", dir_.File("cond.ntx"), "--table", dir_.File("cust.dbf")});
  }

  TestDir dir_;
  std::vector<int32_t> kept_;
  std::vector<int32_t> excluded_;
};

TEST_F(ConditionTest, InfoShowsTheCondition) {
  ToolResult info = RunClipdb({"info", dir_.File("cond.ntx")});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  // The line breaks in the text pin the layout: the condition stands on the line directly after
  // the expression.
  EXPECT_NE(info.out.find("\nexpression: NAME\ncondition: ID > 1000\n"), std::string::npos)
      << info.out;
}

TEST_F(ConditionTest, RecordsTheConditionExcludesAreNoFault) {
  ToolResult check = Check();
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_NE(check.out.find(std::to_string(kept_.size()) + " entries"), std::string::npos)
      << check.out;
}

// The index is over NAME, so a new ID leaves every key correct and changes only the condition's
// answer. ID 5 makes the condition false for a record that has an entry; ID 5000 makes it true for
// one that has none.
TEST_F(ConditionTest, RecordsOnTheWrongSideOfTheConditionAreFaults) {
  RewriteId(kept_[0], "     5");        // now excluded, but still in the index
  RewriteId(excluded_[0], "  5000");    // now wanted, but not in the index
  ToolResult check = Check();
  EXPECT_EQ(check.exitCode, 1) << check.out;
  EXPECT_NE(check.out.find("fault: record " + std::to_string(kept_[0]) +
                           ": in the index, though the index's condition does not hold for it"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("fault: record " + std::to_string(excluded_[0]) + ": key "),
            std::string::npos)
      << check.out;
}

// The records left out by SetUp still have no entries. With an unknown field check cannot tell
// whether they belong in the index, so it reports that and counts no faults.
TEST_F(ConditionTest, AConditionThatCannotBeEvaluatedLetsRecordsBeMissing) {
  WriteCondition("NOSUCHFIELD > 1");
  ToolResult check = Check();
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_NE(check.out.find("could not be evaluated"), std::string::npos) << check.out;
}

// The reference index over cust.dbf with the condition CITY = "OSLO": the other program kept
// exactly the records whose padded CITY starts with OSLO.
TEST(ReferenceConditionTest, CityOsloChecksClean) {
  const std::string fixtures = FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  TestDir dir;
  CopyFile(fixtures + "/cust.dbf", dir.File("cust.dbf"));
  CopyFile(fixtures + "/cust_oslo.ntx", dir.File("cust_oslo.ntx"));
  ToolResult check =
      RunClipdb({"check", dir.File("cust_oslo.ntx"), "--table", dir.File("cust.dbf")});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  // Compared whole: 27 entries against 300 compared records with 0 faults means the other 273 were
  // accepted as excluded.
  EXPECT_EQ(check.out,
            "summary: 27 entries, 1 tree pages, 0 free pages, 0 unused pages, depth 0, 300 records "
            "compared, 0 faults\n");
}

// A NAME index over cust.dbf that keeps the records a predicate chooses, under a condition that
// says the same in the key language.
struct ChosenCase {
  const char* condition;
  // Gets both texts at full width with their trailing blanks, 20 characters of NAME and 15 of
  // CITY.
  std::function<bool(const std::string& name, const std::string& city)> keep;
};

// A text shorter than start gives false, as compare then sees unequal lengths.
bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

using Fields = const std::string&;
// The predicates spell out the non-exact comparison, which stops at the end of the right-hand
// text. CITY='OS' therefore keeps OSLO as well, and NAME >= 'Lee' looks at three characters only,
// so "Lee, Kim" counts as equal and stays.
const ChosenCase kChosenCases[] = {
    {"LEFT(NAME,3)='Lee'", [](Fields name, Fields) { return StartsWith(name, "Lee"); }},
    {"CITY = \"OSLO\"", [](Fields, Fields city) { return StartsWith(city, "OSLO"); }},
    {"CITY='OS'", [](Fields, Fields city) { return StartsWith(city, "OS"); }},
    {"CITY <> 'OSLO'", [](Fields, Fields city) { return !StartsWith(city, "OSLO"); }},
    {"NAME = 'Lee, Kim'", [](Fields name, Fields) { return StartsWith(name, "Lee, Kim"); }},
    {"NAME >= 'Lee'", [](Fields name, Fields) { return name.compare(0, 3, "Lee") >= 0; }},
};

class ChosenRecordsTest : public ::testing::TestWithParam<ChosenCase> {
 protected:
  void SetUp() override {
    const std::string fixtures = FixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    CopyFile(fixtures + "/cust.dbf", dir_.File("cust.dbf"));
    ToolResult build = RunClipdb({"index", dir_.File("cust.dbf"), index_, "NAME"});
    ASSERT_EQ(build.exitCode, 0) << build.err;
    ASSERT_EQ(EngineStartup(255, 2), 0);
    int32_t table = -1;
    int32_t index = -1;
    ASSERT_GE(DbfOpen(&table, dir_.File("cust.dbf").c_str(), 6 | 0x100), 0);
    ASSERT_GE(NtxOpen(&index, index_.c_str(), 6), 0);
    for (int32_t n = 1; n <= 300; ++n) {
      ASSERT_GE(DbfReadRecord(table, n), 0);
      char name[21];
      char city[16];
      ASSERT_GE(DbfGetFieldText(table, 1, name, sizeof name), 0);
      ASSERT_GE(DbfGetFieldText(table, 2, city, sizeof city), 0);
      if (GetParam().keep(std::string(name, 20), std::string(city, 15))) {
        kept_.push_back(n);
        continue;
      }
      // 203: deleted, and it was the last entry in key order.
      ASSERT_GE(NtxDeleteKey(index, name, static_cast<uint32_t>(n)), 0) << n;
    }
    // One kept record leaves too, for the check that finds it missing.
    if (!kept_.empty()) {
      // Read again because the loop left record 300 as the current one. The number stays in kept_,
      // so the index now holds one entry fewer than kept_ has members.
      ASSERT_GE(DbfReadRecord(table, kept_.back()), 0);
      char name[21];
      ASSERT_GE(DbfGetFieldText(table, 1, name, sizeof name), 0);
      ASSERT_GE(NtxDeleteKey(index, name, static_cast<uint32_t>(kept_.back())), 0);
    }
    ASSERT_EQ(NtxClose(index), 0);
    ASSERT_EQ(DbfClose(table), 0);
    EngineShutdown();
    // At least one entry must be left after that removal, and the condition must exclude at least
    // one record, or the case would show nothing.
    ASSERT_GT(kept_.size(), 1u);
    ASSERT_LT(kept_.size(), 300u);
    std::string bytes = ReadFileBytes(index_);
    std::string field(kNtxConditionFieldSize, '\0');
    field.replace(0, std::strlen(GetParam().condition), GetParam().condition);
    bytes.replace(kNtxConditionOffset, kNtxConditionFieldSize, field);
    WriteFileBytes(index_, bytes);
  }

  TestDir dir_;
  // Uses dir_, so it must be declared after it: members are initialized in the order of
  // declaration.
  std::string index_ = dir_.File("chosen.ntx");
  std::vector<int32_t> kept_;
};

TEST_P(ChosenRecordsTest, OnlyTheMissingChosenRecordIsAFault) {
  ToolResult check = RunClipdb({"check", index_, "--table", dir_.File("cust.dbf")});
  EXPECT_EQ(check.exitCode, 1) << check.out;
  const std::vector<std::string> lines = Lines(check.out);
  // One fault and the summary. A further line would mean that check and the predicate disagree
  // about some record.
  ASSERT_EQ(lines.size(), 2u) << check.out;
  EXPECT_EQ(lines[0].rfind("fault: record " + std::to_string(kept_.back()) + ": key ", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("missing from the index"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(std::to_string(kept_.size() - 1) + " entries"), std::string::npos)
      << lines[1];
}

INSTANTIATE_TEST_SUITE_P(Conditions, ChosenRecordsTest, ::testing::ValuesIn(kChosenCases));

}  // namespace
