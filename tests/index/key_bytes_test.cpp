// Keys are key-size bytes: insertion, deletion and seeks take a key of a given length
// unchanged, zero bytes included, and pad only a key given shorter than the key size.
#include <string>
#include <vector>

#include "index/build.h"
#include "ntx_test_util.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/fields.h"

namespace {

constexpr int32_t kKeySize = 6;

std::string Bytes(const char* text, size_t length) { return std::string(text, length); }

// NAME fields as other programs write them: padded with zero bytes or with spaces.
const std::vector<std::string> kNames = {Bytes("AB\0\0\0\0", 6), Bytes("AB    ", 6),
                                         Bytes("ABC   ", 6), Bytes("AB\0\0\0\0", 6),
                                         Bytes("AB\0X\0\0", 6)};

class KeyBytesTest : public IndexTest {
 protected:
  // A table with one C field NAME, one record per name, and a bulk-built index over NAME (the
  // build stores the field's bytes as they are).
  int32_t BuildOverNames() {
    const std::string table = dir.File("T.DBF");
    DbfFieldDefinition field{};
    std::strcpy(field.name, "NAME");
    field.type = 'C';
    field.length = kKeySize;
    EXPECT_EQ(DbfCreate(table.c_str(), 1, &field, 6), 0);
    int32_t h = -1;
    EXPECT_EQ(DbfOpen(&h, table.c_str(), 6), 0);
    for (const std::string& name : kNames) {
      EXPECT_EQ(DbfPutFieldRaw(h, 0, name.data(), kKeySize), 0);
      int32_t record = 0;
      EXPECT_EQ(DbfWriteRecord(h, &record, kDbfAppend), 0);
    }
    char expression[] = "NAME";
    const std::string index = dir.File("T.NTX");
    EXPECT_EQ(NtxBuild(h, index.c_str(), 'C', expression, kKeySize, 0, nullptr), 0);
    EXPECT_EQ(DbfClose(h), 0);
    int32_t handle = -1;
    EXPECT_EQ(NtxOpen(&handle, index.c_str(), 0), 0);
    return handle;
  }
};

// Byte order: a zero byte sorts before a space, a space before a letter; equal keys keep their
// insertion (record) order.
const std::vector<Entry> kOrdered = {{kNames[0], 1}, {kNames[3], 4}, {kNames[4], 5},
                                     {kNames[1], 2}, {kNames[2], 3}};

TEST_F(KeyBytesTest, EntriesOfABulkBuildAreDeletedByTheirBytes) {
  const int32_t h = BuildOverNames();
  ASSERT_EQ(WalkForward(h), kOrdered);
  for (uint32_t recno = 1; recno <= kNames.size(); ++recno) {
    const std::string& key = kNames[recno - 1];
    const int32_t rc = NtxDeleteKey(h, key.data(), kKeySize, recno);
    EXPECT_TRUE(rc == 0 || rc == kStatusNoEntry) << "record " << recno << ": " << rc;
  }
  EXPECT_TRUE(WalkForward(h).empty());
  EXPECT_TRUE(IndexIsSound(h));
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(KeyBytesTest, InsertionKeepsZeroBytesAndComparesWholeKeys) {
  const int32_t h = CreateOpen("I.NTX", kKeySize);
  const uint32_t order[] = {3, 1, 5, 2, 4};
  for (uint32_t recno : order) {
    ASSERT_EQ(NtxAddKey(h, kNames[recno - 1].data(), kKeySize, recno), 0) << recno;
  }
  EXPECT_EQ(WalkForward(h), kOrdered);
  EXPECT_TRUE(IndexIsSound(h));
  // A shorter key is padded with spaces: "AB" is the key of record 2.
  EXPECT_EQ(NtxDeleteKey(h, "AB", 2, 2), 0);
  EXPECT_EQ(NtxDeleteKey(h, kNames[0].data(), kKeySize, 4), 0);
  EXPECT_EQ(WalkForward(h), (std::vector<Entry>{{kNames[0], 1}, {kNames[4], 5}, {kNames[2], 3}}));
  EXPECT_EQ(NtxClose(h), 0);
}

// A unique index tells keys apart by all their bytes, also after a zero byte.
TEST_F(KeyBytesTest, UniqueIndexComparesPastZeroBytes) {
  const int32_t h = CreateOpen("U.NTX", kKeySize, kNtxUnique);
  EXPECT_EQ(NtxAddKey(h, kNames[0].data(), kKeySize, 1), 0);
  EXPECT_EQ(NtxAddKey(h, kNames[4].data(), kKeySize, 2), 0);
  EXPECT_EQ(NtxAddKey(h, kNames[3].data(), kKeySize, 3), kStatusUniqueRefused);
  EXPECT_EQ(NtxAddKey(h, "AB", 2, 4), 0);
  EXPECT_EQ(NtxAddKey(h, kNames[1].data(), kKeySize, 5), kStatusUniqueRefused);
  EXPECT_EQ(WalkForward(h),
            (std::vector<Entry>{{kNames[0], 1}, {kNames[4], 2}, {kNames[1], 4}}));
  EXPECT_EQ(NtxClose(h), 0);
}

// A seek takes its key's bytes unchanged, zero bytes included: the modes that compare whole
// keys pad only a key given shorter, the prefix mode compares the bytes given. The text form
// keeps its meaning: the bytes before the terminator, padded.
TEST_F(KeyBytesTest, SeeksCompareTheBytesGiven) {
  const int32_t h = BuildOverNames();
  struct Case {
    std::string key;
    int32_t mode;
    uint32_t recnoIn;
    int32_t status;
    uint32_t recno;  // of the entry stood on
  };
  const Case cases[] = {
      {kNames[4], kSeekEqual, 0, 0, 5},
      {kNames[0], kSeekEqual, 0, 0, 1},
      {kNames[3], kSeekEntry, 4, 0, 4},
      {Bytes("AB\0\0\0\1", 6), kSeekAtOrAfter, 0, 0, 5},
      {Bytes("AB\0X\0\0", 6), kSeekAfter, 0, 0, 2},
      {Bytes("AB\0X", 4), kSeekPrefix, 0, 0, 5},
      {Bytes("AB\0", 3), kSeekPrefix, 0, 0, 1},
      {Bytes("AB ", 3), kSeekPrefix, 0, 0, 2},
      {Bytes("AB", 2), kSeekEqual, 0, 0, 2},  // padded: "AB    "
      {Bytes("AB\0", 3), kSeekEqual, 0, kStatusNotFound, 4},  // "AB\0   ": none; before it, 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.key) + " mode " + std::to_string(c.mode));
    char key[kKeySize + 1] = {};
    std::memcpy(key, c.key.data(), c.key.size());
    uint32_t recno = c.recnoIn;
    EXPECT_EQ(NtxSeek(h, key, static_cast<uint32_t>(c.key.size()), &recno, c.mode), c.status);
    EXPECT_EQ(recno, c.recno);
    EXPECT_EQ(Bytes(key, kKeySize), kNames[recno - 1]);
  }
  // The text form stops at the first zero byte.
  char text[kKeySize + 1] = {'A', 'B', '\0', 'X'};
  uint32_t recno = 0;
  EXPECT_EQ(NtxSeek(h, text, &recno, kSeekEqual), 0);
  EXPECT_EQ(recno, 2u);
  EXPECT_EQ(NtxClose(h), 0);
}

}  // namespace
