// Tables the engine creates: the bytes of the file, and the limits of the dialect.
#include "table_test_util.h"

namespace {

class DbfCreateTest : public EngineTest {};

// Header date of the fixed "today": 2026-12-22, stored as year - 1900.
constexpr uint8_t kYearByte = 126, kMonth = 12, kDay = 22;

// The 66 bytes are a 32-byte header, one 32-byte descriptor, the 0x0D that ends the header and the
// 0x1A that ends the file.
TEST_F(DbfCreateTest, CharacterField300WritesExact66Bytes) {
  const std::string path = dir_.File("C300.DBF");
  CreateTable(path, {FieldOf("notes", 'c', 300)});
  // Starting from zeros makes the comparison cover the unused bytes too: whatever is not set below
  // must be 0 in the file.
  std::vector<uint8_t> expected(66, 0);
  expected[0] = 0x03;
  expected[1] = kYearByte;
  expected[2] = kMonth;
  expected[3] = kDay;
  expected[8] = 65;   // header length 32 * 2 + 1
  // The record is one deletion flag byte plus the 300 characters. Stored low byte first, 301
  // becomes 45 and 1.
  expected[10] = 301 & 0xFF;
  expected[11] = 301 >> 8;
  // The definition gave the name and the type in lower case; the file must hold them in upper
  // case.
  std::memcpy(&expected[32], "NOTES", 5);
  expected[43] = 'C';
  expected[48] = 44;  // 300 = 44 + 256 * 1
  expected[49] = 1;
  expected[64] = 0x0D;
  expected[65] = 0x1A;
  EXPECT_EQ(FileBytes(path), expected);
}

// Memo, date and logical fields have one legal length each, so creation overwrites what the caller
// asked for instead of refusing it. The descriptors and the record length must then use the
// corrected values.
TEST_F(DbfCreateTest, MemoFieldSetsVersionBitAndFixedLengths) {
  const std::string path = dir_.File("MEMO.DBF");
  std::vector<DbfFieldDefinition> fields = {FieldOf("ID", 'N', 5, 2), FieldOf("TEXT", 'm', 77, 3),
                                      FieldOf("BORN", 'D', 1, 1), FieldOf("OK", 'L', 9, 9)};
  ASSERT_EQ(DbfCreate(path.c_str(), 4, fields.data(), 6), 0);
  // The caller's array is fixed in place.
  EXPECT_EQ(fields[1].type, 'M');
  EXPECT_EQ(fields[1].length, 10);
  EXPECT_EQ(fields[1].decimals, 0);
  EXPECT_EQ(fields[2].length, 8);
  EXPECT_EQ(fields[3].length, 1);
  // The header and four descriptors take 160 bytes; the two end markers follow at 160 and 161.
  std::vector<uint8_t> expected(32 * 5 + 2, 0);
  expected[0] = 0x83;
  expected[1] = kYearByte;
  expected[2] = kMonth;
  expected[3] = kDay;
  expected[8] = 32 * 5 + 1;     // header length 161
  // The leading 1 is the deletion flag; the rest are the corrected lengths of ID, TEXT, BORN and
  // OK.
  expected[10] = 1 + 5 + 10 + 8 + 1;  // record length 25
  const struct {
    const char* name;
    char type;
    // Byte 17 holds the decimals here, but the high byte of the length for a long character field,
    // as in the 300-character test.
    uint8_t length, byte17;
  } descriptors[] = {{"ID", 'N', 5, 2}, {"TEXT", 'M', 10, 0}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}};
  for (int i = 0; i < 4; ++i) {
    // Descriptor i starts after the header and the i descriptors before it, so BORN (i = 2) starts
    // at 96.
    uint8_t* d = &expected[32 + 32 * i];
    std::memcpy(d, descriptors[i].name, std::strlen(descriptors[i].name));
    d[11] = static_cast<uint8_t>(descriptors[i].type);
    d[16] = descriptors[i].length;
    d[17] = descriptors[i].byte17;
  }
  expected[160] = 0x0D;
  expected[161] = 0x1A;
  EXPECT_EQ(FileBytes(path), expected);
}

TEST_F(DbfCreateTest, AppendedRecordsGiveTheExactFile) {
  const std::string path = dir_.File("APP.DBF");
  CreateTable(path, {FieldOf("A", 'C', 3)});
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6), 0);
  for (const char* text : {"*ab", " cd"}) {
    // The added "x" fills the record to its 4 bytes: "*abx" is a flag and three characters. The
    // first image carries the deletion mark on purpose, and the append must store a blank instead.
    SetImage(h, std::string(text) + "x");
    int32_t n = 0;
    ASSERT_EQ(DbfWriteRecord(h, &n, kDbfAppend), 0);
  }
  // The date moves on after the appends, so the expected 2027-01-05 shows that the header is
  // stamped again on closing.
  DbfSetToday(2027, 1, 5);
  ASSERT_EQ(DbfClose(h), 0);
  // This covers the header only. The two 4-byte records and the end marker are pushed on below,
  // which makes 74 bytes.
  std::vector<uint8_t> expected(65, 0);
  expected[0] = 0x03;
  expected[1] = 127;
  expected[2] = 1;
  expected[3] = 5;
  expected[4] = 2;   // record count
  expected[8] = 65;  // header length
  expected[10] = 4;  // record length
  expected[32] = 'A';
  expected[43] = 'C';
  expected[48] = 3;
  expected[64] = 0x0D;
  // An appended record is never deleted.
  for (char c : std::string(" abx cdx")) expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(0x1A);
  EXPECT_EQ(FileBytes(path), expected);
}

TEST_F(DbfCreateTest, ProductionIndexFlagOnRequest) {
  const std::string path = dir_.File("PROD.DBF");
  std::vector<DbfFieldDefinition> fields = {FieldOf("A", 'C', 1)};
  ASSERT_EQ(DbfCreate(path.c_str(), 1, fields.data(), 6 | kCreateProductionIndex), 0);
  // Byte 28 of the header is the production index flag.
  EXPECT_EQ(FileBytes(path)[28], 1);
}

TEST_F(DbfCreateTest, HeaderDateComesFromTheClock) {
  const std::string path = dir_.File("Y2K.DBF");
  // A leap day in 2000 checks the year, which must be stored as 100 and not wrap to 0.
  DbfSetToday(2000, 2, 29);
  CreateTable(path, {FieldOf("A", 'C', 1)});
  std::vector<uint8_t> bytes = FileBytes(path);
  // Creation stores year - 1900 whatever ZEROY2K says.
  EXPECT_EQ(bytes[1], 100);
  EXPECT_EQ(bytes[2], 2);
  EXPECT_EQ(bytes[3], 29);
}

TEST_F(DbfCreateTest, SystemClockGivesTodaysUtcDate) {
  // Drops the fixed date, so that DbfToday has to read the system clock.
  DbfClearToday();
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  DbfDate today = DbfToday();
  // The C library counts years from 1900 and months from 0, hence the two corrections.
  EXPECT_EQ(today.year, utc.tm_year + 1900);
  EXPECT_EQ(today.month, utc.tm_mon + 1);
  EXPECT_EQ(today.day, utc.tm_mday);
}

struct CreateCase {
  const char* what;
  std::vector<DbfFieldDefinition> fields;
  int32_t expected;
};
// GoogleTest finds this function by its argument type and prints the label instead of the raw
// bytes of the case.
void PrintTo(const CreateCase& c, std::ostream* out) { *out << c.what; }

// A field definition whose name fills all 12 bytes, with no terminator.
DbfFieldDefinition TwelveCharacterName() {
  DbfFieldDefinition s = FieldOf("A", 'C', 1);
  // The literal has a thirteenth byte, its terminator; copying only the size of the array leaves
  // that out and overwrites the terminator set by FieldOf.
  std::memcpy(s.name, "ABCDEFGHIJKL", sizeof s.name);
  return s;
}

// Numbers the names F0, F1 and so on, so that no case fails because of a repeated name.
std::vector<DbfFieldDefinition> Many(int count, char type, int length) {
  std::vector<DbfFieldDefinition> v;
  for (int i = 0; i < count; ++i) v.push_back(FieldOf(("F" + std::to_string(i)).c_str(), type, length));
  return v;
}

class DbfCreateLimits : public EngineTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(DbfCreateLimits, AnswersTheExpectedCode) {
  // A copy, because the parameter is const and DbfCreate corrects the field array in place.
  CreateCase c = GetParam();
  const std::string path = dir_.File("LIMIT.DBF");
  EXPECT_EQ(DbfCreate(path.c_str(), static_cast<int32_t>(c.fields.size()), c.fields.data(), 6),
            c.expected)
      << c.what;
  // The engine keeps the same code it returned, and a create that succeeds must leave 0 there.
  EXPECT_EQ(Engine().engineError, c.expected);
  // A refused create writes no file.
  if (c.expected < 0) {
    EXPECT_EQ(IoExists(path.c_str()), 0);
  }
}

// Most limits come as a pair, the last accepted value and the first refused one. Decimals have two
// bounds: at most the length less 2 (5,3 passes and 5,4 fails), and at most 15 (19,16 fails
// although 17 would fit the first rule). The record length counts the flag byte, so 1 + 3 * 2048 +
// 2047 gives exactly 8192.
INSTANTIATE_TEST_SUITE_P(
    Table, DbfCreateLimits,
    ::testing::Values(
        CreateCase{"no fields", {}, kErrFieldCount},
        CreateCase{"1023 fields", Many(1023, 'L', 1), 0},
        CreateCase{"1024 fields", Many(1024, 'L', 1), kErrFieldCount},
        CreateCase{"empty name", {FieldOf("", 'C', 1)}, kErrFieldName},
        CreateCase{"11-character name", {FieldOf("ABCDEFGHIJK", 'C', 1)}, 0},
        CreateCase{"12-character name", {TwelveCharacterName()}, kErrFieldName},
        CreateCase{"C length 0", {FieldOf("A", 'C', 0)}, kErrFieldLength},
        CreateCase{"C length 2048", {FieldOf("A", 'C', 2048)}, 0},
        CreateCase{"C length 2049", {FieldOf("A", 'C', 2049)}, kErrFieldLength},
        CreateCase{"N 19,0", {FieldOf("A", 'N', 19, 0)}, 0},
        CreateCase{"N 20,0", {FieldOf("A", 'N', 20, 0)}, kErrFieldLength},
        CreateCase{"N 0,0", {FieldOf("A", 'N', 0, 0)}, kErrFieldLength},
        CreateCase{"N 5,3", {FieldOf("A", 'N', 5, 3)}, 0},
        CreateCase{"N 5,4", {FieldOf("A", 'N', 5, 4)}, kErrDecimals},
        CreateCase{"N 5,-1", {FieldOf("A", 'N', 5, -1)}, kErrDecimals},
        CreateCase{"N 19,16", {FieldOf("A", 'N', 19, 16)}, kErrDecimals},
        CreateCase{"N 19,15", {FieldOf("A", 'N', 19, 15)}, 0},
        CreateCase{"F", {FieldOf("A", 'F', 10, 2)}, kErrFieldType},
        CreateCase{"X", {FieldOf("A", 'X', 10)}, kErrFieldType},
        CreateCase{"record length 8192", {FieldOf("A", 'C', 2048), FieldOf("B", 'C', 2048),
                                          FieldOf("C", 'C', 2048), FieldOf("D", 'C', 2047)},
                   0},
        CreateCase{"record length 8193", {FieldOf("A", 'C', 2048), FieldOf("B", 'C', 2048),
                                          FieldOf("C", 'C', 2048), FieldOf("D", 'C', 2048)},
                   kErrRecordLength},
        CreateCase{"bad second field after a good one", {FieldOf("A", 'C', 5), FieldOf("B", 'Q', 1)},
                   kErrFieldType}));

}  // namespace
