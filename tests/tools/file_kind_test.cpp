// info chooses a file's kind by its content where that is unambiguous and by its extension
// otherwise: a memo file whose next free block is 3, 6 or 7 starts with the bytes a table or an
// index starts with, yet reads as a memo file.

#include <gtest/gtest.h>

#include <string>

#include "file_helpers.h"
#include "memo/dbt.h"
#include "table/engine_state.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// A memo file holding `memos` small memos: its next free block is memos + 1.
void MakeMemoFile(const std::string& path, int memos) {
  ASSERT_EQ(EngineStartup(255, 2), 0);
  ASSERT_EQ(DbtCreate(path.c_str()), 0);
  int32_t memo = -1;
  ASSERT_GE(DbtOpen(&memo, path.c_str(), 6), 0);
  for (int i = 0; i < memos; ++i) {
    int32_t block = 0;
    ASSERT_EQ(DbtWrite(memo, &block, "a short memo", 0), 0);
  }
  ASSERT_EQ(DbtClose(memo), 0);
  EngineShutdown();
}

struct KindCase {
  const char* source;  // a reference file, or "memo:N" for a memo file with next free block N
  const char* name;    // the name it gets
  const char* kind;    // what info reports
};

TEST(FileKindTest, ContentFirstThenExtension) {
  const std::string fixtures = FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  const KindCase cases[] = {
      {"cust.dbf", "table", "DBF"},        {"cust.dbf", "table.ntx", "DBF"},
      {"cust_name.ntx", "index", "NTX"},   {"cust_name.ntx", "index.dbf", "NTX"},
      {"cust.dbt", "memo", "DBT"},         {"cust.dbt", "memo.ntx", "DBT"},
      {"memo:1", "new", "DBT"},            {"memo:3", "three.dbt", "DBT"},
      {"memo:3", "three", "DBT"},          {"memo:6", "six.dbt", "DBT"},
      {"memo:7", "seven.DBT", "DBT"},      {"memo:7", "seven", "DBT"},
      {"empty.ntx", "EMPTY.NTX", "NTX"},   {"one.dbt", "ONE.Dbt", "DBT"},
  };
  TestDir dir;
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = c.source;
    std::string path = dir.File(c.name);
    if (source.rfind("memo:", 0) == 0) {
      MakeMemoFile(path, std::stoi(source.substr(5)) - 1);
    } else {
      CopyFile(fixtures + "/" + source, path);
    }
    ToolResult info = RunClipdb({"info", path});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(Lines(info.out).at(0), std::string("kind: ") + c.kind);
    if (source.rfind("memo:", 0) == 0) {
      EXPECT_NE(info.out.find("next free block: " + source.substr(5) + "\n"), std::string::npos)
          << info.out;
    }
  }
}

}  // namespace
