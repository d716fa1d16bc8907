// clipdb export: the reference tables as CSV and JSON against expected.txt value for value
// (the CSV read back by Python's csv module, the JSON checked by python3 -m json.tool), the
// --deleted choices, CSV quoting, and OEM text converted to the right UTF-8 code points.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "expected_form.h"
#include "file_helpers.h"
#include "table_bytes.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// The resize works both ways: shorter text gets blanks at the end and longer text is cut, so a
// field image always has exactly `width` bytes and the fields after it stay in place.
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// The shell runs an empty Python program with its output discarded, so the answer is true only
// when python3 starts and exits with 0. Tests that need Python skip themselves otherwise.
bool HavePython() { return std::system("python3 -c '' >/dev/null 2>&1") == 0; }

// What a command writes to standard output (its exit status in *status).
std::string Capture(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // On this path *status is left as the caller set it. The callers start it at -1, so a pipe that
  // never opened fails their check for 0.
  if (!pipe) return out;
  char buffer[4096];
  // Reads until end of file before pclose collects the status, so the command can write all its
  // output. Appending by count keeps zero bytes.
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  *status = pclose(pipe);
  return out;
}

// One value of an exported record in the form of expected.txt ("|text|", "19331210", "T",
// "len:crc:|head|"). CSV values are strings; JSON ones are typed.
std::string ReferenceValue(const nlohmann::json& value, const ToolField& field) {
  switch (field.type) {
    case 'C': {
      std::string text = value.get<std::string>();
      // The export drops a character field's trailing blanks, while expected.txt has the full
      // width, so they are put back here: "gone" in a 12-byte field gets eight blanks. Longer text
      // is not cut and therefore shows up as a mismatch.
      if (text.size() < static_cast<size_t>(field.length)) text.resize(field.length, ' ');
      return "|" + ReferenceEscape(text) + "|";
    }
    case 'N':
    case 'F': {
      // A blank number is null in JSON and empty text in CSV; both come out as an empty string.
      if (value.is_null()) return "";
      // CSV digits are compared as written, so the number of decimals the tool printed is checked
      // too.
      if (value.is_string()) return value.get<std::string>();
      char text[64];
      // A JSON number does not keep trailing zeros, so the field's decimals restore them: -1.5
      // with two decimals becomes "-1.50".
      std::snprintf(text, sizeof text, "%.*f", field.decimals, value.get<double>());
      return text;
    }
    case 'D': {
      std::string text = value.is_null() ? "" : value.get<std::string>();
      std::string digits;
      // Exported dates have hyphens and the expected ones do not: 2024-02-29 becomes 20240229. A
      // null or empty date gives no digits.
      for (char c : text) {
        if (c != '-') digits += c;
      }
      return digits;
    }
    case 'L':
      // JSON has a real boolean and CSV the word true. Anything else, null and empty text
      // included, compares as F.
      return (value.is_boolean() ? value.get<bool>() : value == "true") ? "T" : "F";
    case 'M': {
      // A null memo is treated as an empty one. The length and checksum cover the whole memo
      // although only its first 20 bytes are shown, so a difference further on still fails the
      // comparison.
      const std::string memo = value.is_null() ? "" : value.get<std::string>();
      char head[32];
      std::snprintf(head, sizeof head, "%zu:%08X:", memo.size(),
                    static_cast<unsigned>(Crc32(memo)));
      return head + ("|" + ReferenceEscape(memo.substr(0, 20)) + "|");
    }
    default: return value.dump();
  }
}

// Items follow the field order that info gave, not the order of the keys in the parsed object.
// Each item starts with a blank, which is why callers put one before the expected text. A field
// absent from the record makes at() throw, which fails the test.
std::string ItemsOf(const nlohmann::json& record, const std::vector<ToolField>& fields) {
  std::string line;
  for (const ToolField& field : fields) {
    line += " " + field.name + "=" + ReferenceValue(record.at(field.name), field);
  }
  return line;
}

// The part of a REC line after its record number and flag; `deleted` is the flag's state.
std::string ItemsOfExpected(const std::string& recLine, bool* deleted) {
  // The search starts after "REC ". In "REC 7 * K=|A|" it finds the blank at 5, so the flag is at
  // 6 and the items start at 8.
  const size_t number = recLine.find(' ', 4);
  *deleted = recLine.compare(number + 1, 1, "*") == 0;
  return recLine.substr(number + 3);
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixtures = FixturesDir();
    // A skip in SetUp also keeps the test body from running, so the tests below can rely on
    // expected_ being loaded.
    if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    std::string error;
    ASSERT_TRUE(LoadExpectedFixtures(fixtures, &expected_, &error)) << error;
    CopyAllFiles(fixtures, dir_.path());
  }

  // The field list comes from the tool's own info output, and its types, lengths and decimals
  // steer ReferenceValue. The exit code is checked with EXPECT because an ASSERT cannot be used in
  // a function that returns a value.
  std::vector<ToolField> Fields(const std::string& file) {
    ToolResult info = RunClipdb({"info", dir_.File(file)});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    return ParseInfo(info.out).fields;
  }

  // The expected items of the records a --deleted choice keeps.
  static std::vector<std::string> ExpectedItems(const ExpectedTable& table, bool deletedOnes) {
    std::vector<std::string> items;
    for (const std::string& line : table.records) {
      bool deleted = false;
      std::string rest = ItemsOfExpected(line, &deleted);
      if (deleted == deletedOnes) items.push_back(rest);
    }
    return items;
  }

  TestDir dir_;
  ExpectedFixtures expected_;
};

TEST_F(ExportTest, JsonOfEveryReferenceTableHoldsExpectedValues) {
  for (const auto& [file, table] : expected_.tables) {
    SCOPED_TRACE(file);
    const std::vector<ToolField> fields = Fields(file);
    // The two choices split the table between them: "skip" must give the records without the
    // deleted flag and "only" those with it, both in table order.
    for (const char* choice : {"skip", "only"}) {
      SCOPED_TRACE(choice);
      ToolResult run =
          RunClipdb({"export", dir_.File(file), "--format", "json", "--memos", "--deleted", choice});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(run.err, "");
      const nlohmann::json records = nlohmann::json::parse(run.out);
      ASSERT_TRUE(records.is_array());
      const std::vector<std::string> wanted = ExpectedItems(table, std::string(choice) == "only");
      // This stops the test on a count mismatch, before the loop indexes both lists with the same
      // i.
      ASSERT_EQ(records.size(), wanted.size());
      for (size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(ItemsOf(records[i], fields), " " + wanted[i]);
      }
    }
  }
}

TEST_F(ExportTest, JsonLinesHoldOneObjectALineAndMemoBlockNumbersWithoutMemos) {
  ToolResult run = RunClipdb({"export", dir_.File("cust.dbf"), "--format", "jsonl",
                              "--deleted", "include"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  // With "include" no record is left out, so the line count must equal all REC lines, deleted or
  // not.
  ASSERT_EQ(lines.size(), expected_.tables.at("cust.dbf").records.size());
  for (const std::string& line : lines) {
    const nlohmann::json record = nlohmann::json::parse(line);
    ASSERT_TRUE(record.is_object());
    EXPECT_TRUE(record["NOTES"].is_number_integer() || record["NOTES"].is_null()) << line;
    EXPECT_TRUE(record["PAID"].is_boolean()) << line;
    // Ten characters is the length of a date with hyphens, such as 1999-12-31.
    EXPECT_TRUE(record["BORN"].is_null() || record["BORN"].get<std::string>().size() == 10);
  }
}

TEST_F(ExportTest, CsvOfEveryReferenceTableReadByPythonHoldsExpectedValues) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed: the CSV is not read back";
  for (const auto& [file, table] : expected_.tables) {
    SCOPED_TRACE(file);
    const std::vector<ToolField> fields = Fields(file);
    // Neither --format nor --deleted is given, so this also checks the defaults: CSV, without
    // deleted records.
    ToolResult run = RunClipdb({"export", dir_.File(file), "--memos"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string csvPath = dir_.File(file + ".csv");
    WriteFileBytes(csvPath, run.out);
    int status = -1;
    // Python turns each row into an object keyed by the header line, with all values as strings,
    // which ReferenceValue accepts. The empty newline argument leaves line ends to the csv module,
    // so breaks inside quoted values survive.
    const std::string read = Capture(
        "python3 -c 'import csv, json, sys; "
        "print(json.dumps(list(csv.DictReader(open(sys.argv[1], newline=\"\")))))' '" +
            csvPath + "'",
        &status);
    ASSERT_EQ(status, 0) << read;
    const nlohmann::json records = nlohmann::json::parse(read);
    const std::vector<std::string> wanted = ExpectedItems(table, false);
    ASSERT_EQ(records.size(), wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i) {
      EXPECT_EQ(ItemsOf(records[i], fields), " " + wanted[i]);
    }
  }
}

TEST_F(ExportTest, JsonOfEveryReferenceTablePassesPythonsJsonTool) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed: the JSON is not checked by it";
  for (const auto& [file, table] : expected_.tables) {
    SCOPED_TRACE(file);
    ToolResult run = RunClipdb({"export", dir_.File(file), "--format", "json", "--memos"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string jsonPath = dir_.File(file + ".json");
    WriteFileBytes(jsonPath, run.out);
    int status = -1;
    // Error output is merged into the captured text so that a failure shows where Python found the
    // JSON malformed.
    const std::string out = Capture("python3 -m json.tool '" + jsonPath + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
  }
}

TEST(ExportValuesTest, CsvQuotesWhatNeedsItAndWritesNullsEmpty) {
  TestDir dir;
  const std::string path = dir.File("q.dbf");
  // Each record is a raw image of 28 bytes: the deletion flag, then 12, 6, 8 and 1 bytes of
  // fields. The second has a blank number, a blank date and "?" as its logical value; the third is
  // flagged deleted.
  WriteTableBytes(path, {{"T", 'C', 12, 0}, {"N", 'N', 6, 2}, {"D", 'D', 8, 0}, {"L", 'L', 1, 0}},
                  {" " + Padded("a,b", 12) + " -1.50" + "20240229" + "T",
                   " " + Padded("say \"hi\"", 12) + Padded("", 6) + Padded("", 8) + "?",
                   "*" + Padded("gone", 12) + "  1.00" + "19991231" + "F"});
  ToolResult run = RunClipdb({"export", path});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The comma forces quotes, inner quotes are doubled, and the three unset values leave ",,," at
  // the end of the line. The deleted record is absent.
  EXPECT_EQ(run.out, "T,N,D,L\r\n\"a,b\",-1.50,2024-02-29,true\r\n\"say \"\"hi\"\"\",,,\r\n");
  run = RunClipdb({"export", path, "--format", "jsonl", "--deleted", "only"});
  EXPECT_EQ(run.out, "{\"T\":\"gone\",\"N\":1.0,\"D\":\"1999-12-31\",\"L\":false}\n");
}

TEST(ExportValuesTest, MissingMemoFileWarnsAndGivesNulls) {
  const std::string fixtures = FixturesDir();
  if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  TestDir dir;
  // Only the table is copied, so the memo file it refers to is missing from the directory.
  CopyFile(fixtures + "/one.dbf", dir.File("one.dbf"));
  ToolResult run = RunClipdb({"export", dir.File("one.dbf"), "--format", "jsonl", "--memos"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "{\"ID\":1,\"NAME\":\"ONLY ONE\",\"NOTES\":null}\n");
  // The warning goes to standard error alone, which leaves the exported lines parseable, and the
  // exit code stays 0.
  EXPECT_EQ(run.err, "clipdb: " + dir.File("one.dbt") +
                         ": warning: cannot be read (file not found, engine error -205); memo "
                         "values are null\n");
}

// Code page 437 text: box drawing, accented letters, Greek and a symbol.
const char kOemText[] = "\xC9\xCD\xBB \x82t\xE9 \x81\x84\x94 \xE1\xE3\xEA \xB0";
const char kOemUtf8[] =
    "\u2554\u2550\u2557 \u00E9t\u0398 \u00FC\u00E4\u00F6 \u00DF\u03C0\u03A9 \u2591";

TEST(EncodingTest, Oem437TextExportsAsItsUnicodeCodePoints) {
  TestDir dir;
  const std::string path = dir.File("oem.dbf");
  // sizeof counts the terminating zero, hence the minus one: the text has 17 bytes and three
  // blanks fill the field.
  WriteTableBytes(path, {{"TEXT", 'C', 20, 0}},
                  {" " + std::string(kOemText) + std::string(20 - (sizeof kOemText - 1), ' ')});
  ToolResult run = RunClipdb({"export", path, "--format", "jsonl", "--encoding", "cp437"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["TEXT"].get<std::string>(), kOemUtf8);
  run = RunClipdb({"export", path, "--encoding", "CP437"});
  EXPECT_EQ(run.out, "TEXT\r\n" + std::string(kOemUtf8) + "\r\n");
  // Unlike export, dump keeps the trailing blanks. Their number follows from the stored bytes, not
  // from the longer UTF-8 text, so there are still three.
  run = RunClipdb({"dump", path, "--encoding", "cp437"});
  EXPECT_EQ(run.out, "1\t \t" + std::string(kOemUtf8) +
                         std::string(20 - (sizeof kOemText - 1), ' ') + "\n");
  // raw, the default, is the stored bytes.
  run = RunClipdb({"dump", path});
  EXPECT_EQ(run.out, "1\t \t" + std::string(kOemText) +
                         std::string(20 - (sizeof kOemText - 1), ' ') + "\n");
}

TEST(EncodingTest, AutoTakesTheCodePageByteAndFallsBackToRawWithANote) {
  TestDir dir;
  const std::string marked = dir.File("marked.dbf");
  const std::string plain = dir.File("plain.dbf");
  // The two tables hold the same text and differ only in the code-page byte passed last, so any
  // difference in the output comes from that byte.
  WriteTableBytes(marked, {{"T", 'C', 3, 0}}, {" \x82\xE1\xCD"}, 0x01);
  WriteTableBytes(plain, {{"T", 'C', 3, 0}}, {" \x82\xE1\xCD"}, 0x00);
  ToolResult run = RunClipdb({"info", marked});
  EXPECT_EQ(ParseInfo(run.out).values["code page"], "0x01 (cp437)");
  EXPECT_EQ(ParseInfo(RunClipdb({"info", plain}).out).values["code page"], "0x00 (none)");
  run = RunClipdb({"dump", marked, "--encoding", "auto"});
  // Under code page 437 the bytes 82, E1 and CD are U+00E9, U+00DF and U+2550.
  EXPECT_EQ(run.out, "1\t \t\u00E9\u00DF\u2550\n");
  EXPECT_EQ(run.err, "");
  run = RunClipdb({"dump", plain, "--encoding", "auto"});
  EXPECT_EQ(run.out, "1\t \t\x82\xE1\xCD\n");
  EXPECT_EQ(run.err, "clipdb: " + plain +
                         ": note: the code-page byte 0x00 names no code page; text is shown raw\n");
  run = RunClipdb({"dump", plain, "--encoding", "cp999"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(Lines(run.err).at(0),
            "clipdb dump: unknown encoding cp999 (raw, auto, cp437, cp850, cp852, cp866, "
            "cp1250, cp1251 or cp1252)");
}

}  // namespace
