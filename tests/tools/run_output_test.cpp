// clipdb run: the output lines of file and runner statements through the shipped driver
// library (whose handlers are not built yet: operations answer 80, a key operation on a key
// without its block 46, one that needs an open file 37), "=>" checks, --stop, --timing, --raw.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "run_support.h"

namespace {

// Runs scripts through `clipdb run` and compares the printed lines with the exact text expected.
// RunScript gets a declaration, a script and sometimes options; a driver statement prints its code
// and answer, while LET and USE print nothing. A "=>" that does not hold ends the run with exit 1,
// and --stop does the same for an unexpected code other than 0. Codes depend on what ran before:
// without an open file NEXT gives 37, and after CREATE, OPEN and ADD it gives 0.
TEST(RunOutputTest, AScriptOfTwentyStatementsShowsEachLineInItsForm) {
  TestDir dir;
  // The raw string hands backslashes to the runner untouched. Extra blanks between words vanish
  // from the output, as in OPEN and OP 0x5b, but those inside quotes stay, as do those in the text
  // of ECHO, where "=>" is plain text too.
  const char* script = R"script(CREATE
OPEN   0x42
LET NAME = "MARTIN, GEORGE"
LET ID = 10
LET BORN = 20240131
LET PAID = 1
LET CODE = "12345678"
LET NOTES = -7
LET STREET = "a\x09\\"
ADD
SETk BYNAME
NEXT
SHOW
RECORDSf
POINTERk BYID
NAME
EOF
OP 0x4a
ENTRYPOINT
OP   0x5b
PROBE
SEND "a \"q\"  b\x7F"
GETSTATE 1 $saved
RESTORESTATE $saved 0
CLOSE
STATUS
MEMO NOTES = "x"
SHOWMEMO NOTES
CHECK
ECHO done   => not a check
)script";
  ToolResult run = RunScript(dir, kCustomerDeclaration, script);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Addresses are printed as @n in place of their value, which differs between runs. ENTRYPOINT
  // and OP 0x5b both show @1 because they answer the same address.
  EXPECT_EQ(run.out,
            "CREATE -> 0\n"
            "OPEN 0x42 -> 0\n"
            "ADD -> 0\n"
            "SETk BYNAME -> 0\n"
            "NEXT -> 0\n"
            // The NEXT read the added record back: the logical as stored ('T' = 84), the empty
            // memo as block 0.
            "ID=10\tNAME=MARTIN, GEORGE      \tBORN=20240131\tPAID=84\tCODE=12345678\tNOTES=0\t"
            "STREET=a\\x09\\x5C   \n"
            "RECORDSf -> 0 = 1\n"
            "POINTERk BYID -> 0 = 1\n"
            "NAME -> 0 = \"cust.DBF\"\n"
            "EOF -> 0 = 1\n"
            "OP 0x4a -> 0\n"
            "ENTRYPOINT -> 0 = @1\n"
            "OP 0x5b -> 0 = @1\n"
            "PROBE -> 80\n"
            "SEND \"a \\\"q\\\"  b\\x7F\" -> 80 = \"\"\n"
            "GETSTATE 1 $saved -> 80 = $saved\n"
            "RESTORESTATE $saved 0 -> 80\n"
            "CLOSE -> 0\n"
            "STATUS status=0x0000 flags=0x0008 current=1 held=0 watched=0\n"
            "NOTES=x\n"
            "CHECK BYNAME: no index file yet\n"
            "CHECK BYID: no index file yet\n"
            "CHECK DYN: no index file yet\n"
            "done   => not a check\n");
}

TEST(RunOutputTest, ShowPrintsEveryFieldInItsForm) {
  TestDir dir;
  // Covers one and two dimensions, a group, a field given by type code and a field laid over
  // another. SHOW prints the member S in place of the group G, and leaves out O, whose storage is
  // that of N.
  const char* declaration = R"json({"file": "arr", "fields": [
    {"label": "N", "type": "long", "dim": 2},
    {"label": "M", "type": "byte", "dim": [2, 2]},
    {"label": "G", "type": "group", "fields": [{"label": "S", "type": "string", "size": 3}]},
    {"label": "D", "type": "double"},
    {"label": "T", "type": "date"},
    {"label": "R", "type": 10, "size": 3},
    {"label": "O", "type": "long", "over": "N"}
  ]})json";
  // Each SHOW follows another set of values: the cleared record, then values at the edges, then
  // changes to some fields that must leave the rest alone.
  ToolResult run = RunScript(dir, declaration,
                             "CLEAR\nSHOW\n"
                             "LET N[2] = -5\nLET M[2,1] = 255\nLET S = \"a\\x01\\\\b\"\n"
                             "LET D = 1e300\nLET T = 31/4/2024\nLET R = x\"00ff7f\"\nSHOW\n"
                             "LET D = -0.1\nLET T = 0\nLET O = 0x10\nLET S = x\"41\"\nSHOW\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The four bytes given for S are cut to its three, so the b is lost, while the single byte x"41"
  // is filled up with blanks. Setting O to 0x10 changes N[1] to 16 and leaves N[2] at -5. The date
  // 31/4/2024 is kept as 20240431, without a check against the length of the month.
  EXPECT_EQ(run.out,
            "N[1]=0\tN[2]=0\tM[1,1]=0\tM[1,2]=0\tM[2,1]=0\tM[2,2]=0\tS=   \tD=0\tT=00000000\t"
            "R=x\"000000\"\n"
            "N[1]=0\tN[2]=-5\tM[1,1]=0\tM[1,2]=0\tM[2,1]=255\tM[2,2]=0\tS=a\\x01\\x5C\tD=1e+300\t"
            "T=20240431\tR=x\"00FF7F\"\n"
            "N[1]=16\tN[2]=-5\tM[1,1]=0\tM[1,2]=0\tM[2,1]=255\tM[2,2]=0\tS=A  \tD=-0.1\t"
            "T=00000000\tR=x\"00FF7F\"\n");
}

TEST(RunOutputTest, UseChoosesTheFileOfTheFollowingStatements) {
  TestDir dir;
  const char* declaration = R"json({"files": [
    {"file": "a", "prefix": "PA", "fields": [{"label": "X", "type": "double"}],
     "keys": [{"label": "KA", "components": ["X"]}]},
    {"file": "b", "prefix": "PB", "fields": [{"label": "Y", "type": "string", "size": 2}],
     "keys": [{"label": "KB", "components": ["Y"]}]}]})json";
  // The first file is current until a USE, and "pb" finds the prefix PB whatever the case. Both
  // SETk give 37 since no file is open. X still shows 7 after the switch to PB and back, so each
  // file keeps its own record.
  ToolResult run = RunScript(dir, declaration,
                             "LET X = 7\nSETk KA\nUSE pb\nLET Y = \"z\"\nSETk KB\nSHOW\nUSE PA\nSHOW\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "SETk KA -> 37\nSETk KB -> 37\nY=z \nX=7\n");

  // Key labels are looked up in the current file only: KA belongs to PA, so after USE PB it is
  // unknown and the run ends with exit 2.
  run = RunScript(dir, declaration, "USE PB\nSETk KA\n");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "clipdb: script.txt:2: no key is labelled \"KA\"\n");
}

// One statement with a "=>" that cannot hold, and the line the runner must print for it.
struct MismatchCase {
  const char* statement;
  const char* mismatch;
};

TEST(RunOutputTest, AMismatchEndsTheRunWithExitOne) {
  // The cases differ in the code, the text, the number or the address, or expect an answer where
  // the statement gives none. Text is compared with its case, and a number is shown in decimal
  // however it was written: 0x10 appears as 16.
  const MismatchCase cases[] = {
      {"NEXT => 33", "MISMATCH line 2: expected 33, got 37"},
      {"NAME => 0 = \"CUST.DBF\"", "MISMATCH line 2: expected 0 = \"CUST.DBF\", got 0 = \"cust\""},
      {"EOF => 37 = 0", "MISMATCH line 2: expected 37 = 0, got 37 = 1"},
      {"OP 0x4a => 0 = 1", "MISMATCH line 2: expected 0 = 1, got 0"},
      {"ENTRYPOINT => 0 = @2", "MISMATCH line 2: expected 0 = @2, got 0 = @1"},
      {"RECORDSf => 37 = 0x10", "MISMATCH line 2: expected 37 = 16, got 37 = 0"},
      {"CLOSEHELD nothing => 0", "MISMATCH line 2: expected 0, got 5"},
  };
  for (const MismatchCase& c : cases) {
    TestDir dir;
    ToolResult run = RunScript(dir, kCustomerDeclaration,
                               std::string("ECHO first\n") + c.statement + "\nECHO after\n");
    EXPECT_EQ(run.exitCode, 1) << c.statement;
    const std::vector<std::string> lines = Lines(run.out);
    // Three lines are the first ECHO, the statement's own result and the mismatch; a fourth would
    // mean that the second ECHO still ran. The assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[2], c.mismatch);
  }

  // Expectations that hold let the run go on, whatever the codes.
  TestDir dir;
  // Codes such as 37 and 80 are no failure in themselves: when the script expects them, the run
  // reaches its end and exits with 0.
  ToolResult run = RunScript(dir, kCustomerDeclaration,
                             "NEXT => 37\nNAME => 0 = \"cust\"\nEOF => 37 = 1\nENTRYPOINT => 0 = @1\n"
                             "GETSTATE 0 $s => 80 = $s\nOP 0x4a => 0\nECHO end\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(Lines(run.out).back(), "end");
}

TEST(RunOutputTest, StopEndsAtTheFirstCodeThatIsNotZeroUnlessItWasExpected) {
  TestDir dir;
  // OPEN gives 2 but expects it, so the run goes on. NEXT gives 37 with no expectation, so its
  // line is printed, the run ends with exit 1 and "two" never appears.
  ToolResult run = RunScript(dir, kCustomerDeclaration,
                             "OP 0x4a\nOPEN 0x42 => 2\nECHO one\nCLOSE\nNEXT\nECHO two\n", {"--stop"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "OP 0x4a -> 0\nOPEN 0x42 -> 2\none\nCLOSE -> 0\nNEXT -> 37\n");

  run = RunScript(dir, kCustomerDeclaration, "OPEN 0x42\nECHO one\n");
  EXPECT_EQ(run.exitCode, 0) << "without --stop every statement runs";
  EXPECT_EQ(run.out, "OPEN 0x42 -> 2\none\n");
}

TEST(RunOutputTest, TimingAndRawAddresses) {
  TestDir dir;
  ToolResult run = RunScript(dir, kCustomerDeclaration, "CREATE\nENTRYPOINT\nOP 0x5b\nSHOW\n",
                             {"--timing", "--raw"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(CREATE -> 0 \(\d+ ms\))"))) << lines[0];
  // The matches point into the strings of lines, which must stay unchanged until both have been
  // compared.
  std::smatch first, second;
  // The second group catches the address in hexadecimal, which --raw prints in place of @1. The
  // time is matched by its form only, since it varies.
  const std::regex address(R"((ENTRYPOINT|OP 0x5b) -> 0 = (0x[0-9a-f]+) \(\d+ ms\))");
  ASSERT_TRUE(std::regex_match(lines[1], first, address)) << lines[1];
  ASSERT_TRUE(std::regex_match(lines[2], second, address)) << lines[2];
  EXPECT_EQ(first[2], second[2]) << "both answer the address of the entry";
  EXPECT_EQ(lines[3].find("ms"), std::string::npos) << "runner statements are not timed";
}

}  // namespace
