// Each command's --help (its synopsis first, then every argument and option with a line of
// its own), clipdb --version, and what --progress and --quiet do to the streams.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// Runs the built clipdb through RunClipdb and holds its exit code, standard output and standard
// error against literal texts. The help test loops over a table with one row for each command it
// covers, comparing the synopsis whole and looking for each item at the start of some line. Tests
// that need reference files skip when FixturesDir gives an empty string, and otherwise work on
// copies in a TestDir. The progress test runs one command with different options and compares the
// runs with each other.
struct HelpCase {
  std::string command;
  std::string synopsis;
  std::vector<std::string> items;  // arguments and options the help describes
};

TEST(CommandHelpTest, EveryCommandDescribesItsArgumentsAndOptions) {
  // The synopsis is compared whole, so an option added to a command's usage line must be added to
  // its row here too.
  const HelpCase cases[] = {
      {"info", "usage: clipdb info FILE", {"FILE"}},
      {"dump", "usage: clipdb dump TABLE.DBF [--memos] [--encoding CP]",
       {"TABLE.DBF", "--memos", "--encoding CP"}},
      {"keys", "usage: clipdb keys INDEX.NTX [--reverse] [--encoding CP]",
       {"INDEX.NTX", "--reverse", "--encoding CP"}},
      {"check", "usage: clipdb check INDEX.NTX [--table TABLE.DBF]",
       {"INDEX.NTX", "--table TABLE.DBF", "--progress", "--quiet"}},
      {"index", "usage: clipdb index TABLE.DBF INDEX.NTX EXPRESSION [--unique] [--descending]",
       {"EXPRESSION", "--unique", "--descending"}},
      {"export",
       "usage: clipdb export TABLE.DBF [--format csv|json|jsonl] [--memos] [--encoding CP] "
       "[--deleted skip|include|only]",
       {"TABLE.DBF", "--format csv|json|jsonl", "--memos", "--encoding CP",
        "--deleted skip|include|only", "--progress", "--quiet"}},
      {"run",
       "usage: clipdb run DECLARATION.json [SCRIPT] [--driver PATH] [--settings FILE] [--stop] "
       "[--timeout SECONDS] [--timing] [--raw]",
       {"DECLARATION.json", "SCRIPT", "--driver PATH", "--timeout SECONDS"}},
      {"declare", "usage: clipdb declare TABLE.DBF [INDEX.NTX...]", {"TABLE.DBF", "INDEX.NTX"}},
      {"demo", "usage: clipdb demo [DIR]", {"DIR"}},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.command);
    ToolResult run = RunClipdb({c.command, "--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    // Fatal, because lines[0] is read next.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.synopsis);
    for (const std::string& item : c.items) {
      bool described = false;
      // rfind with position 0 can match only at the start, so this is a prefix test. The item
      // "DIR" needs a line that begins with two blanks, DIR and a blank; the closing blank keeps
      // "--memos" from matching a longer option name.
      for (const std::string& line : lines) described |= line.rfind("  " + item + " ", 0) == 0;
      EXPECT_TRUE(described) << item << "\n" << run.out;
    }
  }
}

TEST(CommandHelpTest, VersionIsOneLine) {
  ToolResult run = RunClipdb({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // regex_match must cover the whole output, so a second line or a missing newline fails.
  EXPECT_TRUE(std::regex_match(run.out, std::regex("clipdb [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << run.out;
}

TEST(CommandHelpTest, OptionsAfterTheEndMarkAreArguments) {
  // After "--" the word --memos is taken as the table's name. The error is therefore about a file
  // that does not exist, not about a missing argument.
  ToolResult run = RunClipdb({"dump", "--", "--memos"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "clipdb: --memos: file not found (engine error -205)\n");
}

// A word with one leading '-' is an argument (a key expression, say), as before CLI11.
TEST(CommandHelpTest, WordsWithOneDashAreArguments) {
  const std::string fixtures = FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  TestDir dir;
  CopyAllFiles(fixtures, dir.path());
  ToolResult run = RunClipdb({"index", dir.File("cust.dbf"), dir.File("neg.ntx"), "-ID"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The output must begin with this text, which repeats -ID as the expression it was given. at(0)
  // throws on empty output, which the test framework reports as a failure.
  EXPECT_EQ(Lines(run.out).at(0).find("built " + dir.File("neg.ntx") + ": -ID, key N"), 0u)
      << run.out;
  run = RunClipdb({"dump", "-x"});
  EXPECT_EQ(run.err, "clipdb: -x: file not found (engine error -205)\n");
}

TEST(ProgressTest, ProgressGoesToStandardErrorOnlyAndQuietSilencesIt) {
  const std::string fixtures = FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  TestDir dir;
  CopyAllFiles(fixtures, dir.path());
  const std::string table = dir.File("cust.dbf");
  // Standard error is no terminal here: only --progress shows the bar.
  ToolResult plain = RunClipdb({"export", table});
  ToolResult forced = RunClipdb({"export", table, "--progress"});
  ToolResult quiet = RunClipdb({"export", table, "--progress", "--quiet"});
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(quiet.err, "");
  // The bar must leave standard output untouched, so an export sent to a file has the same bytes
  // with or without it.
  EXPECT_EQ(forced.out, plain.out);
  EXPECT_EQ(quiet.out, plain.out);
  // Only fragments are looked for, since speed and time left differ from run to run; 300 is the
  // number of records in cust.dbf.
  EXPECT_NE(forced.err.find("] 100%  300/300"), std::string::npos) << forced.err;
  EXPECT_NE(forced.err.find("/s"), std::string::npos) << forced.err;
  EXPECT_NE(forced.err.find(" left"), std::string::npos) << forced.err;

  ToolResult check = RunClipdb({"check", dir.File("cust_id.ntx"), "--table", table});
  ToolResult checkForced =
      RunClipdb({"check", dir.File("cust_id.ntx"), "--table", table, "--progress"});
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(checkForced.out, check.out);
  EXPECT_NE(checkForced.err.find("] 100%  300/300"), std::string::npos) << checkForced.err;
}

}  // namespace
