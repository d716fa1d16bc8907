// Tables written by another Clipper-compatible system read exactly as its expected.txt lists:
// record count, field descriptors, deletion flags and field texts.
#include <sstream>

#include "table_test_util.h"

namespace {

// One "name:type:length:decimals" entry of a TABLE line's field list.
struct ExpectedField {
  std::string name;
  char type;
  int32_t length;
  int32_t decimals;
};

// Values stay as the list writes them, with bars and escapes; CheckRecord decodes them once it
// knows the field's type.
struct ExpectedRecord {
  int32_t number;
  bool deleted;
  std::vector<std::pair<std::string, std::string>> values;  // field name, value as listed
};

// One TABLE line with the REC lines after it. The count is held separately from the records, so
// that a list with missing REC lines is noticed.
struct ExpectedTable {
  std::string file;
  int32_t count = 0;
  int32_t recordLength = 0;
  int32_t headerLength = 0;
  std::vector<ExpectedField> fields;
  std::vector<ExpectedRecord> records;
};

// Gives "3" for the token "reccount=3" and the key "reccount=". An empty result means either
// another key or no value, so the caller can try each key on each token.
std::string After(const std::string& token, const std::string& key) {
  return token.rfind(key, 0) == 0 ? token.substr(key.size()) : std::string();
}

// A separator at the very end adds no empty part: "a,b," gives two parts, and an empty text gives
// none.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// "\xHH" escapes back into bytes.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs all four of its characters inside the text. A cut-off one such as "\x4" is
    // copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      // Skips three characters; the loop's own step skips the fourth.
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// NAME=value pairs of a REC line; a value runs to the next blank outside |...|.
std::vector<std::pair<std::string, std::string>> Values(const std::string& rest) {
  // For " NAME=|A B| AGE=7" the result is NAME with "|A B|" and AGE with "7". The bars stay in the
  // value, and the blank between them does not end it.
  std::vector<std::pair<std::string, std::string>> values;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    const size_t eq = rest.find('=', i);
    // Text without a further equals sign ends the list, so trailing blanks do no harm.
    if (eq == std::string::npos) break;
    std::string name = rest.substr(i, eq - i);
    size_t j = eq + 1;
    bool quoted = false;
    while (j < rest.size() && (quoted || rest[j] != ' ')) {
      if (rest[j] == '|') quoted = !quoted;
      ++j;
    }
    values.emplace_back(name, rest.substr(eq + 1, j - eq - 1));
    i = j;
  }
  return values;
}

// Reads the list line by line; the first word decides what a line is, and lines of another kind
// are passed over. Numbers go through std::stoi, which throws on text that is not a number.
std::vector<ExpectedTable> ReadExpected(const std::string& path) {
  std::vector<ExpectedTable> tables;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::stringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "TABLE") {
      ExpectedTable t;
      words >> t.file;
      for (std::string token; words >> token;) {
        if (!After(token, "reccount=").empty()) t.count = std::stoi(After(token, "reccount="));
        if (!After(token, "reclen=").empty()) t.recordLength = std::stoi(After(token, "reclen="));
        if (!After(token, "hdrlen=").empty()) t.headerLength = std::stoi(After(token, "hdrlen="));
        if (!After(token, "fields=").empty()) {
          for (const std::string& f : Split(After(token, "fields="), ',')) {
            std::vector<std::string> p = Split(f, ':');
            // Needs all four parts, as in "NAME:C:10:0", and uses only the first character of the
            // type.
            t.fields.push_back({p[0], p[1][0], std::stoi(p[2]), std::stoi(p[3])});
          }
        }
      }
      tables.push_back(t);
    } else if (kind == "REC") {
      ExpectedRecord r;
      std::string flag;
      // Extraction skips blanks, so the flag column must hold a visible word for live records too;
      // otherwise the first value would be taken as the flag.
      words >> r.number >> flag;
      r.deleted = flag == "*";
      std::string rest;
      std::getline(words, rest);
      r.values = Values(rest);
      // A REC line belongs to the last TABLE line before it.
      tables.back().records.push_back(r);
    }
  }
  return tables;
}

// Removes blanks only, at both ends. The early return is needed because a text of blanks has no
// first position to cut from.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

class DbfFixturesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    fixtures_ = FixturesDir();
    // Without the reference files the tests are skipped and not failed. The skip returns from
    // here, so the list is not read.
    if (fixtures_.empty()) GTEST_SKIP() << "no fixtures at " << Q71_FIXTURES_DIR;
    tables_ = ReadExpected(fixtures_ + "/expected.txt");
    // The tests loop over this list, so without a fixed count an empty or shortened one would pass
    // with little or nothing checked.
    ASSERT_EQ(tables_.size(), 3u);
  }

  // A temporary copy of a reference file: other test programs open the reference files at
  // the same time, some of them exclusively.
  std::string PathFor(const std::string& file) {
    const std::string original = fixtures_ + "/" + file;
    const std::string copy = dir_.File(file);
    // With an error code the copy does not throw. A failure is left to the callers, which assert
    // that the copy can be opened.
    std::error_code ignored;
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing,
                               ignored);
    return copy;
  }

  // Compares a table from the outside in: counts and header, then each field, then each record.
  // The asserts end only this function, so the loop in the calling test goes on with the next
  // table.
  void CheckTable(const ExpectedTable& t, uint32_t mode) {
    SCOPED_TRACE(t.file + " mode " + std::to_string(mode));
    int32_t h = -1;
    // Negative codes are failures; a positive status still leaves an open table.
    ASSERT_GE(DbfOpen(&h, PathFor(t.file).c_str(), mode), 0);
    int32_t count = -1;
    ASSERT_EQ(DbfRecordCount(h, &count), 0);
    EXPECT_EQ(count, t.count);
    const DbfTable* table = DbfTableOf(h);
    EXPECT_EQ(static_cast<int32_t>(table->header.headerLength), t.headerLength);
    int32_t recordLength = 0, fieldCount = 0;
    uint8_t* image = nullptr;
    ASSERT_EQ(DbfRecordLayout(h, &recordLength, &fieldCount, &image), 0);
    EXPECT_EQ(recordLength, t.recordLength);
    ASSERT_EQ(fieldCount, static_cast<int32_t>(t.fields.size()));
    for (int32_t i = 0; i < fieldCount; ++i) {
      // Room for the longest name, 11 characters, and its terminator.
      char name[12];
      char type = 0;
      int32_t length = 0, decimals = 0;
      ASSERT_EQ(DbfFieldInfo(h, i, name, &type, &length, &decimals), 0);
      EXPECT_EQ(name, t.fields[i].name);
      EXPECT_EQ(type, t.fields[i].type);
      EXPECT_EQ(length, t.fields[i].length);
      EXPECT_EQ(decimals, t.fields[i].decimals);
      int32_t found = -1;
      // Looking the name up must lead back to the same position, which ties the two ways of
      // reaching a field together.
      ASSERT_EQ(DbfFindField(h, t.fields[i].name.c_str(), &found), 0);
      EXPECT_EQ(found, i);
    }
    EXPECT_EQ(table->hasMemo, 1);
    // Each record of the table must have its REC line, or some would go unchecked.
    ASSERT_EQ(static_cast<int32_t>(t.records.size()), t.count);
    for (const ExpectedRecord& rec : t.records) CheckRecord(h, rec);
    EXPECT_EQ(DbfClose(h), 0);
  }

  void CheckRecord(int32_t h, const ExpectedRecord& rec) {
    SCOPED_TRACE("record " + std::to_string(rec.number));
    // A deleted record is still read into the image; the status only reports the mark, so its
    // fields are compared like those of a live one.
    ASSERT_EQ(DbfReadRecord(h, rec.number), rec.deleted ? kStatusDeleted : 0);
    EXPECT_EQ(DbfIsDeleted(h), rec.deleted ? kStatusDeleted : 0);
    for (const auto& [name, listed] : rec.values) {
      int32_t f = -1;
      ASSERT_EQ(DbfFindField(h, name.c_str(), &f), 0) << name;
      char type = 0;
      int32_t length = 0, decimals = 0;
      ASSERT_EQ(DbfFieldInfo(h, f, nullptr, &type, &length, &decimals), 0);
      char text[64];
      const int32_t got = DbfGetFieldText(h, f, text, sizeof text);
      ASSERT_GE(got, 0);
      // The blank status and the text must agree in both directions: reported exactly when nothing
      // but blanks is stored.
      EXPECT_EQ(got == kStatusBlankField, Trim(text).empty()) << name;
      FieldValue value;
      const int32_t typed = DbfGetFieldValue(h, f, &value);
      ASSERT_GE(typed, 0) << name << " " << text;
      switch (type) {
        case 'C':
          // Drops the bars at both ends before decoding, so "|A B|" becomes "A B". The text is not
          // trimmed, so padding blanks count.
          EXPECT_EQ(text, Unescape(listed.substr(1, listed.size() - 2))) << name;
          EXPECT_STREQ(value.text, text) << name;
          break;
        case 'N': {
          EXPECT_EQ(Trim(text), listed) << name;
          // The list must give a number for each N field, since std::stod throws on an empty text.
          EXPECT_DOUBLE_EQ(value.number, std::stod(listed)) << name;
          break;
        }
        case 'D':
          EXPECT_EQ(Trim(text), listed) << name;
          EXPECT_EQ(Trim(value.text), listed) << name;
          break;
        case 'L':
          EXPECT_EQ(std::string(text), listed) << name;
          EXPECT_EQ(value.logical, listed == "T" ? 1 : 0) << name;
          break;
        case 'M':
          // The memo text is the memo engine's; here the pointer must be a block number,
          // blank exactly when the memo is empty or was cleared.
          EXPECT_GE(value.memoBlock, 0) << name;
          if (value.memoBlock == 0) {
            // Block 0 means no memo, and the list must then show a length of 0, as an entry that
            // starts with "0:".
            EXPECT_EQ(listed.rfind("0:", 0), 0u) << name;
          }
          break;
        default:
          ADD_FAILURE() << "unexpected type " << type;
      }
    }
  }

  std::string fixtures_;
  std::vector<ExpectedTable> tables_;
};

TEST_F(DbfFixturesTest, EveryTableReadsAsListedBuffered) {
  for (const ExpectedTable& t : tables_) CheckTable(t, 6 | kDbfOpenReadOnly);
}

// The same checks on a table opened for sharing, where the engine cannot assume that it alone uses
// the file.
TEST_F(DbfFixturesTest, EveryTableReadsAsListedShared) {
  for (const ExpectedTable& t : tables_) CheckTable(t, 6 | kDbfOpenReadOnly | kDbfOpenShared);
}

TEST_F(DbfFixturesTest, ReadOnlyTableRefusesWrites) {
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, PathFor("cust.dbf").c_str(), 6 | kDbfOpenReadOnly), 0);
  // Reading still works, so the refusals below come from the mode and not from a table that failed
  // to open.
  ASSERT_EQ(DbfReadRecord(h, 2), 0);
  int32_t n = 2;
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfUpdate), kErrReadOnly);
  n = 0;
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfAppend), kErrReadOnly);
  EXPECT_EQ(DbfDeleteRecord(h, 2), kErrReadOnly);
  EXPECT_EQ(DbfRecallRecord(h, 1), kErrReadOnly);
  // Even a commit with nothing to write is refused, while closing must still succeed.
  EXPECT_EQ(DbfCommit(h), kErrReadOnly);
  EXPECT_EQ(DbfClose(h), 0);
}

// Numbers the other program stores with 16 and 17 significant digits read as the double they
// show, and writing that double back stores the same text: a record read and written again
// leaves the file as it was.
TEST_F(DbfFixturesTest, WideNumbersReadAndWriteBackUnchanged) {
  const std::string path = PathFor("wide.dbf");
  const std::vector<uint8_t> before = FileBytes(path);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6), 0);
  // The first two numbers differ only in the sixteenth digit. Both are below 2 to the power 53, so
  // a double holds them exactly, but text made with 15 digits would turn both into
  // 4503599627370500.
  const char* const kBig[] = {"4503599627370497", "4503599627370496", "999999999999999"};
  // Doubles near the first amount are 1/64 apart, so .55 is held as .546875, which two decimals
  // still show as .55.
  const char* const kAmt[] = {"98765432109876.55", "-0.50", "10.05"};
  int32_t count = 0;
  ASSERT_EQ(DbfRecordCount(h, &count), 0);
  ASSERT_EQ(count, 3);
  for (int32_t n = 1; n <= count; ++n) {
    SCOPED_TRACE("record " + std::to_string(n));
    ASSERT_EQ(DbfReadRecord(h, n), 0);
    for (int32_t f = 0; f < 2; ++f) {
      char stored[32];
      ASSERT_GE(DbfGetFieldText(h, f, stored, sizeof stored), 0);
      // Records count from 1, the arrays from 0.
      EXPECT_EQ(Trim(stored), f == 0 ? kBig[n - 1] : kAmt[n - 1]);
      FieldValue v;
      ASSERT_EQ(DbfGetFieldValue(h, f, &v), 0);
      // Compared exactly, because EXPECT_DOUBLE_EQ would let a neighbouring double pass.
      EXPECT_EQ(v.number, std::strtod(f == 0 ? kBig[n - 1] : kAmt[n - 1], nullptr));
      // Changes the record image only. The text is read back from there before the record is
      // written, so a formatting error shows up at its own field.
      ASSERT_EQ(DbfPutFieldValue(h, f, &v), 0);
      char again[32];
      ASSERT_GE(DbfGetFieldText(h, f, again, sizeof again), 0);
      EXPECT_STREQ(again, stored);
    }
    // The call takes the record number by pointer, so it gets a copy and the loop counter stays
    // out of its reach.
    int32_t record = n;
    ASSERT_EQ(DbfWriteRecord(h, &record, kDbfUpdate), 0);
  }
  ASSERT_EQ(DbfClose(h), 0);
  std::vector<uint8_t> after = FileBytes(path);
  // Has to stop the test on a difference, because the header bytes are indexed next.
  ASSERT_EQ(after.size(), before.size());
  // The header's date of last update (bytes 1 to 3) is today's after a write.
  for (size_t i = 1; i <= 3; ++i) after[i] = before[i];
  EXPECT_EQ(after, before);
}

}  // namespace
