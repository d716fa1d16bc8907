// What info shows of a table's own bytes (field names as stored, the date of last update read
// two ways), and file names on the command line found without regard to case.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "run_support.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

class InfoNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures_ = FixturesDir();
    if (fixtures_.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  }

  // cust.dbf with its header's year byte, and the names of its first two fields, replaced.
  std::string PatchedTable(uint8_t yearByte, const std::string& firstName,
                           const std::string& secondName) {
    std::string bytes = ReadFileBytes(fixtures_ + "/cust.dbf");
    bytes[1] = static_cast<char>(yearByte);
    for (const auto& [offset, name] : {std::pair<size_t, std::string>{32, firstName},
                                       std::pair<size_t, std::string>{64, secondName}}) {
      bytes.replace(offset, 11, std::string(11, '\0'));
      bytes.replace(offset, name.size(), name);
    }
    const std::string path = dir_.File("cust.dbf");
    WriteFileBytes(path, bytes);
    return path;
  }

  std::vector<std::string> InfoLines(const std::string& path) {
    ToolResult info = RunClipdb({"info", path});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    return Lines(info.out);
  }

  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }

  std::string fixtures_;
  TestDir dir_;
};

// Another writer's lower-case name and a double-byte name (bytes above 0x7F) show as stored;
// the table still finds them by the upper-cased name.
TEST_F(InfoNamesTest, FieldNamesShowAsStored) {
  const std::string big5 = "n\xA6W\xBA\xD9";
  const std::string path = PatchedTable(126, "id", big5);
  const std::vector<std::string> lines = InfoLines(path);
  EXPECT_TRUE(Has(lines, "field: id N 6 0")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "field: " + big5 + " C 20 0")) << ::testing::PrintToString(lines);
  ToolResult build = RunClipdb({"index", path, dir_.File("id.ntx"), "STRZERO(ID,7)"});
  EXPECT_EQ(build.exitCode, 0) << build.out << build.err;
}

// The year byte counts from 1900 in the "last update" line; the second line reads a byte below
// 80 as a year of this century, as writers that store two digits mean it.
TEST_F(InfoNamesTest, LastUpdateIsShownBothWays) {
  const std::string head = "last update: ";
  const std::string wide = "last update (years below 80 as 20xx): ";
  const struct {
    uint8_t yearByte;
    const char* stored;
    const char* read20xx;
  } cases[] = {
      {24, "1924", "2024"}, {0, "1900", "2000"},  {79, "1979", "2079"},
      {80, "1980", "1980"}, {99, "1999", "1999"}, {126, "2026", "2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yearByte);
    const std::vector<std::string> lines = InfoLines(PatchedTable(c.yearByte, "ID", "NAME"));
    ASSERT_GE(lines.size(), 4u);
    // The fixture was last updated on 22 December.
    EXPECT_EQ(lines[2], head + c.stored + "1222");
    EXPECT_EQ(lines[3], wide + c.read20xx + "1222");
  }
}

// Files named on disk in upper case, as DOS programs leave them, are found under the names a
// user types, by every command; a file that exists in no case is still reported as not found.
TEST_F(InfoNamesTest, CommandsFindFileNamesWithoutRegardToCase) {
  CopyFile(fixtures_ + "/cust.dbf", dir_.File("CUST.DBF"));
  CopyFile(fixtures_ + "/cust.dbt", dir_.File("CUST.DBT"));
  CopyFile(fixtures_ + "/cust_name.ntx", dir_.File("CUST_NAME.NTX"));
  const std::string table = dir_.File("cust.dbf");
  const std::string index = dir_.File("Cust_Name.ntx");
  const std::vector<std::vector<std::string>> commands = {
      {"info", table},
      {"dump", dir_.File("Cust.Dbf"), "--memos"},
      {"keys", index},
      {"check", index, "--table", table},
      {"declare", table, index},
      {"index", table, dir_.File("new.ntx"), "PADR(NAME,20)"},
      {"keys", dir_.File("NEW.NTX")},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    ToolResult run = RunClipdb(args);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  ToolResult missing = RunClipdb({"info", dir_.File("nothere.dbf")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("nothere.dbf: file not found"), std::string::npos) << missing.err;
}

// run finds its declaration and its script.
TEST_F(InfoNamesTest, RunFindsItsFilesWithoutRegardToCase) {
  WriteFileBytes(dir_.File("DECL.JSON"), kCustomerDeclaration);
  WriteFileBytes(dir_.File("SCRIPT.TXT"), "CREATE\n");
  ToolResult run = RunClipdb({"run", "decl.json", "Script.txt"}, dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "CREATE -> 0\n");
}

}  // namespace
