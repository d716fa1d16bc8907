// Files that another handle holds open: the tool still reads them. An index held elsewhere is
// walked through a private copy (a shared walk searches again at every step), which is
// removed afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "index/ntx_file.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

class HeldIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixtures = FixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    for (const char* file : {"cust.dbf", "cust.dbt", "cust_born.ntx"}) {
      CopyFile(fixtures + "/" + file, dir_.File(file));
    }
    std::filesystem::create_directory(dir_.File("tmp"));
    alone_ = Run({"keys", dir_.File("cust_born.ntx")});
    ASSERT_EQ(alone_.exitCode, 0) << alone_.err;
  }
  void TearDown() override { EngineShutdown(); }

  // The tool's temporary files go to a directory of the test, so that leftovers show.
  ToolResult Run(const std::vector<std::string>& args) {
    return RunClipdb(args, "", {"TMPDIR=" + dir_.File("tmp")});
  }
  bool TemporaryDirectoryEmpty() const {
    return std::filesystem::is_empty(dir_.File("tmp"));
  }

  TestDir dir_;
  ToolResult alone_;
};

TEST_F(HeldIndexTest, IndexHeldSharedIsWalkedAndCheckedAsUsual) {
  ASSERT_EQ(EngineStartup(255, 2), 0);
  int32_t index = -1;
  int32_t table = -1;
  ASSERT_EQ(NtxOpen(&index, dir_.File("cust_born.ntx").c_str(), 6 | 0x200 | 0x400), 0);
  ASSERT_GE(DbfOpen(&table, dir_.File("cust.dbf").c_str(), 6 | 0x200 | 0x400), 0);

  ToolResult held = Run({"keys", dir_.File("cust_born.ntx")});
  EXPECT_EQ(held.exitCode, 0) << held.err;
  EXPECT_EQ(held.out, alone_.out);
  ToolResult reverse = Run({"keys", dir_.File("cust_born.ntx"), "--reverse"});
  EXPECT_EQ(reverse.exitCode, 0) << reverse.err;
  EXPECT_EQ(Lines(reverse.out).size(), Lines(alone_.out).size());
  ToolResult check = Run({"check", dir_.File("cust_born.ntx"), "--table", dir_.File("cust.dbf")});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  ToolResult info = Run({"info", dir_.File("cust_born.ntx")});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  ToolResult dump = Run({"dump", dir_.File("cust.dbf"), "--memos"});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_TRUE(TemporaryDirectoryEmpty());
}

// A file held alone by another handle cannot be read at all: a clear message, exit 2.
TEST_F(HeldIndexTest, IndexHeldExclusivelyIsRefused) {
  ASSERT_EQ(EngineStartup(255, 2), 0);
  int32_t index = -1;
  ASSERT_EQ(NtxOpen(&index, dir_.File("cust_born.ntx").c_str(), 6), 0);
  ToolResult held = Run({"keys", dir_.File("cust_born.ntx")});
  EXPECT_EQ(held.exitCode, 2);
  EXPECT_EQ(held.out, "");
  std::vector<std::string> lines = Lines(held.err);
  ASSERT_EQ(lines.size(), 1u) << held.err;
  EXPECT_NE(lines[0].find(dir_.File("cust_born.ntx") + ": access to file denied"),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(TemporaryDirectoryEmpty());
}

}  // namespace
