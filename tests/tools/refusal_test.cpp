// Files of other formats, and tables the engines refuse, named in plain words before the
// engine's message: the exact line of each.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "table_bytes.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// Writes small tables and index files into a work directory, runs the tool on each and compares
// exit code, standard output and standard error with a table of cases. A case holds arguments and
// an expected line in which {DIR} marks the directory, so both go through Expand before use. The
// files must exist before the cases run, except the one that a case expects to be missing. A last
// run shows that the advice in one refusal works.
struct RefusalCase {
  std::vector<std::string> args;  // {DIR} stands for the work directory
  std::string line;               // the whole line on standard error ({DIR} expanded)
};

// Each pass replaces the first marker and searches again from the start, so a directory name that
// itself contained {DIR} would keep the loop going. The text is a copy, which leaves the case
// table as it was.
std::string Expand(std::string text, const std::string& dir) {
  for (size_t at = text.find("{DIR}"); at != std::string::npos; at = text.find("{DIR}")) {
    text.replace(at, 5, dir);
  }
  return text;
}

TEST(RefusalTest, EachRefusalHasItsLine) {
  TestDir dir;
  const std::vector<FieldBytes> fields = {{"ID", 'N', 4, 0}, {"NAME", 'C', 6, 0}};
  // One record is 11 bytes: a blank deletion flag, "   1" for the four of ID and "ALPHA " for the
  // six of NAME.
  const std::vector<std::string> records = {"    1ALPHA "};
  // Fields and records stay the same in the next four tables, so the version byte alone decides
  // which format the line names.
  WriteTableBytes(dir.File("d4.dbf"), fields, records, 0, 0x8B);
  WriteTableBytes(dir.File("vfp.dbf"), fields, records, 0, 0x30);
  WriteTableBytes(dir.File("fox.dbf"), fields, records, 0, 0xF5);
  WriteTableBytes(dir.File("d2.dbf"), fields, records, 0, 0x02);
  WriteTableBytes(dir.File("none.dbf"), {}, {});
  // PIC keeps the width 6 of NAME, so the record still fits and only the type letter G is at
  // fault.
  WriteTableBytes(dir.File("badtype.dbf"), {{"ID", 'N', 4, 0}, {"PIC", 'G', 6, 0}}, records);
  WriteTableBytes(dir.File("wide.dbf"), {{"BIG", 'N', 25, 2}},
                  {"                   123.45 "});
  // All four files hold the same zero bytes, so the format named in the line can come only from
  // the file name.
  for (const char* name : {"x.ndx", "x.cdx", "x.idx", "x.mdx"}) {
    WriteFileBytes(dir.File(name), std::string(2048, '\0'));
  }
  const std::string version = ": invalid dBaseIII version (engine error -218)";
  const std::string keyLength = ": invalid key length (engine error -223)";
  // A line runs from the file to the plain reason to the engine's message. missing.cdx is never
  // written, and its line shows that a missing file is reported as such, without the format its
  // ending suggests.
  const RefusalCase cases[] = {
      {{"dump", "{DIR}/d4.dbf"},
       "clipdb: {DIR}/d4.dbf: dBASE IV table (version 0x8B) — not a Clipper-format file" +
           version},
      {{"info", "{DIR}/vfp.dbf"},
       "clipdb: {DIR}/vfp.dbf: Visual FoxPro table (version 0x30) — not a Clipper-format file" +
           version},
      {{"export", "{DIR}/fox.dbf"},
       "clipdb: {DIR}/fox.dbf: FoxPro table (version 0xF5) — not a Clipper-format file" +
           version},
      {{"index", "{DIR}/d2.dbf", "{DIR}/d2.ntx", "ID"},
       "clipdb: {DIR}/d2.dbf: dBASE II table (version 0x02) — not a Clipper-format file" +
           version},
      {{"dump", "{DIR}/none.dbf"},
       "clipdb: {DIR}/none.dbf: the table has no fields: file header length error (engine "
       "error -219)"},
      {{"export", "{DIR}/badtype.dbf"},
       "clipdb: {DIR}/badtype.dbf: field PIC has the type letter G, which no Clipper-format "
       "table has: invalid field type (engine error -231)"},
      {{"keys", "{DIR}/x.ndx"},
       "clipdb: {DIR}/x.ndx: dBASE NDX index — not a Clipper NTX index" + keyLength},
      {{"check", "{DIR}/x.cdx"},
       "clipdb: {DIR}/x.cdx: FoxPro CDX index — not a Clipper NTX index" + keyLength},
      {{"keys", "{DIR}/x.idx"},
       "clipdb: {DIR}/x.idx: FoxPro IDX index — not a Clipper NTX index" + keyLength},
      {{"check", "{DIR}/x.mdx"},
       "clipdb: {DIR}/x.mdx: dBASE IV MDX index — not a Clipper NTX index" + keyLength},
      {{"keys", "{DIR}/missing.cdx"},
       "clipdb: {DIR}/missing.cdx: file not found (engine error -205)"},
      {{"index", "{DIR}/wide.dbf", "{DIR}/wide.ntx", "BIG"},
       "clipdb: {DIR}/wide.ntx: the expression gives numbers 25 characters wide, and a numeric "
       "key holds at most 19; index a text of it instead, e.g. STR(BIG, 19, 2): invalid key "
       "length (engine error -223)"},
  };
  for (const RefusalCase& c : cases) {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(Expand(arg, dir.path()));
    // Names the command and the file of a failing case; it needs at least two arguments in each
    // case.
    SCOPED_TRACE(args[0] + " " + args[1]);
    ToolResult run = RunClipdb(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Expand(c.line, dir.path()) + "\n");
  }
  // The index over the wide field is possible as the text the line suggests.
  ToolResult run = RunClipdb({"index", dir.File("wide.dbf"), dir.File("wide.ntx"),
                              "STR(BIG, 19, 2)"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace
