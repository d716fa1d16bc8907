// The fixed date of a run (TODAY, the declaration's host.today) is the date the driver writes
// into the headers of the tables it creates; without one it writes the system's date.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "run_support.h"

namespace {

constexpr const char* kTable =
    R"json({"file": "t", "create": true, "fields": [{"label": "X", "type": "double"}]})json";
constexpr const char* kTableOn19991231 =
    R"json({"file": "t", "create": true, "fields": [{"label": "X", "type": "double"}],
            "host": {"today": "19991231"}})json";

std::string LastUpdate(const TestDir& dir) {
  ToolResult info = RunClipdb({"info", "t.DBF"}, dir.path());
  EXPECT_EQ(info.exitCode, 0) << info.err;
  const std::string key = "last update: ";
  size_t at = info.out.find(key);
  if (at == std::string::npos) return "(none)";
  return info.out.substr(at + key.size(), 8);
}

std::string SystemToday() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &utc);
  return text;
}

TEST(RunTodayTest, CreateWritesTheRunsFixedDateIntoTheHeader) {
  struct Case {
    const char* declaration;
    const char* script;
    const char* date;  // nullptr: the system's date
  } cases[] = {
      {kTable, "TODAY 20240229\nCREATE => 0\n", "20240229"},
      {kTableOn19991231, "CREATE => 0\n", "19991231"},
      {kTableOn19991231, "TODAY 20300115\nCREATE => 0\n", "20300115"},
      {kTable, "CREATE => 0\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TestDir dir;
    const std::string before = SystemToday();
    ToolResult run = RunScript(dir, c.declaration, c.script);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string written = LastUpdate(dir);
    if (c.date) {
      EXPECT_EQ(written, c.date);
    } else {
      EXPECT_TRUE(written == before || written == SystemToday()) << written;
    }
  }
}

}  // namespace
