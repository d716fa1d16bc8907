// A set made by CREATE through `clipdb run`, read back with `clipdb info`: the columns, types,
// lengths and decimals the declaration derives, the index headers with their expressions and
// key sizes, and an empty memo file. The declaration is tests/scripts/customer.json (every host
// type, a group, an OVER field, a key over an expression, a descending numeric key, a dynamic
// INDEX that makes no file, a memo).
#include <gtest/gtest.h>

#include <string>

#include "run_support.h"

namespace {

std::string Info(const TestDir& dir, const std::string& file) {
  ToolResult info = RunClipdb({"info", file}, dir.path());
  EXPECT_EQ(info.exitCode, 0) << info.err;
  return info.out;
}

TEST(RunCreateInfoTest, InfoShowsWhatTheDeclarationDerives) {
  TestDir dir;
  CopyFile(std::string(Q71_SCRIPTS_DIR) + "/customer.json", dir.File("customer.json"));
  WriteFileBytes(dir.File("create.run"), "TODAY 20240229\nCREATE => 0\nFILES *.NTX\nFILES cust.*\n");
  ToolResult run = RunClipdb({"run", "customer.json", "create.run"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "CREATE -> 0\nFILE BYID.NTX 2048\nFILE CUSTNAME.NTX 2048\nFILE cust.DBF 258\n"
            "FILE cust.DBT 513\n")
      << "no file for the dynamic INDEX";
  EXPECT_EQ(Info(dir, "cust.DBF"),
            "kind: DBF\nversion: 0x83\nlast update: 20240229\n"
            "last update (years below 80 as 20xx): 20240229\nrecords: 0\nheader length: 257\n"
            "record length: 84\ncode page: 0x00 (none)\nfield: ID N 6 0\nfield: NAME C 20 0\n"
            "field: BORN D 8 0\n"
            "field: PAID L 1 0\nfield: CODE N 8 0\nfield: NOTES M 10 0\nfield: STREET C 30 0\n");
  const std::string byName = Info(dir, "CUSTNAME.NTX");
  EXPECT_NE(byName.find("key size: 20\n"), std::string::npos) << byName;
  EXPECT_NE(byName.find("unique: 0\n"), std::string::npos) << byName;
  EXPECT_NE(byName.find("expression: UPPER(NAME)\n"), std::string::npos) << byName;
  const std::string byId = Info(dir, "BYID.NTX");
  EXPECT_NE(byId.find("key size: 6\n"), std::string::npos) << byId;
  EXPECT_NE(byId.find("unique: 1\n"), std::string::npos) << byId;
  EXPECT_NE(byId.find("expression: DESCEND(ID)\n"), std::string::npos) << byId;
  EXPECT_EQ(Info(dir, "cust.DBT"), "kind: DBT\nnext free block: 1\nfile size: 513\n");
}

}  // namespace
