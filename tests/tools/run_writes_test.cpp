// clipdb run writes through the shipped driver library: ADD, PUTfl and DELETE with memos, every
// index checked by the runner's CHECK (clipdb check --table in a process of its own), and the
// memos shown by clipdb dump --memos.

#include <gtest/gtest.h>

#include <string>

#include "run_support.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

TEST(RunWritesTest, AddsRewritesAndDeletesKeepTheIndexesCleanAndTheMemosShow) {
  TestDir dir;
  const char* script = R"script(CREATE
OPEN 0x42
LET BORN = 20240131
LET PAID = 1
LET NAME = "MARTIN"
LET ID = 1
MEMO NOTES = "first memo"
ADD
LET NAME = "ADAMS"
LET ID = 2
MEMO NOTES = "second"
ADD
LET ID = 1
ADD => 40
LET NAME = "BAKER"
LET ID = 3
MEMO NOTES = "second, rewritten longer"
PUTfl 2
DELETE
CHECK
CLOSE
)script";
  ToolResult run = RunScript(dir, kCustomerDeclaration, script);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("CHECK BYNAME: 2 entries, 0 faults, 0 drift\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("CHECK BYID: 2 entries, 0 faults, 0 drift\n"), std::string::npos);
  ToolResult dump = RunClipdb({"dump", "cust.DBF", "--memos"}, dir.path());
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_NE(dump.out.find("     1\tMARTIN              \t20240131\tT\t        \t         1\tfirst memo"),
            std::string::npos)
      << dump.out;
  EXPECT_NE(dump.out.find("2\t*\t     3\tBAKER"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("second, rewritten longer"), std::string::npos) << dump.out;
}

}  // namespace
