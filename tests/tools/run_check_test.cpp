// clipdb run's CHECK line of one index: clipdb check --table in a process of its own, its
// faults split into damage of the tree and drift between the table and the index.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "run_support.h"
#include "tools/run_check.h"

namespace {

// Writes bytes over a file at an offset.
void Patch(const std::string& path, size_t offset, const std::string& bytes) {
  std::string content = ReadFileBytes(path);
  ASSERT_LE(offset + bytes.size(), content.size());
  content.replace(offset, bytes.size(), bytes);
  WriteFileBytes(path, content);
}

TEST(RunCheckTest, CountsEntriesFaultsAndDrift) {
  TestDir dir;
  ASSERT_EQ(RunClipdb({"demo", dir.File("set")}).exitCode, 0);
  const std::string table = dir.File("set/customer.dbf");
  const std::string index = dir.File("set/cust_id.ntx");
  EXPECT_EQ(CheckIndexLine(CLIPDB_PATH, "BYID", table, index),
            "CHECK BYID: 9 entries, 0 faults, 0 drift");

  // Record 1 gives another key than the index holds for it (header 225 bytes, the deletion
  // flag, then ID N(6)).
  Patch(table, 225 + 1, "   999");
  EXPECT_EQ(CheckIndexLine(CLIPDB_PATH, "BYID", table, index),
            "CHECK BYID: 9 entries, 0 faults, 1 drift");

  // A root page whose item count is beyond the maximum is damage of the tree.
  Patch(index, 1024, std::string("\xFF\x7F", 2));
  const std::string damaged = CheckIndexLine(CLIPDB_PATH, "BYID", table, index);
  EXPECT_TRUE(std::regex_match(
      damaged, std::regex("CHECK BYID: [0-9]+ entries, [1-9][0-9]* faults, [0-9]+ drift")))
      << damaged;

  EXPECT_EQ(CheckIndexLine(CLIPDB_PATH, "BYID", table, dir.File("set/none.ntx")).rfind(
                "CHECK BYID: failed: " + dir.File("set/none.ntx") + ": ", 0),
            0u);
}

}  // namespace
