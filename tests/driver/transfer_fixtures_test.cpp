// The record transfer against the reference set another Clipper-compatible program wrote:
// cust.dbf loaded into a host record declared as a program declares it, compared with the
// values that program read back (expected.txt); cust.dbf and wide.dbf loaded and stored again
// record by record, which must leave their bytes as they were.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "driver/match_fields.h"
#include "driver/record_transfer.h"
#include "table/engine_error.h"
#include "transfer_support.h"

namespace {

struct ExpectedRecord {
  bool deleted = false;
  std::map<std::string, std::string> values;  // C values unescaped, without their bars
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The words of a REC line: blanks outside |...| separate them.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '|') quoted = !quoted;
    if (c == ' ' && !quoted) {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  return words;
}

// The REC lines of one table of expected.txt, by record number.
std::map<int, ExpectedRecord> ExpectedRecords(const std::string& path, const std::string& table) {
  std::ifstream in(path);
  std::map<int, ExpectedRecord> records;
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (line.rfind("TABLE ", 0) == 0) inTable = line.rfind("TABLE " + table + " ", 0) == 0;
    if (!inTable || line.rfind("REC ", 0) != 0) continue;
    std::vector<std::string> words = Words(line);
    ExpectedRecord& r = records[std::stoi(words[1])];
    r.deleted = words[2] == "*";
    for (size_t i = 3; i < words.size(); ++i) {
      size_t eq = words[i].find('=');
      std::string value = words[i].substr(eq + 1);
      if (value.size() >= 2 && value.front() == '|' && value.back() == '|')
        value = Unescape(value.substr(1, value.size() - 2));
      r.values[words[i].substr(0, eq)] = value;
    }
  }
  return records;
}

std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string DateText(const std::string& bytes) {
  auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(bytes[i])); };
  unsigned day = byte(0), month = byte(1), year = byte(2) | (byte(3) << 8);
  if (day == 0 && month == 0 && year == 0) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%04u%02u%02u", year, month, day);
  return text;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TransferReference : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    fixtures_ = FixturesDir();
    if (fixtures_.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  }
  // cust as a program declares it: every column with the host type a program gives it.
  FileDeclaration& Cust(const std::string& dir) {
    FileDeclaration& d = NewFile(dir + "/cust.dbf");
    d.Field(kHostTypeDouble, "CUS:ID", 8);
    d.Field(kHostTypePictured, "CUS:NAME", 20);
    d.Field(kHostTypePictured, "CUS:CITY", 15);
    d.Field(kHostTypeDate, "CUS:BORN", 4);
    d.Field(kHostTypeByte, "CUS:PAID", 1);
    d.Field(kHostTypeDouble, "CUS:AMOUNT", 8);
    d.Field(kHostTypeLong, "CUS:NOTES", 4);
    d.Memo("NOTES", "CUS:NOTES", 4096);
    return d;
  }
  Drv_FCB* OpenChecked(FileDeclaration& d, const std::string& path, uint32_t mode) {
    if (!OpenUnder(d, path, mode)) return nullptr;
    EXPECT_EQ(MatchDeclaredFields(fcb_, fcb_->table), 0);
    return fcb_;
  }
  int32_t RecordCount() {
    int32_t count = 0;
    EXPECT_EQ(DbfRecordCount(fcb_->table, &count), 0);
    return count;
  }
  // Every record read, loaded into the host record and stored back in place.
  void LoadAndStoreEveryRecord() {
    const int32_t count = RecordCount();
    for (int32_t n = 1; n <= count; ++n) {
      int32_t r = DbfReadRecord(fcb_->table, n);
      ASSERT_TRUE(r == 0 || r == kStatusDeleted) << n;
      ASSERT_EQ(LoadRecord(fcb_), 0) << n;
      int32_t record = n;
      ASSERT_EQ(StoreRecord(fcb_, &record, kDbfUpdate), 0) << n;
    }
  }
  std::string Copy(const char* name) {
    std::string target = dir_.File(name);
    std::filesystem::copy_file(fixtures_ + "/" + name, target);
    std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    return target;
  }
  std::string fixtures_;
};

TEST_F(TransferReference, CustLoadsTheValuesTheOtherProgramReads) {
  std::map<int, ExpectedRecord> expected = ExpectedRecords(fixtures_ + "/expected.txt", "cust.dbf");
  ASSERT_EQ(expected.size(), 300u);
  ASSERT_NE(OpenChecked(Cust(fixtures_), fixtures_ + "/cust.dbf",
                        6 | kDbfOpenReadOnly | kDbfOpenShared),
            nullptr);
  ASSERT_EQ(RecordCount(), 300);
  int blankDates = 0, emptyMemos = 0;
  for (const auto& [n, want] : expected) {
    SCOPED_TRACE("record " + std::to_string(n));
    std::memset(fcb_->recordBuffer, '#', static_cast<size_t>(fcb_->recordLength));
    int32_t r = DbfReadRecord(fcb_->table, n);
    EXPECT_EQ(r == kStatusDeleted, want.deleted);
    ASSERT_EQ(LoadRecord(fcb_), 0);
    EXPECT_EQ(Fixed(HostValue<double>("CUS:ID"), 0), want.values.at("ID"));
    EXPECT_EQ(HostBytes("CUS:NAME"), want.values.at("NAME"));
    EXPECT_EQ(HostBytes("CUS:CITY"), want.values.at("CITY"));
    EXPECT_EQ(DateText(HostBytes("CUS:BORN")), want.values.at("BORN"));
    EXPECT_EQ(HostBytes("CUS:PAID"), want.values.at("PAID"));
    EXPECT_EQ(Fixed(HostValue<double>("CUS:AMOUNT"), 2), want.values.at("AMOUNT"));
    const bool emptyMemo = want.values.at("NOTES").rfind("0:", 0) == 0;
    if (!emptyMemo) {
      EXPECT_GT(HostValue<int32_t>("CUS:NOTES"), 0) << "a memo's block";
    }
    blankDates += want.values.at("BORN").empty();
    emptyMemos += emptyMemo;
  }
  EXPECT_EQ(blankDates, 33);
  EXPECT_EQ(emptyMemos, 95);
}

// Loading and storing every record unchanged leaves every byte of every record as the other
// program wrote it, but for the blank memo pointers, which the M rule writes as block 0.
TEST_F(TransferReference, CustLoadedAndStoredKeepsItsRecords) {
  std::string path = Copy("cust.dbf");
  ASSERT_NE(OpenChecked(Cust(dir_.path()), path, 6), nullptr);
  LoadAndStoreEveryRecord();
  CloseTable();
  const std::string before = FileBytes(fixtures_ + "/cust.dbf"), after = FileBytes(path);
  ASSERT_EQ(after.size(), before.size());
  constexpr size_t kHeaderLength = 258, kRecordLength = 71, kNotesOffset = 61;
  EXPECT_EQ(after.substr(4, kHeaderLength - 4), before.substr(4, kHeaderLength - 4))
      << "the header but its date";
  int blankPointers = 0;
  for (size_t n = 0; n < 300; ++n) {
    const size_t at = kHeaderLength + n * kRecordLength;
    std::string want = before.substr(at, kRecordLength);
    if (want.substr(kNotesOffset, 10) == std::string(10, ' ')) {
      want.replace(kNotesOffset, 10, "         0");
      ++blankPointers;
    }
    EXPECT_EQ(after.substr(at, kRecordLength), want) << "record " << n + 1;
  }
  EXPECT_GT(blankPointers, 0);
  EXPECT_EQ(after.substr(kHeaderLength + 300 * kRecordLength),
            before.substr(kHeaderLength + 300 * kRecordLength));
}

// Numbers of 16 and 17 significant digits reach the host exactly and are written back as the
// other program stored them.
TEST_F(TransferReference, WideNumbersAreKeptExactly) {
  std::string path = Copy("wide.dbf");
  FileDeclaration& d = NewFile(path);
  d.Field(kHostTypeDouble, "BIG", 8);
  d.Field(kHostTypeDouble, "AMT", 8);
  ASSERT_NE(OpenChecked(d, path, 6), nullptr);
  ASSERT_EQ(RecordCount(), 3);
  const double big[] = {4503599627370497.0, 4503599627370496.0, 999999999999999.0};
  const double amt[] = {98765432109876.55, -0.50, 10.05};
  for (int32_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(DbfReadRecord(fcb_->table, n), 0);
    ASSERT_EQ(LoadRecord(fcb_), 0);
    EXPECT_EQ(HostValue<double>("BIG"), big[n - 1]) << n;
    EXPECT_EQ(HostValue<double>("AMT"), amt[n - 1]) << n;
  }
  LoadAndStoreEveryRecord();
  CloseTable();
  const std::string before = FileBytes(fixtures_ + "/wide.dbf"), after = FileBytes(path);
  EXPECT_EQ(after.substr(4), before.substr(4)) << "every byte after the header's date";
}

}  // namespace
