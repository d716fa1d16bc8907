// DESCEND of a date counts days truly. An index whose keys were computed with the day count
// that adds the length of the date's own month holds other keys for dates outside 31-day
// months: check --table reports exactly those records, and a rebuild gives a clean index.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "file_helpers.h"
#include "index/ntx_file.h"
#include "index/update.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// Dates and whether their month has 31 days.
struct DatedRecord {
  const char* date;
  bool longMonth;
};
const DatedRecord kDates[] = {{"20000131", true},  {"20000201", false}, {"20000229", false},
                              {"19990415", false}, {"19990501", true},  {"19991231", true}};

// The key of DESCEND(date) under the month-length day count: 5231839 minus the day number
// plus the length of the date's month.
std::string MonthLengthKey(const char* date) {
  const int year = std::stoi(std::string(date, 4));
  const int month = std::stoi(std::string(date + 4, 2));
  static const int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int length = kLengths[month - 1] + (month == 2 && leap ? 1 : 0);
  char key[16];
  std::snprintf(key, sizeof key, "%010ld", 5231839L - (DayNumber(date) + length));
  return key;
}

TEST(DescendDateTest, CheckFlagsKeysOfTheMonthLengthDayCount) {
  TestDir dir;
  const std::string table = dir.File("D.DBF");
  const std::string index = dir.File("D.NTX");
  ASSERT_EQ(EngineStartup(255, 15), 0);
  DbfFieldDefinition field{};
  std::snprintf(field.name, sizeof field.name, "%s", "BORN");
  field.type = 'D';
  field.length = 8;
  ASSERT_EQ(DbfCreate(table.c_str(), 1, &field, 6), 0);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, table.c_str(), 6), 0);
  for (const DatedRecord& r : kDates) {
    ASSERT_EQ(DbfPutFieldRaw(h, 0, r.date, 8), 0);
    int32_t record = 0;
    ASSERT_EQ(DbfWriteRecord(h, &record, kDbfAppend), 0);
  }
  ASSERT_EQ(DbfClose(h), 0);
  char expression[] = "DESCEND(BORN)";
  ASSERT_EQ(NtxCreate(index.c_str(), 'C', expression, 10, 0), 0);
  int32_t ix = -1;
  ASSERT_EQ(NtxOpen(&ix, index.c_str(), 0), 0);
  uint32_t recno = 0;
  for (const DatedRecord& r : kDates) {
    const std::string key = MonthLengthKey(r.date);
    ASSERT_EQ(NtxAddKey(ix, key.data(), static_cast<uint32_t>(key.size()), ++recno), 0);
  }
  ASSERT_EQ(NtxClose(ix), 0);
  EngineShutdown();

  ToolResult check = RunClipdb({"check", index, "--table", table});
  EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
  for (size_t i = 0; i < std::size(kDates); ++i) {
    const std::string record = "record " + std::to_string(i + 1) + ":";
    EXPECT_EQ(check.out.find(record) != std::string::npos, !kDates[i].longMonth)
        << kDates[i].date << "\n" << check.out;
  }

  ToolResult rebuild = RunClipdb({"index", table, index, "DESCEND(BORN)"});
  ASSERT_EQ(rebuild.exitCode, 0) << rebuild.err;
  check = RunClipdb({"check", index, "--table", table});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

}  // namespace
