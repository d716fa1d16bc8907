// Reads of the reference set another Clipper-compatible program wrote, through the entry
// CLIPPER: record order forwards and backwards, the ends, SKIP over deleted records, reads by
// number and by position, and the table queries. The files are copies in the test's directory.
#include "reference_expectations.h"

namespace {

using ReadsTest = ReferenceReadsTest;

TEST_F(ReadsTest, RecordOrderForwardsAndBackwardsSkipsTheDeletedRecords) {
  HostFile* f = OpenCust();
  ASSERT_EQ(st_.SetF(f), 0);
  EXPECT_EQ(Walk(f, kOpNext), Live());
  ASSERT_EQ(st_.SetF(f), 0);
  std::vector<int32_t> backwards = Live();
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(Walk(f, kOpPrevious), backwards);
}

TEST_F(ReadsTest, IgnoreStatusDeliversTheDeletedRecordsToo) {
  HostFile* f = OpenCust("/IGNORESTATUS=ON");
  ASSERT_EQ(st_.SetF(f), 0);
  EXPECT_EQ(Walk(f, kOpNext), Live(true));
  EXPECT_EQ(st_.GetFl(f, 1), 0);
  EXPECT_EQ(Id(f), expected_.ids.at(1));
}

TEST_F(ReadsTest, TheEndsOfTheSequence) {
  HostFile* f = OpenCust();
  const std::vector<int32_t> live = Live();
  ASSERT_EQ(st_.SetF(f), 0);
  EXPECT_EQ(st_.Call(kOpBof, f), 0);
  EXPECT_EQ(st_.Answer(), 0);  // a record lies backwards of the start: the last one
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), live.front());
  EXPECT_EQ(st_.Call(kOpBof, f), 0);
  EXPECT_EQ(st_.Answer(), 1);
  EXPECT_EQ(st_.Call(kOpEof, f), 0);
  EXPECT_EQ(st_.Answer(), 0);
  ASSERT_EQ(st_.Next(f), 0);  // EOF did not move the sequence
  EXPECT_EQ(Pointer(f), live[1]);

  ASSERT_EQ(st_.Call(kOpSetFl, f, {}, {Statements::Word(100000)}), 0);  // beyond the count: the last record
  ASSERT_EQ(st_.Previous(f), 0);
  EXPECT_EQ(Pointer(f), live.back());
  EXPECT_EQ(st_.Call(kOpEof, f), 0);
  EXPECT_EQ(st_.Answer(), 1);
  EXPECT_EQ(st_.Next(f), kHostSequenceEnd);
  EXPECT_EQ(st_.Previous(f), 0);
  EXPECT_EQ(Pointer(f), live[live.size() - 2]);

  ASSERT_EQ(st_.Call(kOpSetFl, f, {}, {Statements::Word(0)}), 0);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), live.front());
}

TEST_F(ReadsTest, SkipCountsLiveRecordsAndMovesOnlyTheSequence) {
  HostFile* f = OpenCust();
  const std::vector<int32_t> live = Live();
  ASSERT_EQ(st_.SetF(f), 0);
  ASSERT_EQ(st_.Next(f), 0);
  const double delivered = Id(f);
  for (int32_t n : {7, 0, 25, -11, 3}) {
    size_t at = std::find(live.begin(), live.end(), Pointer(f)) - live.begin();
    EXPECT_EQ(st_.Call(kOpSkip, f, {}, {Statements::Word(n)}), 0);
    EXPECT_EQ(Pointer(f), live[at + n]) << "SKIP " << n;
    EXPECT_EQ(Id(f), delivered) << "SKIP leaves the record buffer as it was";
  }
  size_t at = std::find(live.begin(), live.end(), Pointer(f)) - live.begin();
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_EQ(Pointer(f), live[at + 1]);
  EXPECT_EQ(st_.Call(kOpSkip, f, {}, {Statements::Word(-1000)}), 0);  // stops at the first
  EXPECT_EQ(Pointer(f), live.front());
  EXPECT_EQ(st_.Call(kOpSkip, f, {}, {Statements::Word(1000)}), 0);
  EXPECT_EQ(Pointer(f), live.back());
}

TEST_F(ReadsTest, ReadsByNumberAndPosition) {
  HostFile* f = OpenCust();
  EXPECT_EQ(st_.GetFl(f, 2), 0);
  EXPECT_EQ(Id(f), expected_.ids.at(2));
  EXPECT_EQ(Pointer(f), 2);
  EXPECT_EQ(st_.GetFl(f, 1), 35);  // deleted
  EXPECT_EQ(st_.GetFl(f, 0), 35);
  EXPECT_EQ(st_.GetFl(f, 301), 35);
  EXPECT_EQ(Pointer(f), 2);
  ASSERT_EQ(st_.GetFl(f, 42), 0);
  EXPECT_EQ(st_.PositionF(f), 0);
  EXPECT_EQ(st_.AnswerText(), "42");
  EXPECT_EQ(st_.Call(kOpRegetF, f, {"17"}), 0);
  EXPECT_EQ(Id(f), expected_.ids.at(17));
  // A position is read within its length: "4294967338" is no record number (it would wrap to
  // 42), and a text is not read past its end.
  EXPECT_EQ(st_.Call(kOpRegetF, f, {"4294967338"}), 35);
  EXPECT_EQ(st_.Call(kOpRegetF, f, {"-4294967338"}), 35);
  EXPECT_EQ(Pointer(f), 17);
  ASSERT_EQ(st_.ResetF(f, "4294967338"), 0);
  EXPECT_EQ(st_.Next(f), kHostSequenceEnd);
  EXPECT_EQ(st_.Next(f), kHostSequenceEnd);  // steps on from the largest record number
  ASSERT_EQ(st_.Call(kOpSetFl, f, {}, {Statements::Word(INT32_MIN)}), 0);
  ASSERT_EQ(st_.GetFl(f, 2), 0);  // a GET: the next PREVIOUS steps from the SETfl number
  EXPECT_EQ(st_.Previous(f), kHostSequenceEnd);
  ASSERT_EQ(st_.ResetF(f, "10"), 0);
  ASSERT_EQ(st_.Previous(f), 0);
  EXPECT_EQ(Pointer(f), 10);
  ASSERT_EQ(st_.Previous(f), 0);
  EXPECT_EQ(Pointer(f), 9);
  EXPECT_STREQ(f->slot->resetPosition, "10");
}

TEST_F(ReadsTest, TableQueries) {
  HostFile* f = OpenCust();
  EXPECT_EQ(st_.Call(kOpRecordsF, f), 0);
  EXPECT_EQ(st_.Answer(), 300);
  for (auto [n, answer] : std::vector<std::pair<int32_t, int>>{{299, 1}, {300, 0}, {-1, 0}}) {
    EXPECT_EQ(st_.Call(kOpRecordsGt, f, {}, {Statements::Word(n)}), 0);
    EXPECT_EQ(st_.Answer(), answer) << n;
  }
  EXPECT_EQ(st_.Call(kOpBytes, f), 0);
  EXPECT_EQ(st_.Answer(), 300 * 71);
}

TEST_F(ReadsTest, BytesIsComputedInSixtyFourBits) {
  HostFile* f = OpenCust();
  // 31,000,000 records of 71 bytes: 2,201,000,000 bytes, past what 32 signed bits hold (a
  // shared table takes its count from the file's length; the file is sparse).
  const int32_t records = 31000000;
  std::filesystem::resize_file(dir_.File("cust.dbf"), 258 + static_cast<uintmax_t>(records) * 71);
  EXPECT_EQ(st_.Call(kOpBytes, f), 0);
  EXPECT_EQ(static_cast<uint64_t>(static_cast<uintptr_t>(st_.Answer())),
            uint64_t{31000000} * 71);
}

TEST_F(ReadsTest, NoMemoIsConsumedBySequenceReadsAndTheWatchCopyIsKept) {
  HostFile* f = OpenCust();
  Drv_FCB* b = f->slot;
  ASSERT_EQ(st_.Call(kOpNoMemo, f), 0);
  ASSERT_EQ(st_.GetFl(f, 3), 0);
  EXPECT_TRUE(b->engineFlags & kEngineNoMemo) << "a GET leaves it for the next read";
  EXPECT_FALSE(b->engineFlags & kEngineMemosLoaded);
  ASSERT_EQ(st_.SetF(f), 0);
  ASSERT_EQ(st_.Next(f), 0);
  EXPECT_FALSE(b->engineFlags & kEngineNoMemo) << "consumed by the sequence read";
  EXPECT_FALSE(b->engineFlags & kEngineMemosLoaded);

  // With the watch flag a read keeps the record image and number the WATCH copy needs.
  b->engineFlags = static_cast<uint16_t>(b->engineFlags | kEngineWatchNext);
  ASSERT_EQ(st_.GetFl(f, 5), 0);
  ASSERT_NE(b->watchImage, nullptr);
  EXPECT_EQ(Val(b->watchedRecord), 5);
  EXPECT_EQ(std::memcmp(b->watchImage, b->recordImage, static_cast<size_t>(b->recordImageLength)), 0);
  const std::string image(reinterpret_cast<const char*>(b->watchImage),
                          static_cast<size_t>(b->recordImageLength));
  EXPECT_NE(image.find("WHITE, MARK"), std::string::npos) << image;  // record 5 as stored
  ASSERT_EQ(st_.Next(f), 0);  // the sequence read consumes the watch flag too
  EXPECT_FALSE(b->engineFlags & kEngineWatchNext);

  // The values GETSTATE reads: the SETfl record, the RESET text.
  ASSERT_EQ(st_.Call(kOpSetFl, f, {}, {Statements::Word(77)}), 0);
  EXPECT_EQ(Val(b->setRecordNumber), 77);
}

}  // namespace
