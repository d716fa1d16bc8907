// File format: created files, geometry, header checks on open, numeric keys, information.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ntx_test_util.h"

namespace {

using FormatTest = IndexTest;

// Checks the raw bytes of a new file, field by field, so a layout change that reading and writing
// share would still fail here.
TEST_F(FormatTest, CreatedFileIsExactlyHeaderAndFreshRoot) {
  char expression[] = "upper(name) + city";
  const std::string path = dir.File("a.ntx");
  ASSERT_EQ(NtxCreate(path.c_str(), 'c' | kNtxUnique, expression, 20, 3), 0);
  EXPECT_STREQ(expression, "upper(name)+city");  // spaces removed in the caller's text
  const std::vector<uint8_t> b = ReadFileBytes(path);
  // One header page and one root page of 1024 bytes each; the root offset below is therefore 1024.
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(Get16(b, 0x00), 6);
  EXPECT_EQ(Get16(b, 0x02), 1);
  EXPECT_EQ(Get32(b, 0x04), 1024u);
  EXPECT_EQ(Get32(b, 0x08), 0u);
  // An item takes 8 bytes more than its key: 20 + 8 = 28.
  EXPECT_EQ(Get16(b, 0x0C), 28);
  EXPECT_EQ(Get16(b, 0x0E), 20);
  EXPECT_EQ(Get16(b, 0x10), 0);  // decimals only for numeric keys
  EXPECT_EQ(Get16(b, 0x12), 32);
  EXPECT_EQ(Get16(b, 0x14), 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[0x16])), "UPPER(NAME)+CITY");
  // The expression field is 256 bytes long, 0x16 up to 0x116. The text fills 16 of them and the
  // rest has to be zero.
  for (size_t i = 0x16 + 16; i < 0x116; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_EQ(Get16(b, 0x116), 1);
  EXPECT_EQ(Get16(b, 0x118), 0);
  EXPECT_EQ(Get16(b, 0x11A), 0);
  for (size_t i = 0x11C; i < 1024; ++i) ASSERT_EQ(b[i], 0) << i;
  // The root: count 0, slot table from 2 + 2 * 33 stepping by the item size, rest zero.
  EXPECT_EQ(Get16(b, 1024), 0);
  // There is one slot more than the maximum of 32 items. The last one starts at 68 + 32 * 28 = 964
  // and ends at 992, inside the page.
  for (uint32_t i = 0; i <= 32; ++i) EXPECT_EQ(Get16(b, 1024 + 2 + 2 * i), 68 + i * 28) << i;
  for (size_t i = 1024 + 68; i < 2048; ++i) ASSERT_EQ(b[i], 0) << i;
}

// Descending order shows twice in the header, in the signature (7 instead of 6) and in the word at
// 0x118.
TEST_F(FormatTest, DescendingSignatureAndNumericDecimals) {
  char expression[] = "AMOUNT";
  const std::string path = dir.File("n.ntx");
  ASSERT_EQ(NtxCreate(path.c_str(), 'N' | kNtxDescending, expression, 10, 2), 0);
  const std::vector<uint8_t> b = ReadFileBytes(path);
  EXPECT_EQ(Get16(b, 0x00), 7);
  EXPECT_EQ(Get16(b, 0x10), 2);
  EXPECT_EQ(Get16(b, 0x118), 1);
  char dexpr[] = "born";
  // Key size 3 and 4 decimals are passed on purpose: for a date both are replaced, not refused.
  ASSERT_EQ(NtxCreate(dir.File("d.ntx").c_str(), 'D', dexpr, 3, 4), 0);
  const std::vector<uint8_t> d = ReadFileBytes(dir.File("d.ntx"));
  EXPECT_EQ(Get16(d, 0x0E), 8);  // a date key is always 8 bytes
  EXPECT_EQ(Get16(d, 0x10), 0);
}

// A page holds a 2-byte count, m + 1 slot offsets of 2 bytes and m + 1 items of key size + 8
// bytes. The maximum m is the largest even number that fits in these cases. For key size 20, m =
// 32 needs 2 + 66 + 924 = 992 bytes; 33 would need 1022 and fit, but is odd.
TEST_F(FormatTest, GeometryFormula) {
  struct Case { int32_t keySize; uint16_t maxItems; uint16_t half; };
  for (const Case& c : {Case{1, 90, 45}, Case{8, 54, 27}, Case{10, 50, 25}, Case{20, 32, 16}, Case{100, 8, 4}}) {
    char expression[] = "K";
    const std::string path = dir.File("g" + std::to_string(c.keySize) + ".ntx");
    ASSERT_EQ(NtxCreate(path.c_str(), 'C', expression, c.keySize, 0), 0);
    const std::vector<uint8_t> b = ReadFileBytes(path);
    EXPECT_EQ(Get16(b, 0x12), c.maxItems) << c.keySize;
    EXPECT_EQ(Get16(b, 0x14), c.half) << c.keySize;
  }
  // For key size 4, 72 items need 2 + 146 + 876 = 1024 bytes, exactly a page. This engine stops at
  // 70 there, while the peer formula accepts the full page. The loop below shows that no other key
  // size differs.
  EXPECT_EQ(NtxMaxItemsFor(4), 70);
  EXPECT_EQ(NtxPeerMaxItemsFor(4), 72);
  for (int32_t k = 1; k <= 100; ++k) {
    if (k != 4) {
      EXPECT_EQ(NtxMaxItemsFor(k), NtxPeerMaxItemsFor(k)) << k;
    }
  }
  EXPECT_EQ(NtxPositionStackLength(25), 7);
}

// Arguments of one NtxCreate call and the code it has to answer; the expression is made up of
// expressionLength letters.
struct CreateCase {
  int32_t type;
  int32_t keySize;
  int32_t decimals;
  size_t expressionLength;
  int32_t expected;
};

// Rows sit on both sides of a limit where possible. An expression of 255 characters passes and one
// of 256 does not. A numeric key of size 10 takes 8 decimals but not 9, because the point and one
// digit before it need room too.
TEST_F(FormatTest, CreateErrors) {
  const CreateCase cases[] = {
      {'C', 101, 0, 4, kErrKeyLength},  {'C', 0, 0, 4, kErrKeyLength},   {'N', 20, 0, 4, kErrKeyLength},
      {'N', 10, 9, 4, kErrDecimals},    {'N', 1, 0, 4, kErrDecimals},    {'N', 19, 16, 4, kErrDecimals},
      {'L', 1, 0, 4, kErrKeyType},      {'M', 10, 0, 4, kErrKeyType},    {'C', 10, 0, 256, kErrBadKeyExpression},
      {'C', 10, 0, 255, 0},             {'n', 10, 8, 4, 0},              {'N', 3, 1, 4, 0},
  };
  for (const CreateCase& c : cases) {
    // NtxCreate edits the expression in place, so it gets a writable string of its own for each
    // case.
    std::string text(c.expressionLength, 'X');
    const std::string path = dir.File("c.ntx");
    EXPECT_EQ(NtxCreate(path.c_str(), c.type, text.data(), c.keySize, c.decimals), c.expected)
        << static_cast<char>(c.type) << c.keySize << "," << c.decimals;
    // The engine's error field follows every call, so a successful create has to set it back to 0.
    EXPECT_EQ(Engine().engineError, c.expected);
  }
}

// A created index with one header field changed.
struct OpenCase {
  const char* what;
  size_t offset;
  // Bytes to overwrite at offset, 2 or 4; 0 means the expression field is overwritten instead, and
  // offset and value are not used.
  int width;
  uint32_t value;
  int32_t expected;
};

// Each case starts from a good file with key size 20, item size 28, maximum 32, half page 16 and
// 2048 bytes, and breaks one field. Root 1536 is off a page boundary, and 2048 is the first offset
// past the end.
TEST_F(FormatTest, OpenChecksInOrder) {
  const OpenCase cases[] = {
      {"key size 0", 0x0E, 2, 0, kErrKeyLength},
      {"key size 101", 0x0E, 2, 101, kErrKeyLength},
      {"item size 27", 0x0C, 2, 27, kErrItemLength},
      {"root 1536", 0x04, 4, 1536, kErrRootPage},
      {"root 0", 0x04, 4, 0, kErrRootPage},
      {"root past the end", 0x04, 4, 2048, kErrRootPage},
      {"maximum items 30", 0x12, 2, 30, kErrMaxKeys},
      {"half page 15", 0x14, 2, 15, kErrMinKeys},
      {"expression not terminated", 0, 0, 0, kErrBadKeyExpression},
  };
  char expression[] = "NAME";
  const std::string base = dir.File("base.ntx");
  ASSERT_EQ(NtxCreate(base.c_str(), 'C', expression, 20, 0), 0);
  for (const OpenCase& c : cases) {
    std::vector<uint8_t> b = ReadFileBytes(base);
    if (c.width == 2) Put16(b, c.offset, static_cast<uint16_t>(c.value));
    if (c.width == 4) Put32(b, c.offset, c.value);
    // Fills all 256 bytes of the field, so that no terminator is left in it.
    if (c.width == 0) std::memset(&b[0x16], 'A', 256);
    const std::string path = dir.File("bad.ntx");
    WriteFileBytes(path, b);
    // Starting from a value that is neither -1 nor a result shows that the failed open itself sets
    // the handle to -1.
    int32_t handle = 7;
    EXPECT_EQ(NtxOpen(&handle, path.c_str(), 0), c.expected) << c.what;
    EXPECT_EQ(handle, -1) << c.what;
  }
  EXPECT_EQ(Engine().handlesInUse, 0);  // every failed open gave its slot back
  // The first failing check wins: key size before item size.
  std::vector<uint8_t> b = ReadFileBytes(base);
  Put16(b, 0x0E, 0);
  Put16(b, 0x0C, 99);
  WriteFileBytes(dir.File("two.ntx"), b);
  int32_t handle = -1;
  EXPECT_EQ(NtxOpen(&handle, dir.File("two.ntx").c_str(), 0), kErrKeyLength);
  EXPECT_EQ(NtxOpen(&handle, base.c_str(), 3), kErrBadVersion);
  EXPECT_EQ(NtxOpen(&handle, dir.File("missing.ntx").c_str(), 0), kErrNotFound);
  // 100 bytes cannot supply a full header, so the open fails while reading, before the field
  // checks.
  std::vector<uint8_t> shortFile(100, 0);
  WriteFileBytes(dir.File("short.ntx"), shortFile);
  EXPECT_EQ(NtxOpen(&handle, dir.File("short.ntx").c_str(), 0), kErrReadFailure);
}

TEST_F(FormatTest, OtherWritersGeometryForKeySizeFourIsAccepted) {
  char expression[] = "CODE";
  const std::string base = dir.File("k4.ntx");
  ASSERT_EQ(NtxCreate(base.c_str(), 'C', expression, 4, 0), 0);
  std::vector<uint8_t> b = ReadFileBytes(base);
  EXPECT_EQ(Get16(b, 0x12), 70);
  EXPECT_EQ(Get16(b, 0x14), 35);
  // The other writers' page: 72 items, slot table for 73 slots of 12 bytes (exactly 1024).
  Put16(b, 0x12, 72);
  Put16(b, 0x14, 36);
  // The table has to be rewritten along with the maximum. The created root places its first item
  // at 2 + 2 * 71 = 144, but 73 slot entries reach up to byte 148 and would overlap it.
  for (uint32_t i = 0; i <= 72; ++i) Put16(b, 1024 + 2 + 2 * i, static_cast<uint16_t>(2 + 2 * 73 + i * 12));
  WriteFileBytes(base, b);
  int32_t handle = -1;
  ASSERT_EQ(NtxOpen(&handle, base.c_str(), 0), 0);
  // Multiplying by 37 scatters the keys without repeating one, as 37 and 1000 share no factor. 300
  // keys are more than one page of 72 holds, so pages split under the geometry taken from the
  // file.
  for (uint32_t r = 1; r <= 300; ++r) {
    char key[8];
    std::snprintf(key, sizeof key, "%04u", (r * 37) % 1000);
    ASSERT_EQ(NtxAddKey(handle, key, r), 0);
  }
  EXPECT_TRUE(IndexIsSound(handle));
  EXPECT_EQ(WalkForward(handle).size(), 300u);
  ASSERT_EQ(NtxClose(handle), 0);
  // Half page disagreeing with the maximum is still refused; 72 items for key size 5 too.
  Put16(b, 0x14, 35);
  // b still holds the empty index, so this also discards the 300 keys added above.
  WriteFileBytes(base, b);
  EXPECT_EQ(NtxOpen(&handle, base.c_str(), 0), kErrMinKeys);
  Put16(b, 0x14, 36);
  // The item size changes with the key size (5 + 8 = 13); otherwise the item length check would
  // answer first.
  Put16(b, 0x0E, 5);
  Put16(b, 0x0C, 13);
  WriteFileBytes(base, b);
  EXPECT_EQ(NtxOpen(&handle, base.c_str(), 0), kErrMaxKeys);
}

// The byte at 0x11A: a flag byte turns binary compare on, while a condition text that other
// writers keep there leaves the index compared like their unconditional ones. Binary compare
// shows in a short SeekEqual: the search key is then neither padded nor cut to its text.
TEST_F(FormatTest, ConditionTextAtTheBinaryFlagIsNotTakenForTheFlag) {
  struct FlagCase {
    std::vector<uint8_t> field;  // bytes written from 0x11A on
    bool binary;
  };
  // The field counts as text only if printable characters run up to a zero byte. The original
  // bytes after the field are zero, so a lone 0x01 is followed by a terminator as well and is a
  // flag only because it is not printable.
  const std::vector<FlagCase> cases = {
      {{0x00}, false},
      {{0x01}, true},
      {{0xFF}, true},
      {{'A', 'M', 'O', 'U', 'N', 'T', '>', '0', 0x00}, false},
      {{'!', 'D', 'E', 'L', 'E', 'T', 'E', 'D', '(', ')', 0x00}, false},
      {{'P', 0x00}, false},
      {{'P', 0x01, 0x00}, true},  // not a text: a control byte before the terminator
  };
  const std::string path = dir.File("cond.ntx");
  char expression[] = "NAME";
  ASSERT_EQ(NtxCreate(path.c_str(), 'C', expression, 10, 0), 0);
  int32_t handle = -1;
  ASSERT_EQ(NtxOpen(&handle, path.c_str(), 0), 0);
  ASSERT_EQ(NtxAddKey(handle, "AB        ", 1), 0);
  ASSERT_EQ(NtxClose(handle), 0);
  const std::vector<uint8_t> original = ReadFileBytes(path);
  for (const FlagCase& c : cases) {
    std::vector<uint8_t> b = original;
    std::copy(c.field.begin(), c.field.end(), b.begin() + 0x11A);
    WriteFileBytes(path, b);
    ASSERT_EQ(NtxOpen(&handle, path.c_str(), 0), 0);
    EXPECT_EQ(FindIndex(handle)->binaryCompare != 0, c.binary != 0) << int{c.field[0]};
    // Filled anew for each case, because a successful seek writes the stored key into it. The
    // bytes after AB are zero, not spaces, which is why binary compare misses the stored "AB" with
    // its eight spaces.
    char key[11] = "AB";
    uint32_t recno = 0;
    EXPECT_EQ(NtxSeek(handle, key, &recno, kSeekEqual), c.binary ? kStatusNotFound : 0);
    ASSERT_EQ(NtxClose(handle), 0);
  }
  // A field without a terminator is no text either.
  std::vector<uint8_t> b = original;
  // Covers the whole 256-byte field, so the search for a terminator finds none inside it.
  std::fill(b.begin() + 0x11A, b.begin() + 0x11A + 256, 'X');
  WriteFileBytes(path, b);
  ASSERT_EQ(NtxOpen(&handle, path.c_str(), 0), 0);
  EXPECT_NE(FindIndex(handle)->binaryCompare, 0);
  ASSERT_EQ(NtxClose(handle), 0);
}

TEST_F(FormatTest, FileLengthNotAPageMultipleOpensWithWarning) {
  char expression[] = "NAME";
  const std::string path = dir.File("w.ntx");
  ASSERT_EQ(NtxCreate(path.c_str(), 'C', expression, 10, 0), 0);
  std::vector<uint8_t> b = ReadFileBytes(path);
  // Two whole pages and a tail of 100 bytes.
  b.resize(2048 + 100, 0);
  WriteFileBytes(path, b);
  int32_t handle = -1;
  // The status is a warning, not an error: the handle is valid and has to be closed as usual.
  ASSERT_EQ(NtxOpen(&handle, path.c_str(), 0), kStatusFileSize);
  ASSERT_GE(handle, 0);
  // Pages appended after a short tail still start on a page boundary.
  for (uint32_t r = 1; r <= 120; ++r) ASSERT_EQ(NtxAddKey(handle, std::to_string(r).c_str(), r), 0);
  EXPECT_TRUE(IndexIsSound(handle));
  EXPECT_EQ(NtxClose(handle), 0);
}

// Opens the index with three mode flags and compares what the information record reports with what
// was given at creation.
TEST_F(FormatTest, ExpressionAndInformation) {
  char expression[] = "descend( name )";
  const std::string path = dir.File("i.ntx");
  ASSERT_EQ(NtxCreate(path.c_str(), 'C' | kNtxUnique, expression, 12, 0), 0);
  int32_t handle = -1;
  ASSERT_EQ(NtxOpen(&handle, path.c_str(), kNtxModeReadOnly | kNtxModeShared | kNtxModeCommit), 0);
  char text[256];
  ASSERT_EQ(NtxGetExpression(handle, text, sizeof text), 0);
  EXPECT_STREQ(text, "DESCEND(NAME)");
  NtxInfoRecord info;
  ASSERT_EQ(NtxInfo(handle, &info), 0);
  // The record keeps at most 79 characters of the path, so a longer temporary path is compared by
  // its beginning.
  EXPECT_STREQ(info.fileName, path.substr(0, 79).c_str());
  EXPECT_EQ(info.flags, 0x07);
  EXPECT_EQ(info.keySize, 12);
  // The index was created as type C, but after opening the file the type is reported as unknown.
  EXPECT_EQ(info.keyType, '?');
  EXPECT_EQ(info.options, kNtxUnique | kNtxDescending);  // descending reported from the text
  // Counts the normal form; the text as given has 15 characters.
  EXPECT_EQ(info.expressionLength, 13);
  EXPECT_STREQ(info.expression, "DESCEND(NAME)");
  EXPECT_EQ(NtxInfo(handle + 1, &info), kErrInvalidHandle);
  EXPECT_EQ(NtxAddKey(handle, "A", 1), kErrReadOnly);
  EXPECT_EQ(NtxRefresh(handle), kStatusNothingToDo);
  EXPECT_EQ(NtxClose(handle), 0);
  // The first close gave the handle up, so a second one is reported instead of closing something
  // else.
  EXPECT_EQ(NtxClose(handle), kErrInvalidHandle);
}

// Runs both overloads, the character buffer and the string, over the same cases, so the two cannot
// drift apart. Text made up of spaces only becomes empty.
TEST(ExpressionText, NormalFormRemovesSpacesAndUpperCases) {
  const std::pair<const char*, const char*> cases[] = {
      {"descend( name )", "DESCEND(NAME)"}, {"  ", ""}, {"", ""}, {"Upper(City)+str(id,5)", "UPPER(CITY)+STR(ID,5)"}};
  for (const auto& [given, normal] : cases) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", given);
    NormalizeExpression(text);
    EXPECT_STREQ(text, normal) << given;
    std::string held = given;
    NormalizeExpression(&held);
    EXPECT_EQ(held, normal) << given;
  }
}

// One conversion: the expected key bytes and the expected status. The key is compared on overflow
// too, so what is left in the buffer then is fixed as well.
struct NumericCase {
  double value;
  int32_t keySize;
  int32_t decimals;
  const char* key;
  int32_t status;
};

// Negative keys are the digits of the absolute value with each byte b replaced by 0x5C - b: 0
// (0x30) becomes 0x2C, 7 (0x37) becomes 0x25, and the point maps to itself. A larger absolute
// value thus gives smaller bytes, and all of them lie below the digit 0, so plain byte order is
// numeric order. Overflow is reported when rounding carries out of the field, as 99999.6 does in
// five digits, but not for 123456, which only loses its first digit.
TEST_F(FormatTest, NumericKeys) {
  const NumericCase cases[] = {
      {7, 5, 0, "00007", 0},
      {7.5, 5, 0, "00007", 0},  // a 5 followed by zeros only is dropped
      {7.51, 5, 0, "00008", 0},
      {-7, 5, 0, "\x2C\x2C\x2C\x2C\x25", 0},
      {99999.6, 5, 0, "00000", kStatusNumericOverflow},
      {123456, 5, 0, "23456", 0},  // digits that do not fit on the left are dropped
      {12.5, 8, 2, "00012.50", 0},
      {-1.25, 8, 2, "\x2C\x2C\x2C\x2C\x2B\x2E\x2A\x27", 0},
      {0.125, 6, 2, "000.12", 0},  // exactly ...125: the 5 is dropped
      {9.996, 6, 2, "010.00", 0},  // the carry runs over the point
      {-99999, 6, 0, ",#####", 0},
      {1e300, 5, 0, "00000", kStatusNumericOverflow},  // too wide: nines, rounded up
      // every digit the double holds counts: these keys differ in their last digit
      {1000000000000001.0, 16, 0, "1000000000000001", 0},
      {1000000000000000.0, 16, 0, "1000000000000000", 0},
      {9007199254740991.0, 19, 0, "0009007199254740991", 0},
      {12345678901234.56, 19, 2, "0012345678901234.56", 0},
  };
  for (const NumericCase& c : cases) {
    // Zeroed for each case, so the comparison as a string ends right after the key.
    char key[32] = {};
    EXPECT_EQ(NtxNumericKeyFor(key, c.value, c.keySize, c.decimals), c.status) << c.value;
    EXPECT_EQ(std::string(key), std::string(c.key)) << c.value;
  }
  // Through an open index: its key size and decimals.
  char expression[] = "AMOUNT";
  ASSERT_EQ(NtxCreate(dir.File("n.ntx").c_str(), 'N', expression, 8, 2), 0);
  int32_t handle = -1;
  ASSERT_EQ(NtxOpen(&handle, dir.File("n.ntx").c_str(), 0), 0);
  char key[9];
  EXPECT_EQ(NtxNumericKey(handle, key, 12.5), 0);
  EXPECT_STREQ(key, "00012.50");
  EXPECT_EQ(NtxClose(handle), 0);
}

// Works on bare index objects without a file. The ascending result is checked by its sign only,
// while the descending one has to be exactly 1, -1 or 0.
TEST_F(FormatTest, CompareKeysInvertsForDescending) {
  NtxIndex ascending;
  NtxIndex descending;
  descending.options = kNtxDescending;
  EXPECT_LT(CompareKeys(ascending, "AB", "AC", 2), 0);
  EXPECT_EQ(CompareKeys(descending, "AB", "AC", 2), 1);
  EXPECT_EQ(CompareKeys(descending, "AC", "AB", 2), -1);
  EXPECT_EQ(CompareKeys(descending, "AB", "AB", 2), 0);
  // Collation compares bytes unsigned by default.
  EXPECT_LT(CompareKeys(ascending, "A", "\xE0", 1), 0);
}

}  // namespace
