// The command-line frame: usage, missing and unexpected arguments, unknown commands and
// options.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

// Pins how clipdb answers the command line itself: help goes to standard output with exit code 0,
// and a wrong command line gives exit code 2, a message on standard error and nothing on standard
// output. The tests share no state and need no files, because the names in the wrong command
// lines, such as t.dbf, serve only as words to be counted and named.
TEST(CommandLineTest, HelpListsEveryCommandWithItsArguments) {
  ToolResult run = RunClipdb({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // Each text is looked for anywhere in the output, so order and layout are free. The neighbouring
  // literals of run join into one synopsis.
  for (const char* synopsis :
       {"clipdb info FILE", "clipdb dump TABLE.DBF [--memos]", "clipdb keys INDEX.NTX [--reverse]",
        "clipdb check INDEX.NTX [--table TABLE.DBF]",
        "clipdb index TABLE.DBF INDEX.NTX EXPRESSION [--unique] [--descending]",
        "clipdb demo [DIR]",
        "clipdb run DECLARATION.json [SCRIPT] [--driver PATH] [--settings FILE] [--stop] "
        "[--timeout SECONDS] [--timing] [--raw]",
        "clipdb declare TABLE.DBF [INDEX.NTX...]"}) {
    EXPECT_NE(run.out.find(synopsis), std::string::npos) << synopsis << "\n" << run.out;
  }
}

TEST(CommandLineTest, NoCommandPrintsUsageAsAnError) {
  ToolResult run = RunClipdb({});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("usage: clipdb COMMAND"), std::string::npos) << run.err;
}

// One wrong command line and the complaint it must draw, whether a word is missing, unexpected or
// unknown.
struct MissingCase {
  std::vector<std::string> args;
  std::string message;  // the first line of standard error
};

TEST(CommandLineTest, EachCommandNamesWhatIsMissing) {
  // What is named depends on what was already given. "index t.dbf" fills the first of three
  // arguments, so two are named, in the plural; adding i.ntx and --unique leaves only EXPRESSION,
  // as an option fills no argument's place.
  const MissingCase cases[] = {
      {{"info"}, "clipdb info: missing argument FILE"},
      {{"dump"}, "clipdb dump: missing argument TABLE.DBF"},
      {{"dump", "--memos"}, "clipdb dump: missing argument TABLE.DBF"},
      {{"keys", "--reverse"}, "clipdb keys: missing argument INDEX.NTX"},
      {{"check"}, "clipdb check: missing argument INDEX.NTX"},
      {{"check", "x.ntx", "--table"}, "clipdb check: missing argument TABLE.DBF after --table"},
      {{"index"}, "clipdb index: missing arguments TABLE.DBF INDEX.NTX EXPRESSION"},
      {{"index", "t.dbf"}, "clipdb index: missing arguments INDEX.NTX EXPRESSION"},
      {{"index", "t.dbf", "i.ntx", "--unique"}, "clipdb index: missing argument EXPRESSION"},
      {{"info", "a", "b"}, "clipdb info: unexpected argument b"},
      {{"demo", "a", "b"}, "clipdb demo: unexpected argument b"},
      {{"dump", "t.dbf", "--reverse"}, "clipdb dump: unknown option --reverse"},
      {{"keys", "i.ntx", "--reverse=yes"}, "clipdb keys: option --reverse takes no value"},
      {{"frobnicate"}, "clipdb: unknown command frobnicate (clipdb --help lists the commands)"},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.message);
    ToolResult run = RunClipdb(c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    // Only the first line is pinned, so whatever follows it may change freely.
    EXPECT_EQ(lines[0], c.message);
  }
}

TEST(CommandLineTest, CommandHelpShowsItsSynopsis) {
  ToolResult run = RunClipdb({"check", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Lines(run.out).at(0), "usage: clipdb check INDEX.NTX [--table TABLE.DBF]");
}

}  // namespace
