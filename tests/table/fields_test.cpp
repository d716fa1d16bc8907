// The engine field layer and the date and number helpers under it.
#include "table/dates_numbers.h"
#include "table_test_util.h"

namespace {

// Fields of the test table, by index.
enum : int32_t { kName, kAmount, kBorn, kPaid, kNotes, kWide, kFieldCount };

// Gives each test its own freshly created table and an open handle to it, so that a test can
// overwrite fields without disturbing the next one. The parameterized suites below derive from it
// to run their cases against the same layout.
class FieldsTest : public EngineTest {
 protected:
  void SetUp() override {
    // The base set-up runs before dir_ is used for the table's path.
    EngineTest::SetUp();
    const std::string path = dir_.File("F.DBF");
    // The order of the fields must match the enum above, since tests address them by index. Widths
    // matter too: a byte for the deletion mark, then 10, 5, 8, 1, 10 and 19 bytes of fields, and
    // expected texts are padded to exactly these sizes.
    CreateTable(path, {FieldOf("NAME", 'C', 10), FieldOf("AMOUNT", 'N', 5, 2), FieldOf("BORN", 'D', 8),
                       FieldOf("PAID", 'L', 1), FieldOf("NOTES", 'M', 10), FieldOf("WIDE", 'N', 19, 4)});
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on an unopened
    // handle.
    ASSERT_EQ(DbfOpen(&h_, path.c_str(), 6), 0);
  }
  // Returns the field at its full width, trailing blanks included. The check accepts any result
  // from 0 up, because a blank field answers with a status that is not an error. 64 bytes hold the
  // widest field, 19 characters, and its terminator.
  std::string Text(int32_t field) {
    char text[64];
    EXPECT_GE(DbfGetFieldText(h_, field, text, sizeof text), 0);
    return text;
  }
  // Stores bytes as they are, which lets a test plant contents that the typed put would refuse.
  // Pass at least the field's width, since fewer bytes give kErrFieldLength. A failed ASSERT
  // leaves only this helper, and the calling test goes on.
  void PutRaw(int32_t field, const std::string& bytes) {
    ASSERT_EQ(DbfPutFieldRaw(h_, field, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  }
  int32_t h_ = -1;
};

// One value to store, with the expected outcome. A negative result means the value must be
// refused, and stored is then not looked at.
struct NumberCase {
  double value;
  int32_t field;
  int32_t result;
  const char* stored;  // the field text afterwards; null when unchanged
};
// GoogleTest finds this by argument lookup and uses it to describe the parameter in its output,
// instead of dumping the struct's bytes.
void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.value << " field " << c.field; }

class FieldsNumbers : public FieldsTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(FieldsNumbers, StoreAndReadBack) {
  const NumberCase c = GetParam();
  // A known text goes in first, so that a refused value can be told from one that was stored. The
  // text put accepts letters in a numeric field.
  ASSERT_EQ(DbfPutFieldText(h_, c.field, "keep"), 0);
  FieldValue v;
  v.number = c.value;
  EXPECT_EQ(DbfPutFieldValue(h_, c.field, &v), c.result) << c.value;
  if (c.result < 0) {
    // Only four characters are compared because the rest of the field is blank padding, whose
    // length differs between the two numeric fields.
    EXPECT_EQ(Text(c.field).substr(0, 4), "keep");  // a refused value stores nothing
    return;
  }
  EXPECT_EQ(Text(c.field), c.stored);
  FieldValue back;
  EXPECT_EQ(DbfGetFieldValue(h_, c.field, &back), 0);
  EXPECT_EQ(back.type, 'N');
  // The tolerance is half a unit of the second decimal, the most that rounding to two decimals may
  // change: 0.004 is stored as 0.00 and reads back as 0.
  EXPECT_NEAR(back.number, c.value, 0.005);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldsNumbers,
    ::testing::Values(NumberCase{12.5, kAmount, 0, "12.50"}, NumberCase{99.99, kAmount, 0, "99.99"},
                      NumberCase{100, kAmount, kErrBadData, nullptr},
                      NumberCase{99.996, kAmount, kErrBadData, nullptr},
                      NumberCase{-9.99, kAmount, 0, "-9.99"},
                      NumberCase{-10, kAmount, kErrBadData, nullptr},
                      NumberCase{0, kAmount, 0, " 0.00"}, NumberCase{0.004, kAmount, 0, " 0.00"},
                      NumberCase{1.5, kAmount, 0, " 1.50"},
                      NumberCase{12345678901234.5, kWide, 0, "12345678901234.5000"},
                      NumberCase{-1234567890123.5, kWide, 0, "-1234567890123.5000"},
                      NumberCase{1e15, kWide, kErrBadData, nullptr}));

// A field too narrow to show 0 with its decimals stores 0 as blank (reading back 0) and refuses
// every other value.
TEST_F(FieldsTest, ZeroInAFieldTooNarrowForItIsBlank) {
  // Other programs write such fields; this engine creates none, so the decimals are patched in.
  const std::string path = dir_.File("NARROW.DBF");
  CreateTable(path, {FieldOf("TINY", 'N', 2, 0)});
  std::vector<uint8_t> bytes = FileBytes(path);
  // Field descriptors start after the 32-byte header, and byte 17 of a descriptor is the decimal
  // count. With two decimals, 0 needs the four characters of 0.00 in a field of two.
  bytes[32 + 17] = 2;  // the first field descriptor's decimal count
  WriteBytes(path, bytes);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6), 0);
  // The field starts filled, so that the blanks found later must come from storing 0.
  ASSERT_EQ(DbfPutFieldRaw(h, 0, "77", 2), 0);
  FieldValue v;
  v.number = 0.0;
  // Storing the 0 reports plain success; only reading the field back reports that it is blank.
  EXPECT_EQ(DbfPutFieldValue(h, 0, &v), 0);
  char text[8];
  EXPECT_EQ(DbfGetFieldText(h, 0, text, sizeof text), kStatusBlankField);
  EXPECT_STREQ(text, "  ");
  v.number = 0.5;
  EXPECT_EQ(DbfPutFieldValue(h, 0, &v), kErrBadData);
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(FieldsTest, LargestValueOfNumericFields) {
  // The comparison is exact, so maxValue must be the very double the literal gives. Five
  // characters with two decimals leave two digits before the point, hence 99.99.
  EXPECT_EQ(DbfTableOf(h_)->fields[kAmount].maxValue, 99.99);
  // Doubles of this size lie 1/64 apart, so the literal itself rounds to 1e14, and that is the
  // value being compared.
  EXPECT_EQ(DbfTableOf(h_)->fields[kWide].maxValue, 99999999999999.9999);
}

TEST_F(FieldsTest, ReadingNumbersAsStored) {
  FieldValue v;
  // Leading blanks and a missing digit before the point are both accepted.
  PutRaw(kAmount, "  -.5");
  EXPECT_EQ(DbfGetFieldValue(h_, kAmount, &v), 0);
  EXPECT_EQ(v.number, -0.5);
  PutRaw(kAmount, "     ");
  // A value other than 0 shows that reading a blank field overwrites the number as well as
  // returning the status.
  v.number = 7;
  EXPECT_EQ(DbfGetFieldValue(h_, kAmount, &v), kStatusBlankField);
  EXPECT_EQ(v.number, 0.0);
  // Text that is no number reads as 0 with result 0, so a caller cannot tell it from a stored 0 by
  // the result.
  PutRaw(kAmount, "  abc");
  EXPECT_EQ(DbfGetFieldValue(h_, kAmount, &v), 0);
  EXPECT_EQ(v.number, 0.0);
}

// Used in both directions. The reading suite plants stored and expects value; the storing suite
// puts value and expects stored to be in the field afterwards.
struct DateCase {
  const char* stored;
  int32_t result;
  const char* value;
};
void PrintTo(const DateCase& c, std::ostream* out) {
  *out << "stored '" << c.stored << "' value '" << c.value << "'";
}

class FieldsDatesRead : public FieldsTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(FieldsDatesRead, ReadsAsTheEngineDate) {
  const DateCase c = GetParam();
  // The raw put gets impossible dates into the field, so the check under test is the one made on
  // reading.
  PutRaw(kBorn, c.stored);
  FieldValue v;
  EXPECT_EQ(DbfGetFieldValue(h_, kBorn, &v), c.result) << c.stored;
  // For an error only the result is compared, so the empty value in those cases makes no claim
  // about v.text.
  if (c.result >= 0) {
    EXPECT_STREQ(v.text, c.value) << c.stored;
  }
}

// 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one. Month 13
// and day 0 are refused, yet year 0000 is accepted. Eight blanks are a blank date, but one blank
// before seven digits is an error.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldsDatesRead,
    ::testing::Values(DateCase{"20050230", kErrInvalidDate, ""},
                      DateCase{"        ", kStatusBlankField, "        "},
                      DateCase{"20000229", 0, "20000229"}, DateCase{"19000229", kErrInvalidDate, ""},
                      DateCase{"20041231", 0, "20041231"}, DateCase{"20041301", kErrInvalidDate, ""},
                      DateCase{"20040100", kErrInvalidDate, ""},
                      DateCase{"00000101", 0, "00000101"},
                      DateCase{" 2004010", kErrInvalidDate, ""},
                      DateCase{"2004-1-1", kErrInvalidDate, ""}));

class FieldsDatesPut : public FieldsTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(FieldsDatesPut, StoresTheEngineDate) {
  const DateCase c = GetParam();
  // A valid date is in place beforehand, and the error cases expect to find exactly this one
  // again.
  PutRaw(kBorn, "19640820");
  FieldValue v;
  std::strcpy(v.text, c.value);
  EXPECT_EQ(DbfPutFieldValue(h_, kBorn, &v), c.result) << c.value;
  EXPECT_EQ(Text(kBorn), c.stored) << c.value;
}

// An empty text or a few blanks clear the field to eight blanks with result 0, and blanks before a
// full date are skipped. A day that does not exist, too few digits and too many digits are errors,
// and no part of them is stored.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldsDatesPut,
    ::testing::Values(DateCase{"20000229", 0, "20000229"}, DateCase{"        ", 0, ""},
                      DateCase{"        ", 0, "   "}, DateCase{"20010101", 0, "  20010101"},
                      DateCase{"19640820", kErrInvalidDate, "20010229"},
                      DateCase{"19640820", kErrInvalidDate, "2001"},
                      DateCase{"19640820", kErrInvalidDate, "200101011"}));

struct LogicalCase {
  uint8_t value;
  int32_t result;
  char stored;
};
// The cast prints the byte as a number; a uint8_t would be streamed as a character, unreadable for
// 0, 1 and 2.
void PrintTo(const LogicalCase& c, std::ostream* out) { *out << "byte " << int(c.value); }

class FieldsLogicalPut : public FieldsTest, public ::testing::WithParamInterface<LogicalCase> {};

TEST_P(FieldsLogicalPut, StoresTOrFOrBlank) {
  const LogicalCase c = GetParam();
  // The field starts as F, which is what the two refused bytes at the end of the case list must
  // leave behind.
  PutRaw(kPaid, "F");
  FieldValue v;
  v.logical = c.value;
  EXPECT_EQ(DbfPutFieldValue(h_, kPaid, &v), c.result) << int(c.value);
  EXPECT_EQ(Text(kPaid), std::string(1, c.stored)) << int(c.value);
}

// The caller's byte may be a letter in either case or the number 0 or 1. Both a space and a
// question mark store a blank. The number 2 is refused, so this is not a test for nonzero.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldsLogicalPut,
    ::testing::Values(LogicalCase{'T', 0, 'T'}, LogicalCase{'t', 0, 'T'}, LogicalCase{'Y', 0, 'T'},
                      LogicalCase{'y', 0, 'T'}, LogicalCase{1, 0, 'T'}, LogicalCase{'F', 0, 'F'},
                      LogicalCase{'n', 0, 'F'}, LogicalCase{0, 0, 'F'}, LogicalCase{' ', 0, ' '},
                      LogicalCase{'?', 0, ' '}, LogicalCase{'X', kErrBadData, 'F'},
                      LogicalCase{2, kErrBadData, 'F'}));

// Reading does not mirror storing: letters come back as the numbers 1 and 0, and a blank as a
// question mark, which the put accepts as blank again.
TEST_F(FieldsTest, LogicalRead) {
  struct Case {
    const char* stored;
    int32_t result;
    uint8_t value;
  } cases[] = {{"Y", 0, 1}, {"t", 0, 1}, {"N", 0, 0}, {"f", 0, 0}, {" ", kStatusBlankField, '?'},
               {"X", 0, 55}};  // another byte leaves the caller's value
  for (const Case& c : cases) {
    PutRaw(kPaid, c.stored);
    FieldValue v;
    // 55 is none of the values a read produces, so finding it afterwards proves the byte was left
    // alone.
    v.logical = 55;
    EXPECT_EQ(DbfGetFieldValue(h_, kPaid, &v), c.result) << c.stored;
    EXPECT_EQ(v.logical, c.value) << c.stored;
  }
}

TEST_F(FieldsTest, MemoBlockNumbers) {
  FieldValue v;
  // Block 0 is written as a right-aligned digit, not as blanks, although a blank field also reads
  // as 0. Only the status tells the two apart.
  v.memoBlock = 0;
  EXPECT_EQ(DbfPutFieldValue(h_, kNotes, &v), 0);
  EXPECT_EQ(Text(kNotes), "         0");
  v.memoBlock = 1497;
  EXPECT_EQ(DbfPutFieldValue(h_, kNotes, &v), 0);
  EXPECT_EQ(Text(kNotes), "      1497");
  // The largest block number has ten digits and fills the field exactly.
  v.memoBlock = INT32_MAX;
  EXPECT_EQ(DbfPutFieldValue(h_, kNotes, &v), 0);
  EXPECT_EQ(Text(kNotes), "2147483647");
  v.memoBlock = -1;
  EXPECT_EQ(DbfPutFieldValue(h_, kNotes, &v), kErrBadData);
  EXPECT_EQ(Text(kNotes), "2147483647");
  FieldValue back;
  EXPECT_EQ(DbfGetFieldValue(h_, kNotes, &back), 0);
  EXPECT_EQ(back.memoBlock, INT32_MAX);
  PutRaw(kNotes, "          ");
  back.memoBlock = 9;
  EXPECT_EQ(DbfGetFieldValue(h_, kNotes, &back), kStatusBlankField);
  EXPECT_EQ(back.memoBlock, 0);
}

// A damaged memo field whose number lies beyond 32 bits reads as a block no memo file has,
// never as the number's low 32 bits (4294967297 is not block 1).
TEST_F(FieldsTest, MemoBlockNumbersBeyond32BitsDoNotWrap) {
  // 2147483648 is the first number past INT32_MAX and already reads as INT32_MAX. Negative numbers
  // within range come back unchanged, although the put refuses to store them.
  const struct {
    const char* stored;
    int32_t block;
  } cases[] = {{"4294967297", INT32_MAX}, {"2147483648", INT32_MAX}, {"9999999999", INT32_MAX},
               {"-999999999", -999999999}, {"       -12", -12}, {"         7", 7}};
  for (const auto& c : cases) {
    std::string bytes = c.stored;
    bytes.resize(10, ' ');
    PutRaw(kNotes, bytes);
    FieldValue v;
    EXPECT_EQ(DbfGetFieldValue(h_, kNotes, &v), 0) << c.stored;
    EXPECT_EQ(v.memoBlock, c.block) << c.stored;
  }
}

TEST_F(FieldsTest, CharacterTexts) {
  FieldValue v;
  std::strcpy(v.text, "ABCDEFGHIJKL");
  // Character text that is too long is cut to the field and reported with a status, whereas a
  // number that does not fit is refused and nothing is stored.
  EXPECT_EQ(DbfPutFieldValue(h_, kName, &v), kStatusTruncated);
  EXPECT_EQ(Text(kName), "ABCDEFGHIJ");
  std::strcpy(v.text, "Lee");
  EXPECT_EQ(DbfPutFieldValue(h_, kName, &v), 0);
  EXPECT_EQ(Text(kName), "Lee       ");
  FieldValue back;
  EXPECT_EQ(DbfGetFieldValue(h_, kName, &back), 0);
  // Trailing blanks are part of the value read; a caller who wants the bare text must trim it.
  EXPECT_STREQ(back.text, "Lee       ");
  EXPECT_EQ(DbfPutFieldText(h_, kName, ""), 0);
  EXPECT_EQ(DbfGetFieldValue(h_, kName, &back), kStatusBlankField);
  EXPECT_STREQ(back.text, "          ");
  // Text goes in as text whatever the type.
  EXPECT_EQ(DbfPutFieldText(h_, kAmount, "1.5"), 0);
  // Text is left-aligned, even in a numeric field, where the typed put aligns to the right.
  EXPECT_EQ(Text(kAmount), "1.5  ");
  EXPECT_EQ(DbfPutFieldText(h_, kBorn, "2005010199"), kStatusTruncated);
  EXPECT_EQ(Text(kBorn), "20050101");
  // The neighbours of a field are never touched.
  EXPECT_EQ(ImageText(h_).substr(0, 25), " " + std::string(10, ' ') + "1.5  20050101 ");
}

TEST_F(FieldsTest, RawBytesAndBufferSizes) {
  // Surplus bytes are dropped with a plain 0, unlike the text put, which reports truncation. Too
  // few bytes are an error, because the raw put does not pad.
  EXPECT_EQ(DbfPutFieldRaw(h_, kName, "0123456789XYZ", 13), 0);
  EXPECT_EQ(Text(kName), "0123456789");
  EXPECT_EQ(DbfPutFieldRaw(h_, kName, "short", 5), kErrFieldLength);
  // The buffer needs the field's width plus one byte for the terminator, so 10 is one too few for
  // NAME and 11 is just enough.
  char small[10];
  EXPECT_EQ(DbfGetFieldText(h_, kName, small, sizeof small), kErrFieldLength);
  char exact[11];
  EXPECT_EQ(DbfGetFieldText(h_, kName, exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "0123456789");
}

TEST_F(FieldsTest, CharacterFieldLongerThanAValueIsRefused) {
  // Another program's table: one C field of 3000 bytes (byte 17 holds the length's high byte).
  const std::string path = dir_.File("LONG.DBF");
  CreateTable(path, {FieldOf("TEXT", 'C', 2000)});
  std::vector<uint8_t> bytes = FileBytes(path);
  // The record length in the header must agree with the patched field: 3000 bytes and one for the
  // deletion mark.
  StoreLe16(&bytes[10], 3001);
  // The descriptor starts at byte 32, so its length bytes 16 and 17 are at 48 and 49. 3000 is
  // split into 184 and 11, as 11 * 256 + 184 = 3000.
  bytes[48] = 3000 & 0xFF;
  bytes[49] = 3000 >> 8;
  WriteBytes(path, bytes);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6), 0);
  FieldValue v;
  // The field is longer than FieldValue's text, so the typed read is refused rather than cut. The
  // text read into a caller's buffer of 3001 bytes still works.
  EXPECT_EQ(DbfGetFieldValue(h, 0, &v), kErrFieldLength);
  std::vector<char> text(3001);
  EXPECT_EQ(DbfGetFieldText(h, 0, text.data(), 3001), kStatusBlankField);
  // Fills the value to its longest text, 2048 characters. Storing it is no truncation, as the
  // field is longer, and the other 952 bytes become blanks.
  std::memset(v.text, 'x', sizeof v.text - 1);
  v.text[sizeof v.text - 1] = '\0';
  EXPECT_EQ(DbfPutFieldValue(h, 0, &v), 0);
  EXPECT_EQ(DbfGetFieldText(h, 0, text.data(), 3001), 0);
  EXPECT_EQ(std::string(text.data()), std::string(2048, 'x') + std::string(952, ' '));
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(FieldsTest, FieldIndexOutOfRange) {
  FieldValue v;
  char text[64];
  // kFieldCount is the first index past the end. The cast gives the list a single element type,
  // without which the loop would not compile.
  for (int32_t f : {-1, static_cast<int>(kFieldCount), 1000}) {
    EXPECT_EQ(DbfGetFieldText(h_, f, text, sizeof text), kErrFieldCount);
    EXPECT_EQ(DbfGetFieldValue(h_, f, &v), kErrFieldCount);
    EXPECT_EQ(DbfPutFieldRaw(h_, f, text, sizeof text), kErrFieldCount);
    EXPECT_EQ(DbfPutFieldText(h_, f, "x"), kErrFieldCount);
    EXPECT_EQ(DbfPutFieldValue(h_, f, &v), kErrFieldCount);
    EXPECT_EQ(DbfFieldInfo(h_, f, text, nullptr, nullptr, nullptr), kErrFieldCount);
  }
  // Field 0 would be valid, so the error here comes from the handle, which was never opened.
  EXPECT_EQ(DbfGetFieldText(77, 0, text, sizeof text), kErrInvalidHandle);
}

TEST_F(FieldsTest, FindFieldIgnoresCaseAndMatchesWholeNames) {
  const std::string path = dir_.File("N.DBF");
  // IDX stands before ID on purpose: a lookup that matched prefixes would answer index 0 for "id".
  CreateTable(path, {FieldOf("IDX", 'C', 1), FieldOf("ID", 'C', 1), FieldOf("ABCDEFGHIJK", 'C', 1)});
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6), 0);
  struct Case {
    const char* name;
    int32_t result;
    int32_t field;
  } cases[] = {{"id", 0, 1}, {"Idx", 0, 0}, {"I", kErrFieldName, -1}, {"IDXY", kErrFieldName, -1},
               {"abcdefghijk", 0, 2}, {"ABCDEFGHIJKLMN", 0, 2}, {"", kErrFieldName, -1}};
  for (const Case& c : cases) {
    // A failed lookup must leave the caller's index as it was, which the -1 makes visible.
    int32_t f = -1;
    EXPECT_EQ(DbfFindField(h, c.name, &f), c.result) << c.name;
    EXPECT_EQ(f, c.field) << c.name;
  }
  // The exact lookup the key builders and the evaluator use: names as stored (upper case),
  // the whole given text, never a prefix of it.
  const DbfTable* table = DbfTableOf(h);
  const std::string text = "IDXABCDEFGHIJKL";
  // The name is given by pointer and length and needs no terminator, so it can be taken from the
  // middle of a longer text. Length 2 selects ID and length 3 selects IDX from the same start.
  EXPECT_EQ(table->FieldNamed(text.data(), 2), &table->fields[1]);
  EXPECT_EQ(table->FieldNamed(text.data(), 3), &table->fields[0]);
  EXPECT_EQ(table->FieldNamed(text.data() + 3, 11), &table->fields[2]);
  // Twelve characters match nothing here, whereas DbfFindField above ignores what follows the
  // eleventh character of such a long name.
  EXPECT_EQ(table->FieldNamed(text.data() + 3, 12), nullptr);
  EXPECT_EQ(table->FieldNamed("id", 2), nullptr);
  EXPECT_EQ(table->FieldNamed(text.data(), 0), nullptr);
  EXPECT_EQ(DbfClose(h), 0);
}

TEST(DatesNumbers, LeapYearsAndMonthLengths) {
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_FALSE(IsLeapYear(2005));
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_EQ(DaysInMonth(2004, 2), 29);
  EXPECT_EQ(DaysInMonth(2005, 2), 28);
  EXPECT_EQ(DaysInMonth(2005, 4), 30);
  EXPECT_EQ(DaysInMonth(2005, 12), 31);
  // A month outside the year gives 0 days, so no day number can be valid in it.
  EXPECT_EQ(DaysInMonth(2005, 13), 0);
  // Every day of four centuries against the rule, counted from the month lengths.
  int days = 0;
  for (int y = 1600; y < 2000; ++y) {
    for (int m = 1; m <= 12; ++m) days += DaysInMonth(y, m);
  }
  // 400 * 365 days plus 97 leap days. Of the 100 years divisible by 4, the centuries 1700, 1800
  // and 1900 drop out.
  EXPECT_EQ(days, 146097);
}

TEST(DatesNumbers, ParseFormatAndConvert) {
  // The parts start at 1, so the sum of 0 below shows that a blank date clears all three.
  int32_t y = 1, m = 1, d = 1;
  EXPECT_EQ(ParseDate("   ", kEngineDateFormat, &y, &m, &d), kStatusBlankDate);
  EXPECT_EQ(y + m + d, 0);
  EXPECT_EQ(ParseDate("", kEngineDateFormat, &y, &m, &d), kStatusBlankDate);
  EXPECT_EQ(ParseDate("  19991231", kEngineDateFormat, &y, &m, &d), 0);
  EXPECT_EQ(y * 10000 + m * 100 + d, 19991231);
  EXPECT_EQ(ParseDate("1999123", kEngineDateFormat, &y, &m, &d), kErrInvalidDate);
  // Blanks are skipped only before the date; one after it is an error.
  EXPECT_EQ(ParseDate("19991231 ", kEngineDateFormat, &y, &m, &d), kErrInvalidDate);
  char out[9];
  EXPECT_EQ(FormatDate(5, 1, 2, kEngineDateFormat, out), 0);
  EXPECT_STREQ(out, "00050102");
  // The format has four digits for the year, so 9999 is the last one it can show.
  EXPECT_EQ(FormatDate(10000, 1, 1, kEngineDateFormat, out), kErrInvalidDate);
  EXPECT_EQ(FormatDate(2001, 2, 29, kEngineDateFormat, out), kErrInvalidDate);
  EXPECT_EQ(ConvertDate("20040229", kEngineDateFormat, out, kEngineDateFormat), 0);
  EXPECT_STREQ(out, "20040229");
  EXPECT_EQ(ConvertDate("20030229", kEngineDateFormat, out, kEngineDateFormat), kErrInvalidDate);
  // A blank date is passed on as eight blanks with its own status, so the output is usable as a
  // blank date field.
  EXPECT_EQ(ConvertDate("        ", kEngineDateFormat, out, kEngineDateFormat), kStatusBlankDate);
  EXPECT_STREQ(out, "        ");
}

struct FormatCase {
  double value;
  int32_t width, decimals;
  char pad;
  int32_t result;
  const char* text;
};
void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.value << " width " << c.width << " decimals " << c.decimals << " pad '" << c.pad
       << "'";
}

class DatesNumbersFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DatesNumbersFormat, WidthDecimalsPaddingAndOverflow) {
  const FormatCase c = GetParam();
  char out[300];
  EXPECT_EQ(FormatNumber(c.value, c.width, c.decimals, c.pad, out), c.result) << c.value;
  // The text is compared for overflow too, since the function then still writes a result.
  EXPECT_STREQ(out, c.text) << c.value;
}

// Zero padding goes between the sign and the digits, as in -0003. On overflow the width is filled
// with nines around the point, and a negative number gives up one place for its sign: 100 shows as
// 99.99 but -100 as -9.99. The point is dropped when only the decimals fit, and the text is empty
// when the width is 0 or smaller than the decimals.
INSTANTIATE_TEST_SUITE_P(
    Table, DatesNumbersFormat,
    ::testing::Values(FormatCase{12.5, 5, 2, ' ', kNumberFits, "12.50"},
                      FormatCase{12.5, 7, 2, ' ', kNumberFits, "  12.50"},
                      FormatCase{12.5, 7, 2, '0', kNumberFits, "0012.50"},
                      FormatCase{-3, 5, 0, '0', kNumberFits, "-0003"},
                      FormatCase{100, 5, 2, ' ', kNumberOverflow, "99.99"},
                      FormatCase{-100, 5, 2, ' ', kNumberOverflow, "-9.99"},
                      FormatCase{123456, 4, 0, ' ', kNumberOverflow, "9999"},
                      FormatCase{-123456, 4, 0, ' ', kNumberOverflow, "-999"},
                      // 0 that does not fit shows the overflow pattern like any number
                      FormatCase{0.0, 2, 2, ' ', kNumberOverflow, "99"},
                      FormatCase{0.0, 3, 2, ' ', kNumberOverflow, ".99"},
                      FormatCase{0.0, 1, 1, ' ', kNumberOverflow, "9"},
                      FormatCase{0.0, 3, 2, '0', kNumberOverflow, ".99"},
                      // every digit of the double is kept
                      FormatCase{9007199254740991.0, 19, 0, ' ', kNumberFits, "   9007199254740991"},
                      FormatCase{12345678901234.56, 19, 2, ' ', kNumberFits, "  12345678901234.56"},
                      FormatCase{0.0, 4, 2, ' ', kNumberFits, "0.00"},
                      FormatCase{1.0, 0, 0, ' ', kNumberOverflow, ""},
                      FormatCase{1.0, 3, 4, ' ', kNumberOverflow, ""}));

TEST(DatesNumbers, ReadingTexts) {
  EXPECT_EQ(ReadNumberText("  12.50", 7), 12.5);
  EXPECT_EQ(ReadNumberText("-0.01", 5), -0.01);
  EXPECT_EQ(ReadNumberText("+7", 2), 7.0);
  EXPECT_EQ(ReadNumberText("12345", 3), 123.0);  // never beyond the length
  // The C library's strtod would accept this word as not-a-number; here it must read as 0, so that
  // no NaN gets into calculations.
  EXPECT_EQ(ReadNumberText("  nan", 5), 0.0);
  EXPECT_EQ(ReadNumberText("     ", 5), 0.0);
  EXPECT_EQ(ReadIntegerText("      1497", 10), 1497);
  EXPECT_EQ(ReadIntegerText("  -5", 4), -5);
  // As with numbers, text without leading digits gives 0 and no error.
  EXPECT_EQ(ReadIntegerText("  x5", 4), 0);
}

}  // namespace
