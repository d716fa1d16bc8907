// clipdb run over the reference set another Clipper-compatible program wrote: self-checking
// scripts (each `=>` states the answer) walk the table in record order and each index in key
// order, both ways, and state every record number the walk must reach, the ends included.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "expected_form.h"
#include "file_helpers.h"
#include "run_support.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// Turns the expected contents of a reference set into scripts that check themselves, and runs them
// on a copy of the files. SetUp loads the expectations, collects the record count and the deleted
// records, and lets the tool derive the declaration from the files. The tests then build their
// scripts with Walk and Live, write script and declaration to the work directory and start the
// runner. A wrong record number shows up as a mismatch and a failing exit code.
class RunReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixtures = FixturesDir();
    // Without the reference files the tests are skipped, not failed; the skip also leaves SetUp at
    // once, so nothing below runs on empty data.
    if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    std::string error;
    ASSERT_TRUE(LoadExpectedFixtures(fixtures, &expected_, &error)) << error;
    CopyAllFiles(fixtures, dir_.path());
    // A record line starts with a word, the record number and a flag, where "*" means deleted. The
    // largest number seen becomes the count.
    for (const std::string& record : expected_.tables.at("cust.dbf").records) {
      std::istringstream words(record);
      std::string rec, flag;
      int n = 0;
      words >> rec >> n >> flag;
      count_ = std::max(count_, n);
      if (flag == "*") deleted_.insert(n);
    }
    // The order of the index files here fixes the key numbers, which the first test compares with
    // the answers of KEYINUSE.
    ToolResult declared = RunClipdb({"declare", "cust.dbf", "cust_name.ntx", "cust_id.ntx",
                                     "cust_born.ntx", "cust_amt.ntx", "cust_nc.ntx"},
                                    dir_.path());
    ASSERT_EQ(declared.exitCode, 0) << declared.err;
    declaration_ = declared.out;
  }

  // The script lines of a walk that must deliver `records` in this order and then end.
  static std::string Walk(const std::string& step, const std::vector<int>& records) {
    // For NEXT and the records 3 and 5 this gives NEXT => 0, POINTERf => 0 = 3, NEXT => 0,
    // POINTERf => 0 = 5 and a last NEXT => 33. An empty list leaves only that last step, which
    // must report the end.
    std::string script;
    for (int n : records)
      script += step + " => 0\nPOINTERf => 0 = " + std::to_string(n) + "\n";
    script += step + " => 33\n";
    return script;
  }

  // Drops the deleted records and keeps the given order, so it serves record order and key order
  // alike.
  std::vector<int> Live(const std::vector<int>& records) const {
    std::vector<int> live;
    for (int n : records)
      if (!deleted_.count(n)) live.push_back(n);
    return live;
  }

  TestDir dir_;
  ExpectedFixtures expected_;
  std::set<int> deleted_;
  int count_ = 0;
  std::string declaration_;
};

TEST_F(RunReadsTest, RecordOrderAndEveryKeyOrderBothWays) {
  std::vector<int> all;
  for (int n = 1; n <= count_; ++n) all.push_back(n);
  std::vector<int> live = Live(all), reversed(live.rbegin(), live.rend());
  std::string script = "OPEN 0x42 => 0\nSETf\n" + Walk("NEXT", live) + "EOF => 0 = 1\n" +
                       "SETf\n" + Walk("PREVIOUS", reversed) + "BOF => 0 = 1\n";
  // Labels and files run in parallel and in the order passed to declare, so entry i must answer
  // KEYINUSE with i + 1.
  const char* labels[] = {"CUST_NAME", "CUST_ID", "CUST_BORN", "CUST_AMT", "CUST_NC"};
  const char* files[] = {"cust_name.ntx", "cust_id.ntx", "cust_born.ntx", "cust_amt.ntx",
                         "cust_nc.ntx"};
  for (int i = 0; i < 5; ++i) {
    const std::vector<uint32_t>& order = expected_.indexes.at(files[i]).recnos;
    std::vector<int> keyed = Live(std::vector<int>(order.begin(), order.end()));
    std::vector<int> back(keyed.rbegin(), keyed.rend());
    // The second SETk sets the position anew. Without it, PREVIOUS would go on from where the
    // forward walk ended and not start as a walk of its own.
    script += std::string("SETk ") + labels[i] + "\nKEYINUSE => 0 = " + std::to_string(i + 1) +
              "\n" + Walk("NEXT", keyed) + "SETk " + labels[i] + "\n" + Walk("PREVIOUS", back);
  }
  script += "CLOSE => 0\n";
  WriteFileBytes(dir_.File("decl.json"), declaration_);
  WriteFileBytes(dir_.File("script.txt"), script);
  ToolResult run = RunClipdb({"run", "decl.json", "script.txt"}, dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // On failure, shows up to 200 characters from the first mismatch on, as the full output of all
  // the walks is long.
  EXPECT_EQ(run.out.find("MISMATCH"), std::string::npos)
      << run.out.substr(run.out.find("MISMATCH") == std::string::npos ? 0 : run.out.find("MISMATCH"), 200);
}

TEST_F(RunReadsTest, SkipPositionsAndTheEnds) {
  std::vector<int> all;
  for (int n = 1; n <= count_; ++n) all.push_back(n);
  // The script needs at least 21 live records: NEXT stands on live[0], SKIP 20 leads to live[20],
  // SKIP -7 back to live[13] and NEXT to live[14]. The position 4294967338 is 2^32 + 42, so it
  // must give 35 and not wrap round to record 42, which exists. From 100000, beyond the last
  // record, PREVIOUS must land on the last live one.
  const std::vector<int> live = Live(all);
  // SKIP counts live records; POINTERf answers where it went; GET of a deleted record is 35.
  std::string script = "OPEN 0x42 => 0\nSETf\nNEXT => 0\nPOINTERf => 0 = " +
                       std::to_string(live[0]) + "\nSKIP 20 => 0\nPOINTERf => 0 = " +
                       std::to_string(live[20]) + "\nSKIP -7 => 0\nPOINTERf => 0 = " +
                       std::to_string(live[13]) + "\nNEXT => 0\nPOINTERf => 0 = " +
                       std::to_string(live[14]) + "\nGETfl 1 => 35\nGETfl 0 => 35\n" +
                       "REGETf \"4294967338\" => 35\nREGETf \"42\" => 0\nPOSITIONf => 0 = \"42\"\n" +
                       "RESETf \"42\"\nPREVIOUS => 0\nPOINTERf => 0 = 42\n" +
                       "SETfl 100000\nPREVIOUS => 0\nPOINTERf => 0 = " +
                       std::to_string(live.back()) + "\nNEXT => 33\nPREVIOUS => 0\n" +
                       "RECORDSf => 0 = " + std::to_string(count_) + "\nRECORDSGT 299 => 0 = 1\n" +
                       "RECORDSGT 300 => 0 = 0\nCLOSE => 0\n";
  WriteFileBytes(dir_.File("decl.json"), declaration_);
  WriteFileBytes(dir_.File("script.txt"), script);
  ToolResult run = RunClipdb({"run", "decl.json", "script.txt"}, dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
}

}  // namespace
