// clipdb declare: the declaration that opens an existing table with its indexes, which
// `clipdb run` then reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "run_support.h"

namespace {

using nlohmann::json;

// Takes a small set made by clipdb demo, runs clipdb declare on it and compares the parsed JSON
// with the expected values. The commands run with the TestDir as their working directory, so
// relative names go in and relative names are expected back. The first test then hands the printed
// text unchanged to clipdb run; the others expect a refusal with exit code 2 and nothing on
// standard output.
TEST(DeclareTest, DeclaresEveryColumnIndexAndMemoOfASet) {
  TestDir dir;
  ASSERT_EQ(RunClipdb({"demo", dir.File("set")}).exitCode, 0);
  std::filesystem::create_directory(dir.File("other"));
  ToolResult built = RunClipdb({"index", "set/customer.dbf", "other/uniq.ntx",
                                "UPPER(CITY) + NAME", "--unique", "--descending"},
                               dir.path());
  ASSERT_EQ(built.exitCode, 0) << built.err;

  ToolResult run = RunClipdb({"declare", "set/customer.dbf", "set/cust_id.ntx",
                              "other/uniq.ntx"},
                             dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  json declaration = json::parse(run.out);
  EXPECT_EQ(declaration["file"], "set/customer.dbf");
  // Parsed values are compared, so spacing and the order of members within an object do not
  // matter, but the order of the columns does.
  EXPECT_EQ(declaration["fields"],
            json::parse(R"json([
              {"label": "ID", "type": "double", "name": "ID=N(6)"},
              {"label": "NAME", "type": "string", "size": 20},
              {"label": "CITY", "type": "string", "size": 15},
              {"label": "BORN", "type": "date"},
              {"label": "AMOUNT", "type": "double", "name": "AMOUNT=N(10,2)"},
              {"label": "NOTES", "type": "long"}])json"));
  // An index beside the table is named without its directory, while other/uniq.ntx keeps its path.
  // The blanks around the plus sign are gone, and --descending shows as a minus before each
  // component.
  EXPECT_EQ(declaration["keys"],
            json::parse(R"json([
              {"label": "CUST_ID", "name": "cust_id.ntx=[ID]", "components": ["ID"], "dup": true},
              {"label": "UNIQ", "name": "other/uniq.ntx=[UPPER(CITY)+NAME]",
               "components": ["-CITY", "-NAME"], "dup": true}])json"));
  EXPECT_EQ(declaration["memos"],
            json::parse(R"json([{"label": "NOTES", "name": "NOTES", "size": 65535}])json"));

  // The declaration is one that `run` reads.
  WriteFileBytes(dir.File("decl.json"), run.out);
  // UNIQ is a label taken from the declaration, so the script works only if run has read the keys.
  WriteFileBytes(dir.File("script.txt"), "SETk UNIQ\nNAME\n");
  ToolResult used = RunClipdb({"run", "decl.json", "script.txt"}, dir.path());
  EXPECT_EQ(used.exitCode, 0) << used.err;
  EXPECT_EQ(used.out, "SETk UNIQ -> 37\nNAME -> 0 = \"set/customer.dbf\"\n");
}

TEST(DeclareTest, ANameThatIsNotUtf8IsRefusedWithoutACrash) {
  TestDir dir;
  ASSERT_EQ(RunClipdb({"demo", dir.File("set")}).exitCode, 0);
  // The byte E9 followed by a dot is not valid UTF-8. The dot also ends the escape, which would
  // take in any hex digit after it.
  const std::string name = "set/cust\xE9.dbf";  // a Latin-1 name, as DOS programs leave them
  std::filesystem::rename(dir.File("set/customer.dbf"), dir.File(name));
  ToolResult run = RunClipdb({"declare", name}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "clipdb: " + name + ": a name that is not UTF-8 text cannot be written in a "
                     "declaration (JSON holds only UTF-8 texts)\n");
}

TEST(DeclareTest, AFileThatIsNoTableIsRefused) {
  TestDir dir;
  // The name looks like a table's, so only the content can lead to the refusal.
  WriteFileBytes(dir.File("not.dbf"), "plain text, no table");
  ToolResult run = RunClipdb({"declare", "not.dbf"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("clipdb: not.dbf: ", 0), 0u) << run.err;
}

}  // namespace
