/*
 * Checks how the Kex$FILE_ statements re-enter the driver through the entry bound with
 * HostBindDriverEntry. The fixture binds FakeEntry, which records each call in gCalls and can set
 * an error, and the tests compare the recorded code, file and argument words. Texts travel over
 * the string stack and outcomes through the error state, so both, like the two globals, are
 * cleared around each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/error_state.h"
#include "host/nested_files.h"
#include "host/string_stack.h"

namespace {

struct EntryCall {
  int32_t op;
  HostFile* file;
  std::vector<uintptr_t> words;
  std::string text;  // popped for RESET and REGET
};
std::vector<EntryCall> gCalls;
// When not 0, FakeEntry sets it as the error code of the call.
int32_t gAnswerCode = 0;

// Stands in for the driver's entry: records the call and leaves an outcome.
intptr_t FakeEntry(int32_t op, HostFile* file, const uintptr_t* args) {
  // Three words are read whatever the operation, so each statement has to pass at least three,
  // even if it uses none.
  EntryCall call{op, file, {args[0], args[1], args[2]}, {}};
  // RESET and REGET find their text on the stack and must take it off; POSITION leaves its result
  // there for the caller to pop.
  if (op == kOpResetF || op == kOpResetK || op == kOpRegetF) HostPopString(&call.text);
  if (op == kOpPositionF || op == kOpPositionK) Kex$PushCString("12");
  gCalls.push_back(call);
  // The outcome goes through the error state; the 0 returned below is not what the statement
  // answers, as OutcomeIsLeftForErrorCode shows.
  if (gAnswerCode) Kex$seterror(gAnswerCode);
  return 0;
}

class NestedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.clear();
    gAnswerCode = 0;
    HostClearStack();
    // The entry bound before is kept and bound again in TearDown, so other tests find it
    // unchanged.
    previous_ = HostBindDriverEntry(&FakeEntry);
    fcb_.hostFile = &file_;
    kcb_.owner = &fcb_;
    // Completes the chain from key_ over kcb_ and fcb_ to file_. other_ and loose_ keep the null
    // slot they got from calloc.
    key_->slot = &kcb_;
  }
  void TearDown() override {
    std::free(key_);
    std::free(other_);
    std::free(loose_);
    HostBindDriverEntry(previous_);
    HostClearStack();
    Kex$clearerror();
  }
  DriverEntry previous_ = nullptr;
  HostFile file_{};
  Drv_FCB fcb_{};
  Drv_KCB kcb_{};
  // HostKey is variable-length (its components follow it): allocated with room for them.
  static HostKey* NewKey() { return static_cast<HostKey*>(std::calloc(1, sizeof(HostKey) + 16)); }
  HostKey* key_ = NewKey();
  HostKey* other_ = NewKey();
  HostKey* loose_ = NewKey();
};

TEST_F(NestedFiles, FileStatementsReenterWithTheirCodesAndWords) {
  EXPECT_EQ(Kex$FILE_OPEN(&file_, 0x42), 0);
  EXPECT_EQ(Kex$FILE_HOLDfi(&file_, 9), 0);
  // other_ has no block, which does not matter here: the file is given, and the key travels as a
  // plain word.
  EXPECT_EQ(Kex$FILE_SETfk(&file_, other_), 0);
  EXPECT_EQ(Kex$FILE_SETfl(&file_, 17), 0);
  EXPECT_EQ(Kex$FILE_GETfl(&file_, 0), 0);
  EXPECT_EQ(Kex$FILE_CLOSE(&file_), 0);
  ASSERT_EQ(gCalls.size(), 6u);
  EXPECT_EQ(gCalls[0].op, kOpOpen);
  EXPECT_EQ(gCalls[0].words[0], 0x42u);
  EXPECT_EQ(gCalls[1].op, kOpHoldFi);
  EXPECT_EQ(gCalls[1].words[0], 9u);
  EXPECT_EQ(gCalls[2].op, kOpSetFk);
  EXPECT_EQ(gCalls[2].words[0], reinterpret_cast<uintptr_t>(other_));
  EXPECT_EQ(gCalls[3].words[0], 17u);
  EXPECT_EQ(gCalls[4].op, kOpGetFl);
  EXPECT_EQ(gCalls[5].op, kOpClose);
  for (const EntryCall& c : gCalls) EXPECT_EQ(c.file, &file_);
}

TEST_F(NestedFiles, KeyStatementsFindTheFileThroughTheKeyBlock) {
  // The file comes from the first key; the second is only handed on.
  EXPECT_EQ(Kex$FILE_SETkkl(key_, other_, 5), 0);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].op, kOpSetKkl);
  EXPECT_EQ(gCalls[0].file, &file_);
  EXPECT_EQ(gCalls[0].words[0], reinterpret_cast<uintptr_t>(key_));
  EXPECT_EQ(gCalls[0].words[1], reinterpret_cast<uintptr_t>(other_));
  EXPECT_EQ(gCalls[0].words[2], 5u);
  Kex$PushCString("3");
  EXPECT_EQ(Kex$FILE_RESETk(key_), 0);
  EXPECT_EQ(gCalls.back().op, kOpResetK);
  EXPECT_EQ(gCalls.back().text, "3");
  EXPECT_EQ(Kex$FILE_POSITIONk(key_), 0);
  std::string position;
  ASSERT_TRUE(HostPopString(&position));
  EXPECT_EQ(position, "12");
}

TEST_F(NestedFiles, KeyWithoutBlockAnswersBadKeyWithoutCalling) {
  Kex$PushCString("7");
  EXPECT_EQ(Kex$FILE_RESETk(loose_), kHostBadKey);
  EXPECT_EQ(Kex$ERRORCODE(), kHostBadKey);
  EXPECT_EQ(Kex$FILE_SETk(nullptr), kHostBadKey);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(HostStackDepth(), 0u) << "the text pushed for the statement is dropped";
}

TEST_F(NestedFiles, OutcomeIsLeftForErrorCode) {
  // A leftover code must not be taken for the outcome of the next statement.
  Kex$seterror(99);
  EXPECT_EQ(Kex$FILE_NEXT(&file_), 0) << "each statement starts from a clear error";
  gAnswerCode = kHostSequenceEnd;
  EXPECT_EQ(Kex$FILE_PREV(&file_), kHostSequenceEnd);
  EXPECT_EQ(Kex$ERRORCODE(), kHostSequenceEnd);
}

TEST_F(NestedFiles, WithoutABoundEntryEveryStatementAnswersNotSupported) {
  // Unbinds the entry for this test. No driver is there to pop the "4", so the statement itself
  // has to drop it.
  HostBindDriverEntry(nullptr);
  Kex$PushCString("4");
  EXPECT_EQ(Kex$FILE_RESETf(&file_), kHostNotSupported);
  EXPECT_EQ(Kex$FILE_OPEN(&file_, 0), kHostNotSupported);
  EXPECT_EQ(HostStackDepth(), 0u);
  EXPECT_TRUE(gCalls.empty());
}

}  // namespace
