// clipdb index and check --table over keys on STRZERO, PADR, PADL, PADC, YEAR, MONTH and DAY,
// built over the reference table: each index's keys are those the same record values give
// through functions the key language had before (or through the record's own values).

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "run_support.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

class KeyFunctionsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures_ = FixturesDir();
    if (fixtures_.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    for (const char* file : {"cust.dbf", "cust.dbt"}) {
      CopyFile(fixtures_ + "/" + file, dir_.File(file));
    }
  }

  // Builds an index over the expression, checks it against the table and answers its keys.
  std::string BuiltKeys(const std::string& expression, const std::string& name) {
    ToolResult build = RunClipdb({"index", dir_.File("cust.dbf"), dir_.File(name), expression});
    EXPECT_EQ(build.exitCode, 0) << expression << "\n" << build.out << build.err;
    ToolResult check = RunClipdb({"check", dir_.File(name), "--table", dir_.File("cust.dbf")});
    EXPECT_EQ(check.exitCode, 0) << expression << "\n" << check.out << check.err;
    ToolResult keys = RunClipdb({"keys", dir_.File(name)});
    EXPECT_EQ(keys.exitCode, 0) << keys.err;
    return keys.out;
  }

  std::string fixtures_;
  TestDir dir_;
};

// PADR to the field's own width gives the field's keys; YEAR, MONTH and DAY put together give
// DTOS's keys, a blank date "   00000" (STR of 0 in 4, then two zeros twice) where DTOS has 8
// blanks, which sorts first as the blanks do.
TEST_F(KeyFunctionsCommandTest, GiveTheKeysOfTheFunctionsTheyStandFor) {
  EXPECT_EQ(BuiltKeys("PADR(NAME,20)", "padr.ntx"), BuiltKeys("NAME", "name.ntx"));
  std::string dtos = BuiltKeys("DTOS(BORN)", "dtos.ntx");
  for (size_t at = dtos.find("\t        \n"); at != std::string::npos;
       at = dtos.find("\t        \n", at + 1)) {
    dtos.replace(at + 1, 8, "   00000");
  }
  EXPECT_EQ(BuiltKeys("STR(YEAR(BORN),4)+STRZERO(MONTH(BORN),2)+STRZERO(DAY(BORN),2)", "ymd.ntx"),
            dtos);
}

// STRZERO's keys against each record's ID as dump shows it: zeros in front, a minus sign first.
TEST_F(KeyFunctionsCommandTest, StrzeroKeysFollowEachRecordsNumber) {
  ToolResult dump = RunClipdb({"dump", dir_.File("cust.dbf")});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  std::map<std::string, std::string> expected;  // record number -> key
  for (const std::string& line : Lines(dump.out)) {
    const std::vector<std::string> fields = TabFields(line);
    ASSERT_GE(fields.size(), 3u) << line;
    const long id = std::stol(fields[2]);
    char key[32];
    if (id < 0) {
      std::snprintf(key, sizeof key, "-%06ld", -id);
    } else {
      std::snprintf(key, sizeof key, "%07ld", id);
    }
    expected[fields[0]] = key;
  }
  std::map<std::string, std::string> built;
  std::string previous;
  for (const std::string& line : Lines(BuiltKeys("STRZERO(ID,7)", "strzero.ntx"))) {
    const std::vector<std::string> fields = TabFields(line);
    ASSERT_EQ(fields.size(), 2u) << line;
    EXPECT_LE(previous, fields[1]);
    previous = fields[1];
    built[fields[0]] = fields[1];
  }
  EXPECT_EQ(built, expected);
}

TEST_F(KeyFunctionsCommandTest, PaddedKeysTakeTheirWidth) {
  for (const char* expression : {"PADL(TRIM(NAME),24,'.')", "PADC(TRIM(CITY),17,'*')"}) {
    SCOPED_TRACE(expression);
    ToolResult build =
        RunClipdb({"index", dir_.File("cust.dbf"), dir_.File("pad.ntx"), expression});
    ASSERT_EQ(build.exitCode, 0) << build.out << build.err;
    EXPECT_NE(build.out.find(std::string(expression[3] == 'L' ? "key C 24" : "key C 17")),
              std::string::npos)
        << build.out;
    ToolResult check = RunClipdb({"check", dir_.File("pad.ntx"), "--table", dir_.File("cust.dbf")});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }
}

// The driver accepts keys on the new functions: CREATE makes their indexes with the key sizes
// the functions give (22; 4 + 3 + 7), which check --table finds sound against the new table.
TEST(KeyFunctionsDriverTest, CreateMakesTheirIndexes) {
  TestDir dir;
  const std::string declaration = R"json({
  "file": "cust",
  "create": true,
  "fields": [
    {"label": "ID", "type": "double", "name": "ID=N(6)"},
    {"label": "NAME", "type": "string", "size": 20},
    {"label": "BORN", "type": "date"}
  ],
  "keys": [
    {"label": "BYPAD", "name": "CUSTPAD=C[PADL(TRIM(NAME),22,'*')]", "components": ["NAME"], "dup": true},
    {"label": "BYYMD", "name": "CUSTYMD=C[STRZERO(YEAR(BORN),4)+STR(MONTH(BORN))+STRZERO(ID,7)]", "components": ["BORN", "ID"], "dup": true}
  ]
})json";
  ToolResult run = RunScript(dir, declaration, "CREATE\nOPEN 0x42\nCLOSE\n");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "CREATE -> 0\nOPEN 0x42 -> 0\nCLOSE -> 0\n");
  for (const auto& [index, size] : {std::pair<const char*, const char*>{"CUSTPAD.NTX", "22"},
                                    std::pair<const char*, const char*>{"CUSTYMD.NTX", "14"}}) {
    SCOPED_TRACE(index);
    ToolResult info = RunClipdb({"info", dir.File(index)});
    EXPECT_NE(info.out.find("\nkey size: " + std::string(size) + "\n"), std::string::npos)
        << info.out;
    ToolResult check = RunClipdb({"check", dir.File(index), "--table", dir.File("cust.DBF")});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }
}

}  // namespace
