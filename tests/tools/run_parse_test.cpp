// clipdb run: declarations and scripts that cannot be used end the run before its first
// statement with exit 2 and one line naming the file, the line and the reason (for a
// declaration also the JSON path).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_support.h"

namespace {

// Feeds the runner declarations, driver libraries and scripts that it must refuse, and compares
// the whole error line where its text is fixed. The tables pair one bad input with the message it
// must give. Each script begins with a valid TOUCH, so a file "ran" in the work directory would
// show that statements were executed before all of the input had been checked. Exit code 2 marks
// such a refusal, as opposed to 1 for a mismatch during a run.
struct BadDeclaration {
  const char* json;
  const char* error;  // standard error, after "clipdb: decl.json:"
};

TEST(RunParseTest, BadDeclarationsNameLinePathAndReason) {
  const BadDeclaration cases[] = {
      {"{\"file\": \"x\",\n \"fields\": [\n {\"label\": \"A\" \"type\": \"long\"}]}",
       "3: not valid JSON: syntax error while parsing object - unexpected string literal; "
       "expected '}'"},
      {"[1, 2]", "1: (top level): an object is expected"},
      {"{\"fields\": []}", "1: file: missing"},
      {"{\"file\": \"x\",\n \"colour\": 1}", "2: colour: unknown key (the declaration API has no "
                                              "such attribute here)"},
      {"{\"file\": \"x\", \"fields\": [\n  {\"label\": \"A\", \"type\": \"double\",\n   \"size\": 4}]}",
       "3: fields[0].size: the type has its size (8); \"raw\": true gives another one"},
      {"{\"file\": \"x\", \"fields\": [{\"label\": \"A\", \"type\": \"string\"}]}",
       "1: fields[0].size: missing (the type has no size of its own)"},
      {"{\"file\": \"x\", \"fields\": [{\"label\": \"A\", \"type\": \"text\"}]}",
       "1: fields[0].type: unknown type (byte, date, long, double, string, group, or a code "
       "number)"},
      {"{\"file\": \"x\", \"fields\": [{\"label\": \"A\", \"type\": \"long\"},\n"
       " {\"label\": \"a\", \"type\": \"long\"}]}",
       "2: fields[1].label: the label \"a\" is used twice"},
      {"{\"file\": \"x\", \"fields\": [{\"label\": \"A\", \"type\": \"long\", \"over\": \"B\"}]}",
       "1: fields[0].over: no earlier field is labelled \"B\""},
      {"{\"file\": \"x\", \"fields\": [{\"label\": \"A\", \"type\": \"long\"}],\n"
       " \"keys\": [{\"label\": \"K\",\n  \"components\": [\"A\", \"-B\"]}]}",
       "3: keys[0].components[1]: no field is labelled \"B\""},
      {"{\"file\": \"x\", \"keys\": [{\"label\": \"K\", \"attributes\": \"0xZZ\"}]}",
       "1: keys[0].attributes: an integer or a hexadecimal text \"0x...\" is expected"},
      {"{\"file\": \"x\", \"keys\": [{\"label\": \"K\", \"dup\": 1}]}",
       "1: keys[0].dup: true or false is expected"},
      {"{\"file\": \"x\", \"memos\": [{\"label\": \"M\"}]}", "1: memos[0].size: missing"},
      {"{\"file\": \"x\", \"name_length\": -3}", "1: name_length: out of range (-2 to 0)"},
      {"{\"file\": \"x\",\n \"file\": \"y\"}", "2: file: the key is given twice"},
      {"{\"files\": [{\"file\": \"a\", \"prefix\": \"P\"},\n {\"file\": \"b\", \"prefix\": \"p\"}]}",
       "2: files[1].prefix: the prefix is used by an earlier file"},
      {"{\"files\": [{\"file\": \"a\", \"prefix\": \"P\"}, {\"file\": \"b\"}]}",
       "1: files[1].prefix: missing (USE names each of several files by it)"},
      {"{\"file\": \"x\", \"fields\": [{\"label\": \"A\", \"type\": \"long\", \"dim\": [65536, 2]}]}",
       "1: fields[0]: too large for the runner (at most 65536 elements and 1048576 bytes a field)"},
      {"{\"file\": \"x\", \"host\": {\n \"today\": \"2024-01-31\"}}",
       "2: host.today: a date YYYYMMDD is expected"},
      {"{\"file\": \"x\", \"host\": {\"message_boxes\": [\"maybe\"]}}",
       "1: host.message_boxes[0]: ok, cancel, yes, no or a button number"},
  };
  for (const BadDeclaration& c : cases) {
    // A fresh directory for each case keeps a file "ran" left by one from being taken for the next
    // one's.
    TestDir dir;
    ToolResult run = RunScript(dir, c.json, "TOUCH ran\nNAME\n");
    EXPECT_EQ(run.exitCode, 2) << c.json;
    EXPECT_EQ(run.out, "") << c.json;
    // Only the part after the file name is in the table; it begins with the line number, followed
    // by the JSON path where there is one.
    EXPECT_EQ(run.err, std::string("clipdb: decl.json:") + c.error + "\n") << c.json;
    EXPECT_FALSE(std::filesystem::exists(dir.File("ran"))) << c.json;
  }
}

TEST(RunParseTest, AMissingDeclarationFileIsUnreadable) {
  TestDir dir;
  ToolResult run = RunClipdb({"run", "none.json", "-"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  // There is no text to point into, so the message has the file name without a line number.
  EXPECT_EQ(run.err, "clipdb: none.json: cannot be read\n");
}

TEST(RunParseTest, ALibraryThatIsNotTheDriverIsRefused) {
  TestDir dir;
  WriteFileBytes(dir.File("decl.json"), kCustomerDeclaration);
  ToolResult run = RunClipdb({"run", "decl.json", "-", "--driver", "none.so"}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  // Checks only how the line begins, because the rest is the reason given by the system's loader,
  // whose wording is not fixed here.
  EXPECT_EQ(run.err.rfind("clipdb: none.so: cannot be loaded: ", 0), 0u) << run.err;

  // The host stand-in beside the tool is a library, but not the driver.
  const std::string tool = CLIPDB_PATH;
  // Cuts the tool's path after its last slash to get its directory. For a path without a slash,
  // npos + 1 wraps to 0 and the directory part is empty.
  const std::string host = tool.substr(0, tool.find_last_of('/') + 1) + "libq71runx.so";
  // This library does load, so the refusal comes from the next step, the search for the names a
  // driver must export.
  run = RunClipdb({"run", "decl.json", "-", "--driver", host}, dir.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "clipdb: " + host + ": not the driver library (CLIPPER or Clip$DrvReg missing)\n");
}

// One script line and the reason it must be refused for, without the file name and line number
// that the test adds.
struct BadScript {
  const char* line;
  const char* reason;
};

TEST(RunParseTest, BadScriptLinesStopTheRunBeforeItStarts) {
  // Covers the number and kinds of arguments, quoting, the form of "=>", unknown names and values
  // that do not fit their field. PAID is one byte, so 256 is one too many and x"0102" is a byte
  // too long. Some faults show only in relation to other lines or to the declaration, such as WAIT
  // B without an earlier SPAWN, yet they too are found before the run starts.
  const BadScript cases[] = {
      {"FROB 1", "unknown statement \"FROB\""},
      {"OPEN", "OPEN takes 1 argument(s)"},
      {"OPEN \"x\"", "argument 1 is a number"},
      {"SETk NOKEY", "no key is labelled \"NOKEY\""},
      {"RESETf 1", "argument 1 is a text in quotes"},
      {"SEND \"open", "a text in quotes is not closed or has a bad escape (\\\", \\\\, \\xNN)"},
      {"SEND \"\\q\"", "a text in quotes is not closed or has a bad escape (\\\", \\\\, \\xNN)"},
      {"GETSTATE 0 s", "GETSTATE takes its flag and then the $name that receives the handle"},
      {"NEXT => x", "\"=>\" is followed by the code that the statement must give"},
      {"EOF => 0 = yes", "an answer is a number, a text in quotes, null, $name or @n"},
      {"SHOW => 0", "the statement gives no code for \"=>\" to check"},
      {"LET NOPE = 1", "no field is labelled \"NOPE\""},
      {"LET ADDR = 1", "\"ADDR\" is a group: LET sets its members"},
      {"LET NAME = 5", "a string field takes a text in quotes"},
      {"LET ID = \"5\"", "the field takes a number, not a text"},
      {"LET PAID = 256", "\"256\" does not suit a field of type 1 and size 1"},
      {"LET BORN = 2024-01-31", "a date is written YYYYMMDD or day/month/year"},
      {"LET PAID = x\"0102\"", "x\"...\" gives 2 bytes for a field of 1"},
      {"LET NAME[2] = \"A\"", "\"NAME[2]\": no such element"},
      {"MEMO NONE = \"x\"", "no memo is labelled \"NONE\""},
      {"USE OTHER", "no file has the prefix \"OTHER\""},
      {"RAWLOCK f 1 0", "RAWLOCK takes a path, an offset and a length (at least 1)"},
      {"HOLDOPEN f sometimes", "HOLDOPEN takes a path and shared or exclusive"},
      {"WAIT B", "no SPAWN before names \"B\""},
      {"TODAY 20241301", "TODAY takes a date YYYYMMDD"},
      {"OP 0x4a x\"00\"", "OP takes numbers, texts, key labels and $names"},
  };
  for (const BadScript& c : cases) {
    TestDir dir;
    // The bad line comes fourth, after a valid statement, an empty line and a comment. The
    // reported 4 shows that lines without a statement are counted as well.
    ToolResult run = RunScript(dir, kCustomerDeclaration,
                               std::string("TOUCH ran\n\n# a comment\n") + c.line + "\n");
    EXPECT_EQ(run.exitCode, 2) << c.line;
    EXPECT_EQ(run.out, "") << c.line;
    EXPECT_EQ(run.err, std::string("clipdb: script.txt:4: ") + c.reason + "\n") << c.line;
    EXPECT_FALSE(std::filesystem::exists(dir.File("ran"))) << c.line;
  }
}

}  // namespace
