// Host file statements issued from inside a call re-enter the entry on the same thread.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "driver/engine_errors.h"
#include "frame_test_support.h"
#include "host/nested_files.h"
#include "test_dir.h"

namespace {

class NestedTest : public FrameTest {};

TEST_F(NestedTest, StatementsFromAHandlerReenterAndTheOuterFlagsSurvive) {
  std::vector<int32_t> inner;
  // The comma expression records the operation and then yields 0, the handler's success code.
  ScopedHandler setf(kOpSetF, [&](OperationCall& call) { return inner.push_back(call.operation), 0; });
  ScopedHandler positionf(kOpPositionF, [&](OperationCall& call) {
    inner.push_back(call.operation);
    // This text travels back through the host's string stack: the nested position call leaves it
    // there, and the outer handler pops it.
    call.answerText = "5";
    call.answerLength = 1;
    return 0;
  });
  int32_t nestedError = -1;
  std::string position;
  ScopedHandler getstate(kOpGetState, [&](OperationCall& call) {
    nestedError = Kex$FILE_POSITIONf(call.file);
    HostPopString(&position);
    Kex$FILE_SETf(call.file);  // the last nested call sets flags that record the operation
    call.answer = 1234;
    return 0;
  });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  // The first statement builds the block. It has to run before MarkOpen, which writes through the
  // file's slot.
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  MarkOpen(f);
  ASSERT_EQ(st_.Call(kOpGetState, f, {}, {0}), 0);
  EXPECT_EQ(st_.Answer(), 1234);
  // The nested calls must arrive in the order the outer handler made them, each finished before
  // the next begins.
  EXPECT_EQ(inner, (std::vector<int32_t>{kOpPositionF, kOpSetF}));
  EXPECT_EQ(nestedError, 0);
  EXPECT_EQ(position, "5");
  // GETSTATE records nothing as last operation; the nested SETf did, and the outer epilogue
  // acted on the outer flags only.
  EXPECT_EQ(Val(f->slot->lastOp), kOpSetF);
  EXPECT_EQ(Val(f->slot->callFlags), kCallClearError);
}

TEST_F(NestedTest, RestoreStateRereadsTheBlockFromTheSlot) {
  // Closing only marks the block for destruction; the open that follows discards it. A block
  // pointer kept across the two calls would point to freed memory, so the frame has to read the
  // slot again after the handler.
  ScopedHandler close(kOpClose, [](OperationCall& call) {
    call.fcb->destroyPending = 1;
    call.fcb->status &= ~kStatusOpen;
    return 0;
  });
  ScopedHandler open(kOpOpen, [](OperationCall& call) {
    call.fcb->status |= kStatusOpen;
    return 0;
  });
  Drv_FCB* seenAfter = nullptr;
  ScopedHandler restore(kOpRestoreState, [&](OperationCall& call) {
    Kex$FILE_CLOSE(call.file);
    Kex$FILE_OPEN(call.file, 0x42);  // discards the pending block and builds a new one
    seenAfter = call.file->slot;
    return 0;
  });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  MarkOpen(f);
  ASSERT_EQ(st_.Call(kOpRestoreState, f, {}, {1, 0}), 0);
  ASSERT_NE(seenAfter, nullptr);
  EXPECT_EQ(f->slot, seenAfter);
  EXPECT_EQ(Val(f->slot->lastError), 0) << "the epilogue ran on the new block";
  EXPECT_NE(Val(f->slot->status) & kStatusOpen, 0u);
}

TEST_F(NestedTest, ResynchronisationRunsBeforeSteppingAndItsFailureEndsTheCall) {
  // Static, so that the routine below needs no captures. Both are set again at the start because
  // statics keep their values when the test is repeated in one process.
  static int resyncs;
  static int32_t answer;
  resyncs = 0;
  answer = 35;
  ResyncRoutine previous = SetResyncRoutine([](OperationCall&) { return ++resyncs, answer; });
  int steps = 0;
  ScopedHandler next(kOpNext, [&](OperationCall&) { return ++steps, 0; });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  MarkOpen(f);
  EXPECT_EQ(st_.Next(f), 0);
  EXPECT_EQ(resyncs, 0) << "no resynchronisation position";
  // A saved position is what triggers the resynchronisation. From here on, Next must call the
  // routine before it steps.
  f->slot->resyncPosition = strdup("3");
  f->slot->resyncLength = 1;
  EXPECT_EQ(st_.Next(f), 35);
  EXPECT_EQ(resyncs, 1);
  // Still 1: the routine answered 35, so the call ended with that code and the handler was not
  // reached.
  EXPECT_EQ(steps, 1);
  answer = 0;
  EXPECT_EQ(st_.Next(f), 0);
  // The failed attempt did not use up the position. The second Next resynchronises again, gets 0
  // this time and goes on to step.
  EXPECT_EQ(resyncs, 2);
  EXPECT_EQ(steps, 2);
  // The routine is set for the whole process, so the previous one goes back for the tests that
  // follow.
  SetResyncRoutine(previous);
}

TEST_F(NestedTest, BofAndEofAnswerOneOnAnyFailure) {
  ScopedHandler bof(kOpBof, [](OperationCall&) { return kHostSequenceEnd; });
  // Sets the answer to 0 on purpose: the frame must overwrite it with 1 because the handler
  // failed. The statement itself returns 0, since the error counts as already reported, whereas
  // the BOF code above is passed on.
  ScopedHandler eof(kOpEof, [](OperationCall& call) { return call.answer = 0, kHostAlreadyReported; });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  MarkOpen(f);
  EXPECT_EQ(st_.Call(kOpBof, f), kHostSequenceEnd);
  EXPECT_EQ(st_.Answer(), 1);
  EXPECT_EQ(st_.Call(kOpEof, f), 0);
  EXPECT_EQ(st_.Answer(), 1);
}

TEST_F(NestedTest, ExtendedFileSystemErrorWritesLabelAndMessageOnOneTraceLine) {
  TestDir dir;
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  std::string log = dir.File("x.log");
  // The trace belongs to the block, which is why a statement has to build the block first.
  ASSERT_TRUE(Val(f->slot->trace)->StartLogging(log.c_str()));
  EXPECT_EQ(MapEngineError(f->slot, -233), kHostFileSystem);
  // Logging stops before the file is read, so that the text is complete on disk.
  Val(f->slot->trace)->StopLogging();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // The whole file is compared, so a second line, or a break between label and message, fails the
  // test.
  EXPECT_EQ(text.str(), "Extended Error Information: bad data\n");
}

}  // namespace
