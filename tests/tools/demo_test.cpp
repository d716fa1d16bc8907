// clipdb demo: the sample data set it makes is sound and is shown by the tool's commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_dir.h"
#include "tool_runner.h"

namespace {

int CountLinesWith(const std::string& text, const std::string& part) {
  int count = 0;
  for (const std::string& line : Lines(text)) count += line.find(part) != std::string::npos;
  return count;
}

TEST(DemoTest, MakesAndShowsASoundSampleDataSet) {
  TestDir dir;
  std::string target = dir.File("sample");  // made by the demo
  ToolResult demo = RunClipdb({"demo", target});
  ASSERT_EQ(demo.exitCode, 0) << demo.out << demo.err;
  EXPECT_EQ(demo.err, "");
  for (const char* file : {"customer.dbf", "customer.dbt", "cust_name.ntx", "cust_id.ntx"}) {
    EXPECT_TRUE(std::filesystem::exists(target + "/" + file)) << file;
  }
  for (const char* part : {"$ clipdb info", "$ clipdb dump", "$ clipdb keys", "$ clipdb check"}) {
    EXPECT_GE(CountLinesWith(demo.out, part), 1) << part;
  }
  EXPECT_EQ(CountLinesWith(demo.out, "summary: "), 2);
  EXPECT_EQ(CountLinesWith(demo.out, " 0 faults"), 2);

  // The files stand on their own.
  ToolResult dump = RunClipdb({"dump", target + "/customer.dbf", "--memos"});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  std::vector<std::string> records = Lines(dump.out);
  int deleted = 0;
  for (const std::string& record : records) deleted += TabFields(record).at(1) == "*";
  EXPECT_EQ(records.size(), 10u);
  EXPECT_EQ(deleted, 2);
  // One customer number is given twice: the unique index keeps it once.
  EXPECT_EQ(Lines(RunClipdb({"keys", target + "/cust_id.ntx"}).out).size(), 9u);
  EXPECT_EQ(Lines(RunClipdb({"keys", target + "/cust_name.ntx"}).out).size(), 10u);
  for (const char* index : {"cust_name.ntx", "cust_id.ntx"}) {
    ToolResult check =
        RunClipdb({"check", target + "/" + index, "--table", target + "/customer.dbf"});
    EXPECT_EQ(check.exitCode, 0) << check.out;
  }

  // Run again over the same directory: the files are made anew.
  ToolResult again = RunClipdb({"demo", target});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(Lines(RunClipdb({"dump", target + "/customer.dbf"}).out).size(), 10u);
}

TEST(DemoTest, WithoutADirectoryUsesANewTemporaryOne) {
  ToolResult demo = RunClipdb({"demo"});
  ASSERT_EQ(demo.exitCode, 0) << demo.err;
  std::vector<std::string> lines = Lines(demo.out);
  ASSERT_FALSE(lines.empty());
  const std::string lead = "clipdb demo: a sample data set in ";
  ASSERT_EQ(lines[0].rfind(lead, 0), 0u) << lines[0];
  std::filesystem::path made = lines[0].substr(lead.size());
  EXPECT_TRUE(std::filesystem::exists(made / "customer.dbf"));
  std::error_code ignored;
  std::filesystem::remove_all(made, ignored);
}

}  // namespace
