// Memos with their records: written by ADD and PUT, read back with the record (the record
// load), byte memos kept byte for byte, texts the memo file cannot hold refused before anything
// is written, and a memo that cannot be loaded never shown or overwritten.
#include "writes_support.h"

#include "ops/sequence.h"

namespace {

class MemoRecordsTest : public WritesTest {
 protected:
  // Reads record n as a GET does: the record image, then the record load with the memos.
  int32_t Load(HostFile* f, int32_t record) {
    int32_t r = DbfReadRecord(f->slot->table, record);
    if (r < 0) return r;
    f->slot->currentRecord = record;
    return LoadHostRecord(f->slot, record);
  }
  std::string Buffer(HostFile* f) {
    const Drv_MCB* memo = &f->slot->memos[0];
    return std::string(memo->buffer, static_cast<size_t>(memo->size));
  }
  // Sets record n's M field on disk to `block`, as a damaged or foreign file may hold it.
  void SetStoredBlock(HostFile* f, int32_t record, const char* block) {
    const int32_t table = f->slot->table;
    ASSERT_EQ(DbfReadRecord(table, record), 0);
    ASSERT_EQ(DbfPutFieldText(table, f->slot->memos[0].column, block), 0);
    int32_t n = record;
    ASSERT_EQ(DbfWriteRecord(table, &n, kDbfUpdate), 0);
  }
  static std::string Text(size_t length, unsigned seed) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i)
      text[i] = static_cast<char>('!' + (seed * 31 + i * 7 + i / 97) % 90);
    return text;
  }
};

TEST_F(MemoRecordsTest, AThousandMemosUpTo40000BytesWrittenRewrittenShorterAndLongerReadBack) {
  constexpr int kRecords = 1000;
  HostFile* f = CreateAndOpen(Set(true, "set", 40000), 0x12);
  auto length = [](int i, int pass) {
    size_t full = static_cast<size_t>(i) * 40000 / (kRecords - 1);
    return pass == 0 ? full : pass == 1 ? full / 3 : (full + 20000 > 40000 ? 40000 : full + 20000);
  };
  std::vector<std::string> expected(kRecords);
  for (int pass = 0; pass < 3; ++pass) {
    for (int i = 0; i < kRecords; ++i) {
      Row row;
      row.code = "M" + std::to_string(i);
      row.memo = Text(length(i, pass), static_cast<unsigned>(i + pass));
      expected[static_cast<size_t>(i)] = row.memo;
      ASSERT_EQ(pass == 0 ? Add(f, row) : PutFl(f, i + 1, row), 0) << i << " pass " << pass;
    }
  }
  for (int i : {0, 1, 2, 499, 998, 999}) {
    ASSERT_EQ(Load(f, i + 1), 0);
    std::string want = expected[static_cast<size_t>(i)];
    want.resize(40000, ' ');
    EXPECT_EQ(Buffer(f), want) << "record " << i + 1 << " through the record load";
  }
  ASSERT_EQ(st_.Close(f), 0);
  std::vector<StoredRecord> stored = Stored();
  ASSERT_EQ(stored.size(), static_cast<size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_EQ(stored[static_cast<size_t>(i)].memo.size(), expected[static_cast<size_t>(i)].size()) << i;
    EXPECT_TRUE(stored[static_cast<size_t>(i)].memo == expected[static_cast<size_t>(i)]) << i;
  }
}

TEST_F(MemoRecordsTest, AByteMemoKeepsItsZeroBytesAndTrailingZerosArePadding) {
  HostSetDeclErrorAnswer(0);  // let the byte memo through its declaration report
  HostFile* f = CreateAndOpen(Set(true, "set", 64, 0x02));
  const std::string bytes("\0\x01\0ab\0\xff", 7);
  Row row;
  row.code = "B1";
  row.memo = bytes;
  ASSERT_EQ(Add(f, row), 0);
  row.code = "B2";
  row.memo = std::string(5, '\0');
  ASSERT_EQ(Add(f, row), 0);
  std::vector<StoredRecord> stored = Stored();
  EXPECT_EQ(stored[0].memo, bytes) << "a first byte 0x00 and inner zero bytes are stored";
  EXPECT_EQ(stored[1].block, 0) << "a buffer of zero bytes is an empty byte memo";
  SetMemo(f, "junk");
  ASSERT_EQ(Load(f, 1), 0);
  EXPECT_EQ(Buffer(f), bytes + std::string(64 - bytes.size(), '\0'));
  ASSERT_EQ(Load(f, 2), 0);
  EXPECT_EQ(Buffer(f), std::string(64, '\0')) << "block 0 loads as zeros";
}

TEST_F(MemoRecordsTest, AMemoHoldingTheTerminatorIsRefusedAndNothingIsWritten) {
  for (uint8_t attributes : {0, 0x02}) {
    HostSetDeclErrorAnswer(0);
    const std::string base = attributes ? "bytes" : "text";
    FileDeclaration& d = Set(true, base, 64, attributes);
    HostFile* f = CreateAndOpen(d);
    Row row;
    row.code = "T1";
    row.memo = "ok";
    ASSERT_EQ(Add(f, row), 0);
    auto before = Snapshot();
    row.code = "T2";
    row.memo = std::string("cut\x1a here");
    EXPECT_NE(Add(f, row), 0) << base;
    EXPECT_NE(st_.Call(kOpAppend, f), 0) << base;
    EXPECT_NE(PutFl(f, 1, row), 0) << base;
    EXPECT_EQ(Snapshot(), before) << base << ": a read would stop at 0x1A";
    ASSERT_EQ(st_.Close(f), 0);
  }
}

TEST_F(MemoRecordsTest, AMemoThatCannotBeLoadedIsBlankAndNeverWrittenBack) {
  HostFile* f = CreateAndOpen(Set());
  Row row;
  row.code = "A1";
  row.memo = "memo of one";
  ASSERT_EQ(Add(f, row), 0);
  row.code = "A2";
  row.memo = "memo of two";
  ASSERT_EQ(Add(f, row), 0);
  SetStoredBlock(f, 2, "      9999");  // beyond the end of the memo file

  ASSERT_EQ(Load(f, 1), 0);
  EXPECT_EQ(Buffer(f).substr(0, 11), "memo of one");
  EXPECT_EQ(Load(f, 2), 0) << "the record is delivered";
  EXPECT_EQ(Buffer(f), std::string(kMemoSize, ' ')) << "never the previous record's memo";
  EXPECT_TRUE(f->slot->memos[0].flags & kMemoFlagLoadPending);

  // A rewrite of record 2 leaves the memo field it could not show as it is.
  std::memcpy(At(f, name_), "changed     ", 12);
  ASSERT_EQ(st_.Call(kOpPut, f), 0);
  EXPECT_EQ(Stored()[1].fields[4], "      9999");
  EXPECT_EQ(Stored()[1].fields[1], "changed     ");

  // An ADD owns every memo of its record: the pending mark does not carry the block over.
  std::memcpy(At(f, code_), "A3      ", 8);
  SetMemo(f, "memo of three");
  ASSERT_EQ(st_.Call(kOpAdd, f), 0);
  std::vector<StoredRecord> s = Stored();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2].memo, "memo of three");

  // The same with a loaded memo: a new record never shares the block of the record read.
  ASSERT_EQ(Load(f, 1), 0);
  std::memcpy(At(f, code_), "A4      ", 8);
  ASSERT_EQ(st_.Call(kOpAdd, f), 0);
  s = Stored();
  EXPECT_NE(s[3].block, s[0].block);
  EXPECT_EQ(s[3].memo, "memo of one");
}

TEST_F(MemoRecordsTest, AMemoLongerThanItsBufferIsNotShownNorOverwritten) {
  {
    HostFile* f = CreateAndOpen(Set());
    Row row;
    row.code = "L1";
    row.memo = std::string(500, 'x');
    ASSERT_EQ(Add(f, row), 0);
    ASSERT_EQ(st_.Close(f), 0);
  }
  HostFile* f = Set(true, "set", 100).Build();
  ASSERT_EQ(st_.Open(f, 0x42), 0);
  SetMemo(f, "previous");
  EXPECT_EQ(Load(f, 1), 0);
  EXPECT_EQ(Buffer(f), std::string(100, ' '));
  ASSERT_EQ(st_.Call(kOpPut, f), 0);
  EXPECT_EQ(Stored()[0].memo, std::string(500, 'x'));
}

TEST_F(MemoRecordsTest, AnUpdateReplacesTheMemoOfItsOwnRecordInPlace) {
  HostFile* f = CreateAndOpen(Set());
  Row row;
  row.code = "A1";
  row.memo = "memo of one";
  ASSERT_EQ(Add(f, row), 0);
  row.code = "A2";
  row.memo = "memo of two";
  ASSERT_EQ(Add(f, row), 0);
  const std::vector<StoredRecord> before = Stored();
  ASSERT_EQ(Load(f, 1), 0);  // the driver's block is record 1's
  row.memo = "two again";
  ASSERT_EQ(PutFl(f, 2, row), 0);
  const std::vector<StoredRecord> after = Stored();
  EXPECT_EQ(after[0].memo, "memo of one") << "record 1's memo is not touched";
  EXPECT_EQ(after[1].memo, "two again");
  EXPECT_EQ(after[1].block, before[1].block) << "replaced in its own blocks";
}

TEST_F(MemoRecordsTest, AfterANoMemoReadAPutLeavesTheMemosOnDisk) {
  HostFile* f = CreateAndOpen(Set());
  Row row;
  row.code = "A1";
  row.memo = "kept";
  ASSERT_EQ(Add(f, row), 0);
  f->slot->engineFlags |= kEngineNoMemo;
  ASSERT_EQ(Load(f, 1), 0);
  f->slot->engineFlags &= static_cast<uint16_t>(~kEngineNoMemo);
  EXPECT_FALSE(f->slot->engineFlags & kEngineMemosLoaded);
  SetMemo(f, "not this");
  ASSERT_EQ(st_.Call(kOpPut, f), 0);
  EXPECT_EQ(Stored()[0].memo, "kept");
}

}  // namespace
