/*
 * Drives the driver entry point CLIPPER with replaced handlers and checks what a call leaves
 * behind: return code, host error, file block, argument stack, gate and remote link. A typical
 * test declares a file, swaps one operation's handler through a ScopedHandler, then calls through
 * st_, which passes arguments and collects the answer, or calls CLIPPER directly. Declaring a file
 * builds no block; a first kOpNoOp5C does, which is why so many tests send it before they touch
 * f->slot. The gate, the engine and the remote-active byte outlive a single file, so a test that
 * changes them has to put them back.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/remote.h"
#include "frame_test_support.h"
#include "table/engine_state.h"
#include "test_dir.h"
#include <fstream>
#include <sstream>

namespace {

class DispatcherTest : public FrameTest {};

// A file that cannot be opened reads as an empty string, not as a failure, so a caller that only
// checks for the absence of a text would pass on a missing file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(DispatcherTest, QuietCodeTouchesNoBlockStateOrError) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  Drv_FCB* fcb = f->slot;
  ASSERT_NE(fcb, nullptr);
  // An ordinary operation discards a block with this mark and builds a new one. The unchanged
  // pointer and mark therefore show that the quiet code does not get as far as the block handling.
  fcb->destroyPending = 1;
  Kex$seterror(33);
  // Comes after the set-up so that the final check sees only host state calls made by the quiet
  // call itself.
  HostClearStateCalls();
  EXPECT_EQ(CLIPPER(kOpQuiet, f, nullptr), 0);
  EXPECT_EQ(f->slot, fcb);
  EXPECT_EQ(Val(fcb->destroyPending), 1);
  EXPECT_EQ(Kex$ERRORCODE(), 33);
  EXPECT_TRUE(HostStateCalls().empty());
}

// Pairs an operation code with the number of text arguments its caller has pushed. The dispatcher
// has to know that number even for a code it refuses, because the host leaves the popping to it.
struct TextCase {
  int32_t op;
  int texts;
};

class UnknownCodeTexts : public DispatcherTest, public ::testing::WithParamInterface<TextCase> {};

// Checks the stack from both sides. For 0x22 the depth is 3 before the call (one text below, two
// arguments) and must be 1 afterwards: one pop too few leaves "arg" on top, one too many takes
// "below" away.
TEST_P(UnknownCodeTexts, PopsAndFreesItsTexts) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  Kex$PushCString("below");  // must stay
  for (int i = 0; i < GetParam().texts; ++i) Kex$PushCString("arg");
  uintptr_t words[4] = {0, 0, 0, 0};
  // The return value is ignored here; the refusal is read from the host error, which must
  // therefore start out clear.
  Kex$clearerror();
  CLIPPER(GetParam().op, f, words);
  EXPECT_EQ(Kex$ERRORCODE(), kHostNotSupported);
  EXPECT_EQ(HostStackDepth(), 1u);
  std::string left;
  ASSERT_TRUE(HostPopString(&left));
  EXPECT_EQ(left, "below");
  // Popping alone is not enough: the temporaries behind the popped texts must be released too, or
  // each refused call would leak them.
  EXPECT_EQ(HostOutstandingTemps(), 0);
}

// The codes with 0 texts include a negative one and a large one, so a code outside the usual range
// must be refused in the same way and must leave the stack alone.
INSTANTIATE_TEST_SUITE_P(Codes, UnknownCodeTexts,
                         ::testing::Values(TextCase{0x22, 2}, TextCase{0x4e, 2}, TextCase{0x58, 1},
                                           TextCase{0x59, 1}, TextCase{0x5a, 1},
                                           TextCase{0x61, 1}, TextCase{0x09, 1},
                                           TextCase{0x26, 1}, TextCase{0x70, 0},
                                           TextCase{0x08, 0}, TextCase{-5, 0},
                                           TextCase{0x1000, 0}));

// A refused operation that answers a text still has to deliver one, and an empty text is not the
// same as a null text, which is the answer when there is no host file. The depth of 0 at the end
// shows that the argument of the first call was consumed.
TEST_F(DispatcherTest, TextCodes4FAnd60AnswerNotSupportedWithAnEmptyText) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  EXPECT_EQ(st_.Call(kOpText4F, f, {"ignored"}), kHostNotSupported);
  EXPECT_EQ(st_.AnswerText(), "");
  EXPECT_FALSE(st_.AnswerTextNull());
  EXPECT_EQ(st_.Call(kOpText60, f), kHostNotSupported);
  EXPECT_EQ(st_.AnswerText(), "");
  EXPECT_FALSE(st_.AnswerTextNull());
  EXPECT_EQ(HostStackDepth(), 0u);
}

TEST_F(DispatcherTest, AlreadyReportedResultSetsNoHostErrorAndStoresZero) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  // This result means the handler has told the host about the failure itself. The dispatcher must
  // turn it into 0 for the caller and in lastError, or the same failure would be reported twice.
  ScopedHandler remove(kOpRemove, [](OperationCall&) { return kHostAlreadyReported; });
  Kex$seterror(0);
  EXPECT_EQ(st_.Call(kOpRemove, f), 0);
  EXPECT_EQ(HostErrorFile(), nullptr);
  EXPECT_EQ(Val(f->slot->lastError), 0);

  // Takes over the same operation while the first replacement is still in scope; the two are
  // undone in reverse order when the test ends. An ordinary code such as 5 goes through unchanged
  // and names the file at the host.
  ScopedHandler failing(kOpRemove, [](OperationCall&) { return 5; });
  EXPECT_EQ(st_.Call(kOpRemove, f), 5);
  EXPECT_EQ(HostErrorFile(), f);
  EXPECT_EQ(Val(f->slot->lastError), 5);
}

// Closing a file that was never used must not build a block just to close it, so neither the slot
// nor the close handler may be touched. The host is still told to reactivate the file if its
// declaration asks for that.
TEST_F(DispatcherTest, CloseWithoutBlockCreatesNoneAndReactivatesWhenAsked) {
  int closes = 0;
  // The comma expression counts the run and then answers 0, the success code. Other handlers here
  // use the same form.
  ScopedHandler close(kOpClose, [&](OperationCall&) { return ++closes, 0; });
  FileDeclaration& d = NewFile("CUST");
  d.Reactivate(1);
  HostFile* f = Declare(d);
  EXPECT_EQ(st_.Close(f), 0);
  EXPECT_EQ(f->slot, nullptr);
  EXPECT_EQ(closes, 0);
  HostActivation a = HostActivationOf(f);
  EXPECT_EQ(a.activations, 1);
  EXPECT_EQ(a.mode, 0);

  // The counterpart without Reactivate: the same close must leave the activation count at 0.
  FileDeclaration& quiet = NewFile("OTHER");
  HostFile* g = Declare(quiet);
  EXPECT_EQ(st_.Close(g), 0);
  EXPECT_EQ(HostActivationOf(g).activations, 0);
}

TEST_F(DispatcherTest, ProbeLeavesTheSlotEmptyAndStartsNoEngine) {
  // Precondition for the checks below: a full block left over from elsewhere would already have
  // the engine running.
  ASSERT_EQ(FullBlockCount(), 0);
  FileDeclaration& d = NewFile("CUST");
  d.Field(kHostTypePictured, "ID", 4);
  HostFile* f = Declare(d);
  EXPECT_EQ(st_.Probe(f), kHostNotSupported);
  EXPECT_EQ(f->slot, nullptr);
  EXPECT_EQ(FullBlockCount(), 0);
  EXPECT_FALSE(Engine().started);
  EXPECT_EQ(HostActivationOf(f).activations, 0);
}

// The answer is the same as for a file without a block, so only the slot can show whether the
// probe discarded or replaced the block in use.
TEST_F(DispatcherTest, ProbeOnABlockInUseLeavesIt) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  Drv_FCB* fcb = f->slot;
  EXPECT_EQ(st_.Probe(f), kHostNotSupported);
  EXPECT_EQ(f->slot, fcb);
}

// Follows a block through its deferred end. Close runs the handler once and only marks the block;
// the next operation finds the mark, runs the close handler on the same block again, discards it
// and builds a new one from the declaration as it is by then.
TEST_F(DispatcherTest, DestroyPendingBlockIsDiscardedAndRebuiltFromTheDeclaration) {
  std::vector<Drv_FCB*> closed;
  ScopedHandler close(kOpClose, [&](OperationCall& call) {
    closed.push_back(call.fcb);
    call.fcb->destroyPending = 1;  // as the CLOSE handler does
    return 0;
  });
  FileDeclaration& d = NewFile("CUST");
  d.ExtraText("first");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  Drv_FCB* first = f->slot;
  ASSERT_EQ(st_.Close(f), 0);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(f->slot, first) << "CLOSE keeps the block until the next operation";
  EXPECT_EQ(Val(first->destroyPending), 1);

  // Changes the host's declaration, not the block. The length counts the 6 characters without the
  // terminator.
  f->extraText = "second";
  f->extraTextLength = 6;
  EXPECT_EQ(st_.Call(kOpNoOp5D, f), 0);
  ASSERT_EQ(closed.size(), 2u) << "the discard closes the old block through DESTROY";
  EXPECT_EQ(closed[1], first);
  // The new pointer is not compared with the old one, because an allocator may hand out the same
  // address again. The cleared mark and the new text are what prove the rebuild.
  ASSERT_NE(f->slot, nullptr);
  EXPECT_EQ(Val(f->slot->destroyPending), 0);
  EXPECT_STREQ(Val(f->slot->extraText), "second");
}

// After either failure the block can no longer be relied on to match the file, so it is marked for
// rebuilding. For CREATE a failure code such as 54 is enough; REMOVE is tried with the structure
// error. The slot is read anew after each call because a marked block may be replaced by the next
// operation.
TEST_F(DispatcherTest, StructureErrorAndFailedCreateMarkTheBlockDestroyPending) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ScopedHandler create(kOpCreate, [](OperationCall&) { return 54; });
  EXPECT_EQ(st_.Create(f), 54);
  EXPECT_EQ(Val(f->slot->destroyPending), 1);
  ScopedHandler remove(kOpRemove, [](OperationCall&) { return kHostBadStructure; });
  EXPECT_EQ(st_.Call(kOpRemove, f), kHostBadStructure);
  EXPECT_EQ(Val(f->slot->destroyPending), 1);
}

// The engine's life follows the number of full blocks: it starts with the first, keeps running
// while A is destroyed because B still has one, and stops when B's block goes as well.
TEST_F(DispatcherTest, FirstFullBlockStartsTheEngineAndTheLastStopsIt) {
  // DESTROY runs the close handler and passes on its result, so a handler that answers 0 is needed
  // for the destroy calls below to return 0.
  ScopedHandler close(kOpClose, [](OperationCall&) { return 0; });
  FileDeclaration& a = NewFile("A");
  FileDeclaration& b = NewFile("B");
  HostFile* fa = Declare(a);
  HostFile* fb = Declare(b);
  ASSERT_EQ(st_.Call(kOpNoOp5C, fa), 0);
  EXPECT_TRUE(Engine().started);
  EXPECT_EQ(Engine().handles.size(), 250u);
  ASSERT_EQ(st_.Call(kOpNoOp5C, fb), 0);
  EXPECT_EQ(FullBlockCount(), 2);
  EXPECT_TRUE(HostActivationOf(fa).active);
  EXPECT_EQ(st_.Destroy(fa), 0);
  EXPECT_EQ(fa->slot, nullptr);
  EXPECT_FALSE(HostActivationOf(fa).active);
  EXPECT_TRUE(Engine().started);
  EXPECT_EQ(st_.Destroy(fb), 0);
  EXPECT_FALSE(Engine().started);
}

// The close failure reaches the caller but does not hold up the discard. Keeping the block would
// leave the file attached to the driver after the host has given it up.
TEST_F(DispatcherTest, DestroyRunsTheCloseHandlerAndDiscardsTheBlockWhateverItAnswers) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  ScopedHandler close(kOpClose, [](OperationCall&) { return kHostFileSystem; });
  EXPECT_EQ(st_.Destroy(f), kHostFileSystem);
  EXPECT_EQ(f->slot, nullptr);
  EXPECT_FALSE(HostActivationOf(f).active);
}

TEST_F(DispatcherTest, HandlerExceptionEndsTheCallWithACodeAndReleasesTheLocks) {
  // The body only throws, so without the explicit return type the lambda would be deduced to
  // return void and would not fit a handler that answers a code.
  ScopedHandler remove(kOpRemove, [](OperationCall&) -> int32_t { throw std::bad_alloc(); });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  EXPECT_EQ(st_.Call(kOpRemove, f), kHostNoMemory);
  // The exception leaves the handler early, so the lock and the current code must be restored on
  // that path as well; a lock still owned would block calls from other threads.
  EXPECT_FALSE(CallLock().OwnedByCaller());
  EXPECT_EQ(CurrentOp(), 0);
}

// The host counts on being told that the file is inactive even if the driver never built anything
// for it.
TEST_F(DispatcherTest, DestroyWithoutBlockDeactivates) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  EXPECT_EQ(st_.Destroy(f), 0);
  EXPECT_EQ(f->slot, nullptr);
  EXPECT_EQ(HostActivationOf(f).deactivations, 1);
}

// The host's check comes before the handler, and its refusal code reaches the caller unchanged.
// The run count separates a call stopped by the check from a handler that happened to answer 63.
TEST_F(DispatcherTest, CheckRefusalEndsTheCallWithoutRunningTheHandler) {
  int runs = 0;
  ScopedHandler remove(kOpRemove, [&](OperationCall&) { return ++runs, 0; });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  HostSetCheckRefusal(kOpRemove, 63);
  EXPECT_EQ(st_.Call(kOpRemove, f), 63);
  EXPECT_EQ(runs, 0);
  // A refusal stays in force until it is cleared; with it gone, the same call gets through to the
  // handler.
  HostClearCheckRefusals();
  EXPECT_EQ(st_.Call(kOpRemove, f), 0);
  EXPECT_EQ(runs, 1);
}

TEST_F(DispatcherTest, ClosedFileRefusesOperationsThatNeedItOpen) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  EXPECT_EQ(st_.Next(f), kHostNotOpen);
  // Switches the file to the open state without a real open, so the second refusal concerns the
  // state alone.
  MarkOpen(f);
  EXPECT_EQ(st_.Open(f), kHostAlreadyOpen);
}

// Checks the bookkeeping done after a handler has succeeded. A fetch records its code twice, as
// last operation and as last fetch, and stores the current record as text; SETF becomes the last
// operation, resets the last fetch to 0 and drops a pending resync position.
TEST_F(DispatcherTest, EpilogueKeepsLastOperationFetchAndPosition) {
  ScopedHandler next(kOpNext, [](OperationCall& call) {
    // The handler only moves the record number. The call's epilogue turns 7 into the saved text
    // "7" with length 1, the terminator not counted.
    call.fcb->currentRecord = 7;
    return 0;
  });
  ScopedHandler setf(kOpSetF, [](OperationCall&) { return 0; });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  MarkOpen(f);
  ASSERT_EQ(st_.Next(f), 0);
  Drv_FCB* fcb = f->slot;
  EXPECT_EQ(Val(fcb->lastOp), kOpNext);
  EXPECT_EQ(Val(fcb->lastFetchOp), kOpNext);
  ASSERT_NE(Val(fcb->savedPosition), nullptr);
  EXPECT_STREQ(Val(fcb->savedPosition), "7");
  EXPECT_EQ(Val(fcb->savedPositionLength), 1);

  // Two bytes hold the digit and its terminator while the length says 1. The memory is handed over
  // to the block; the test does not release it.
  fcb->resyncPosition = static_cast<char*>(std::malloc(2));
  std::memcpy(Val(fcb->resyncPosition), "7", 2);
  fcb->resyncLength = 1;
  ASSERT_EQ(st_.SetF(f), 0);
  EXPECT_EQ(Val(fcb->lastOp), kOpSetF);
  EXPECT_EQ(Val(fcb->lastFetchOp), 0);
  EXPECT_EQ(Val(fcb->resyncPosition), nullptr);
}

TEST_F(DispatcherTest, SuccessClearsTheHostErrorWhenTheCheckAsks) {
  ScopedHandler remove(kOpRemove, [](OperationCall&) { return 0; });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  // A stale error from before the call. Success must wipe it, or the host would take 35 for the
  // result of this operation; the quiet code, by contrast, leaves such an error standing.
  Kex$seterror(35);
  ASSERT_EQ(CLIPPER(kOpRemove, f, nullptr), 0);
  EXPECT_EQ(Kex$ERRORCODE(), 0);
}

TEST_F(DispatcherTest, CurrentOpHoldsTheCodeDuringTheCall) {
  int32_t seen = 0;
  // Sampled inside the handler because the code is back to 0 by the time the call returns. The
  // expression stores the code and then answers 0.
  ScopedHandler remove(kOpRemove, [&](OperationCall&) { return seen = CurrentOp(), 0; });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpRemove, f), 0);
  EXPECT_EQ(seen, kOpRemove);
  EXPECT_EQ(CurrentOp(), 0);
}

// The answer is the address of CLIPPER itself. It depends on no block, so a null file is accepted
// here although ordinary operations refuse one.
TEST_F(DispatcherTest, EntryPointAnswersTheEntryAlsoWithoutFile) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  EXPECT_EQ(CLIPPER(kOpEntryPoint, f, nullptr), reinterpret_cast<intptr_t>(&CLIPPER));
  EXPECT_EQ(CLIPPER(kOpEntryPoint, nullptr, nullptr), reinterpret_cast<intptr_t>(&CLIPPER));
}

TEST_F(DispatcherTest, KeyInUseWithoutCurrentKeyAnswersZero) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  MarkOpen(f);
  EXPECT_EQ(st_.Call(kOpKeyInUse, f), 0);
  EXPECT_EQ(st_.Answer(), 0);
  // With key blocks (built by the declaration mapping), the current key's 1-based ordinal.
  auto* keys = static_cast<Drv_KCB*>(std::calloc(3, sizeof(Drv_KCB)));
  // The array is attached to the block by hand; the test does not release it itself. With the
  // current key at keys + 2 the ordinal is 2 + 1 = 3, which leaves 0 free to mean that there is no
  // current key.
  f->slot->keys = keys;
  f->slot->keyCount = 3;
  f->slot->currentKey = keys + 2;
  EXPECT_EQ(st_.Call(kOpKeyInUse, f), 0);
  EXPECT_EQ(st_.Answer(), 3);
  // Lives outside the array, so subtracting the array start from its address would yield a
  // meaningless ordinal. The range has to be checked first.
  Drv_KCB stray{};
  f->slot->currentKey = &stray;
  EXPECT_EQ(st_.Call(kOpKeyInUse, f), 0);
  EXPECT_EQ(st_.Answer(), 0) << "a key block outside the array names no key";
}

// REGISTER answers the address of the registration record in two forms, as a number and as the
// same number in decimal text.
TEST_F(DispatcherTest, SendRegisterAnswersTheRegistrationRecord) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Send(f, "REGISTER"), 0);
  intptr_t address = reinterpret_cast<intptr_t>(&Clip$DrvReg);
  EXPECT_EQ(st_.Answer(), address);
  EXPECT_EQ(st_.AnswerText(), std::to_string(address));
  EXPECT_EQ(Val(f->slot->destroyPending), 1) << "a file that is not open is rebuilt afterwards";
  // No replacement handler is installed for SEND here, and this command ends as not supported.
  EXPECT_EQ(st_.Send(f, "IMPORTFILE"), kHostNotSupported);
}

TEST_F(DispatcherTest, OtherSendCommandsGoToTheCommandHandler) {
  std::string seen;
  ScopedHandler send(kOpSend, [&](OperationCall& call) {
    // Copies by pointer and length, so it does not depend on a terminator after the command text.
    seen.assign(call.Text(0).text, call.Text(0).length);
    // A string literal, so the text still exists after the handler has returned and the answer is
    // passed on.
    call.answerText = "done";
    call.answerLength = 4;
    return 0;
  });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Send(f, "EXTERRORS"), 0);
  EXPECT_EQ(seen, "EXTERRORS");
  EXPECT_EQ(st_.AnswerText(), "done");
}

// On a closed file the NAME operation first takes over the name from the declaration, so CUST
// becomes ORDERS. A name set by property wins over the declaration, and the bit in propertySet is
// what records that.
TEST_F(DispatcherTest, ClosedFileTextsAreRefreshedUnlessAPropertySetThem) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Name(f), 0);
  EXPECT_STREQ(Val(f->slot->fileName), "CUST");
  f->name = "ORDERS";
  f->nameLength = 6;
  ASSERT_EQ(st_.Name(f), 0);
  EXPECT_STREQ(Val(f->slot->fileName), "ORDERS");
  f->slot->propertySet |= kPropSetFileName;
  f->name = "OTHER";
  f->nameLength = 5;
  ASSERT_EQ(st_.Name(f), 0);
  EXPECT_STREQ(Val(f->slot->fileName), "ORDERS");
  // No refresh on an open file, nor for an operation outside the list.
  f->slot->propertySet = 0;
  // The declaration has said OTHER since the step before, and the property bit is now clear. Each
  // ORDERS from here on therefore means that no refresh took place.
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  EXPECT_STREQ(Val(f->slot->fileName), "ORDERS");
  MarkOpen(f);
  ASSERT_EQ(st_.Name(f), 0);
  EXPECT_STREQ(Val(f->slot->fileName), "ORDERS");
  EXPECT_EQ(st_.AnswerText(), "ORDERS");
}

// Unlike destroyPending, this byte keeps the block at its address and only fills it anew from the
// declaration, so pointers to it stay valid. The byte is cleared along the way, or each later call
// would rebuild again.
TEST_F(DispatcherTest, RebuildByteRebuildsTheBlockInPlace) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  Drv_FCB* fcb = f->slot;
  fcb->rebuild = 1;
  f->recordLength = 99;
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  EXPECT_EQ(f->slot, fcb);
  EXPECT_EQ(Val(fcb->rebuild), 0);
  EXPECT_EQ(Val(fcb->recordLength), 99);
}

// The status bit works for one call only: the refused build clears it without running the handler,
// and the next build goes through.
TEST_F(DispatcherTest, BuildRefusedOnceWhileThePropertyBitIsSet) {
  int builds = 0;
  ScopedHandler pack(kOpPack, [&](OperationCall&) { return ++builds, 0; });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  f->slot->status |= kStatusRefuseBuild;
  EXPECT_EQ(st_.Call(kOpPack, f), kHostNotSupported);
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(Val(f->slot->status) & kStatusRefuseBuild, 0u);
  EXPECT_EQ(st_.Call(kOpPack, f), 0);
  EXPECT_EQ(builds, 1);
}

// ---- Bad input from the host ----------------------------------------------------------------

TEST_F(DispatcherTest, NullHostFileAnswersFileNotFoundAndKeepsTheStackBalanced) {
  // These operations need a file and answer a code instead of following the null pointer. Their
  // text arguments must be popped all the same, two of them in the case of PROPSET, which the
  // depth of 0 confirms.
  EXPECT_EQ(st_.Call(kOpNext, nullptr), kHostFileNotFound);
  EXPECT_EQ(st_.Call(kOpSend, nullptr, {"REGISTER"}), kHostFileNotFound);
  EXPECT_TRUE(st_.AnswerTextNull()) << "a text answer without a block is a null text";
  EXPECT_EQ(st_.Call(kOpPropSet, nullptr, {"v", "29510"}, {0}), kHostFileNotFound);
  EXPECT_EQ(HostStackDepth(), 0u);
  // A no-operation code has nothing to look up in the file, so null is no error for it.
  EXPECT_EQ(st_.Call(kOpNoOp5C, nullptr), 0);
}

// A host text with its length convention: -1 for a terminated text, -2 for a text whose first byte
// is its length, 0 or more for a count of characters. A null copied means that building the block
// must fail with the expected code.
struct NameCase {
  const char* text;
  int32_t length;
  int32_t expect;
  const char* copied;
};

class HostNames : public DispatcherTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostNames, AreReadByTheirLengthConvention) {
  FileDeclaration& d = NewFile("unused");
  HostFile* f = Declare(d);
  // Replaces the declared name before the first operation, so the block is built from this name
  // and "unused" never gets into it.
  f->name = GetParam().text;
  f->nameLength = GetParam().length;
  EXPECT_EQ(st_.Call(kOpNoOp5C, f), GetParam().expect);
  if (GetParam().copied) {
    ASSERT_NE(f->slot, nullptr);
    EXPECT_STREQ(Val(f->slot->fileName), GetParam().copied);
  } else {
    EXPECT_EQ(f->slot, nullptr) << "a block that fails to build is discarded";
  }
}

// With -2 the leading byte 4 selects CUST out of CUSTOMER; the literal is split because the C
// would otherwise be read as part of the hex escape. A null text is fine with length 0 and gives
// an empty name, but is refused with -1 or 5, and -3 is no known convention.
INSTANTIATE_TEST_SUITE_P(
    Lengths, HostNames,
    ::testing::Values(NameCase{"CUST.DBF", -1, 0, "CUST.DBF"},
                      NameCase{"\x04" "CUSTOMER", -2, 0, "CUST"},
                      NameCase{"CUSTOMER", 4, 0, "CUST"}, NameCase{nullptr, 0, 0, ""},
                      NameCase{"CUST", -3, kHostBadName, nullptr},
                      NameCase{nullptr, -1, kHostBadName, nullptr},
                      NameCase{nullptr, 5, kHostBadName, nullptr}));

// The key argument is resolved and checked before the handler runs, so each bad key ends in the
// same code and the run count stays 0.
TEST_F(DispatcherTest, NullOrForeignKeyAnswersBadKey) {
  int runs = 0;
  ScopedHandler setk(kOpSetK, [&](OperationCall&) { return ++runs, 0; });
  FileDeclaration& d = NewFile("CUST");
  d.Key("CUSTID", "BYID", {}, kKeyAttrIndex);
  HostFile* f = Declare(d);
  EXPECT_EQ(st_.Call(kOpSetK, f, {}, {0}), kHostBadKey);
  // Without an argument pointer the key word reads as zero, which makes this the same case as the
  // null key above.
  EXPECT_EQ(st_.CallWithoutArguments(kOpSetK, f), kHostBadKey);
  // A key without a control block.
  d.KeyObject(0)->slot = nullptr;
  EXPECT_EQ(st_.SetK(f, d.KeyObject(0)), kHostBadKey);
  // A key whose block belongs to another file.
  FileDeclaration& other = NewFile("OTHER");
  HostFile* g = Declare(other);
  ASSERT_EQ(st_.Call(kOpNoOp5C, g), 0);
  // A real key block, but owned by the block of the other file. The test for null does not catch
  // it; the owner has to be compared with the block of the called file.
  Drv_KCB foreign{};
  foreign.owner = g->slot;
  d.KeyObject(0)->slot = &foreign;
  EXPECT_EQ(st_.SetK(f, d.KeyObject(0)), kHostBadKey);
  // The foreign block is a local of this test, so the key must stop pointing to it before the
  // fixture is torn down.
  d.KeyObject(0)->slot = nullptr;
  EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, KeyOperationsHandTheKeyBlockToTheHandler) {
  Drv_KCB* seen = nullptr;
  ScopedHandler setk(kOpSetK, [&](OperationCall& call) { return seen = call.kcb, 0; });
  FileDeclaration& d = NewFile("CUST");
  d.Key("CUSTID", "BYID", {}, kKeyAttrIndex);
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  MarkOpen(f);
  // Its owner is the block of the called file, so it passes the ownership check and must reach the
  // handler as this very pointer.
  Drv_KCB own{};
  own.owner = f->slot;
  own.state = kKeyStateOpen;  // as if its index were open: handle 0
  d.KeyObject(0)->slot = &own;
  EXPECT_EQ(st_.SetK(f, d.KeyObject(0)), 0);
  EXPECT_EQ(seen, &own);
  d.KeyObject(0)->slot = nullptr;
}

TEST_F(DispatcherTest, NullArgumentPointerReadsAsZeroWords) {
  // Starts at 1 so that the 0 at the end can only have been written by the handler.
  uintptr_t seen = 1;
  ScopedHandler getfl(kOpGetFl, [&](OperationCall& call) { return seen = call.Word(0), 0; });
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  MarkOpen(f);
  EXPECT_EQ(st_.CallWithoutArguments(kOpGetFl, f), 0);
  EXPECT_EQ(seen, 0u);
}

// ---- Trace --------------------------------------------------------------------------------

TEST_F(DispatcherTest, TraceLineIsWrittenUnlessTheFileAsksNotTo) {
  TestDir dir;
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  std::string log = dir.File("trace.log");
  // Logging can only be started after the first operation, because the trace object is reached
  // through the block.
  ASSERT_TRUE(Val(f->slot->trace)->StartLogging(log.c_str()));
  ASSERT_EQ(st_.Call(kOpNoOp5D, f), 0);
  // The flag sits in the host file, not in the block, and takes effect with the next call.
  f->linkBits |= kFileLinkNoTrace;
  ASSERT_EQ(st_.Call(kOpNoOp6C, f), 0);
  // Logging ends before the file is read, so the text compared below is no longer being written.
  Val(f->slot->trace)->StopLogging();
  std::string text = ReadFile(log);
  EXPECT_NE(text.find("CUST 0x5D - 0"), std::string::npos) << text;
  // This check alone would also pass on an empty log; the line found just before rules that out.
  EXPECT_EQ(text.find("0x6C"), std::string::npos) << text;
}

// ---- Remote link --------------------------------------------------------------------------

TEST_F(DispatcherTest, RemoteLinkWithEmptyValueOnUnlinkedFileDoesNothing) {
  // An empty value asks for an unlink. With no link there is nothing to undo, so the remote module
  // must not even be asked to look the file up.
  FakeRemoteModule fake;
  HostInstallFakeRemote(&fake);
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  EXPECT_EQ(st_.PropSet(f, 0, kRemoteLinkProperty, ""), 0);
  EXPECT_EQ(f->linkBits & kFileLinkRemote, 0);
  EXPECT_FALSE(RemoteActive());
  EXPECT_TRUE(fake.lookups.empty());
  EXPECT_TRUE(fake.calls.empty());
}

TEST_F(DispatcherTest, RemoteLinkForwardsCallsAndUnlinks) {
  FakeRemoteModule fake;
  // The answer the fake gives for the status. The forwarded PROPSET below must store it in the
  // block.
  fake.statusAnswer = 0x41;
  HostInstallFakeRemote(&fake);
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.PropSet(f, 0, kRemoteLinkProperty, "REMOTE.DBF"), 0);
  EXPECT_NE(f->linkBits & kFileLinkRemote, 0);
  EXPECT_TRUE(RemoteActive());
  ASSERT_FALSE(fake.lookups.empty());
  // The lookup combines the driver name and the remote file name, separated by a bar.
  EXPECT_EQ(fake.lookups.back(), "Clipper|REMOTE.DBF");
  EXPECT_STREQ(Val(f->slot->remoteName), "REMOTE.DBF");

  MarkOpen(f);
  EXPECT_EQ(st_.Next(f), 0);
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0].operation, kOpNext);
  EXPECT_EQ(st_.ResetF(f, "12"), 0);
  EXPECT_EQ(fake.calls.back().operation, kOpResetF);
  EXPECT_EQ(fake.calls.back().text, "12");
  EXPECT_EQ(st_.PositionF(f), 0);
  EXPECT_EQ(st_.AnswerText(), "7");
  EXPECT_EQ(st_.Call(kOpAdd, f), kHostNotSupported) << "ADD is refused on a remote file";
  // Taken right before the next call, so that the increase of 1 belongs to this PROPSET alone.
  size_t before = fake.calls.size();
  EXPECT_EQ(st_.PropSet(f, 0, 29459, "1"), 0);
  ASSERT_EQ(fake.calls.size(), before + 1);
  EXPECT_EQ(fake.calls.back().operation, kOpPropSet);
  EXPECT_EQ(fake.calls.back().words[0], 29459);
  EXPECT_EQ(Val(f->slot->status), 0x41u);
  EXPECT_EQ(HostStackDepth(), 2u) << "value and number are pushed back for the remote file";
  // The fake does not pop the two texts pushed back for it, so the test removes them itself before
  // it goes on.
  HostClearStack();

  // A file that is already linked cannot be pointed at another remote file directly; it has to be
  // unlinked with an empty value first.
  EXPECT_EQ(st_.PropSet(f, 0, kRemoteLinkProperty, "ELSEWHERE"), kHostNoRemoteFile);
  EXPECT_EQ(st_.PropSet(f, 0, kRemoteLinkProperty, ""), 0);
  EXPECT_EQ(f->linkBits & kFileLinkRemote, 0);
  EXPECT_FALSE(RemoteActive());
  EXPECT_EQ(fake.destroyed, 1);
  EXPECT_EQ(Val(f->slot->remoteName), nullptr);
}

// The active state is a single byte, not a count of links. Unlinking A clears it although B is
// still linked, so forwarding cannot depend on it and it must not be used to tell whether a
// particular file is remote.
TEST_F(DispatcherTest, AnUnlinkClearsRemoteActiveWhileAnotherLinkStays) {
  FakeRemoteModule fake;
  HostInstallFakeRemote(&fake);
  FileDeclaration& a = NewFile("A");
  FileDeclaration& b = NewFile("B");
  HostFile* fa = Declare(a);
  HostFile* fb = Declare(b);
  ASSERT_EQ(st_.PropSet(fa, 0, kRemoteLinkProperty, "RA"), 0);
  ASSERT_EQ(st_.PropSet(fb, 0, kRemoteLinkProperty, "RB"), 0);
  ASSERT_EQ(st_.PropSet(fa, 0, kRemoteLinkProperty, ""), 0);
  EXPECT_FALSE(RemoteActive());
  // B stays linked: its calls still go to the remote module.
  EXPECT_NE(fb->linkBits & kFileLinkRemote, 0);
  MarkOpen(fb);
  EXPECT_EQ(st_.Next(fb), 0);
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_EQ(fake.calls.back().operation, kOpNext);
  ASSERT_EQ(st_.PropSet(fb, 0, kRemoteLinkProperty, ""), 0);
  EXPECT_FALSE(RemoteActive());
}

// Makes the link fail at three successive points: no remote module, no driver of the expected
// name, and a driver that refuses the file. Each has its own code, and none may leave a link bit,
// a remote name or a table entry behind.
TEST_F(DispatcherTest, RemoteLinkFailuresLeaveTheFileLocal) {
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  EXPECT_EQ(st_.PropSet(f, 0, kRemoteLinkProperty, "R"), kHostNotSupported) << "no remote module";
  FakeRemoteModule fake;
  fake.driverName = "Other";
  HostInstallFakeRemote(&fake);
  EXPECT_EQ(st_.PropSet(f, 0, kRemoteLinkProperty, "R"), kHostNoRemoteDriver);
  fake.driverName = "Clipper";
  fake.refuseFiles = true;
  EXPECT_EQ(st_.PropSet(f, 0, kRemoteLinkProperty, "R"), kHostNoRemoteFile);
  EXPECT_EQ(f->linkBits & kFileLinkRemote, 0);
  EXPECT_FALSE(RemoteActive());
  EXPECT_EQ(Val(f->slot->remoteName), nullptr);
  EXPECT_EQ(Registry().Table().Count(), 0u);
}

TEST_F(DispatcherTest, DestroyOfARemoteFileGoesToItAndRemovesTheLink) {
  FakeRemoteModule fake;
  HostInstallFakeRemote(&fake);
  FileDeclaration& d = NewFile("CUST");
  HostFile* f = Declare(d);
  ASSERT_EQ(st_.PropSet(f, 0, kRemoteLinkProperty, "R"), 0);
  // The word 9 has no other purpose than to be recognised in the forwarded call, which shows that
  // DESTROY passes its arguments on before the link is removed.
  EXPECT_EQ(st_.Call(kOpDestroy, f, {}, {9}), 0);
  ASSERT_FALSE(fake.calls.empty());
  EXPECT_EQ(fake.calls.back().operation, kOpDestroy);
  EXPECT_EQ(fake.calls.back().words[0], 9);
  EXPECT_EQ(f->linkBits & kFileLinkRemote, 0);
  EXPECT_EQ(f->slot, nullptr);
  EXPECT_EQ(Registry().Table().Count(), 0u);
  EXPECT_TRUE(RemoteActive()) << "DESTROY leaves the active byte as it is";
  // Put the process-wide byte back for the other tests.
  FileDeclaration& e = NewFile("E");
  HostFile* g = Declare(e);
  // Unlinking clears the byte, so a fresh file is linked merely to be unlinked again.
  ASSERT_EQ(st_.PropSet(g, 0, kRemoteLinkProperty, "R"), 0);
  ASSERT_EQ(st_.PropSet(g, 0, kRemoteLinkProperty, ""), 0);
  EXPECT_FALSE(RemoteActive());
}

// ---- Threads and the exclusive gate ---------------------------------------------------------

// Waits (bounded) until a condition holds; false when it never did.
template <class Condition>
bool Eventually(Condition condition) {
  // A steady clock keeps the limit of 20 seconds independent of changes to the system time. The
  // limit only matters on failure; the loop ends as soon as the condition holds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(DispatcherTest, HeldGateKeepsOtherThreadsOut) {
  std::atomic<int> runs{0};
  ScopedHandler remove(kOpRemove, [&](OperationCall&) { return ++runs, 0; });
  FileDeclaration& mine = NewFile("MINE");
  FileDeclaration& theirs = NewFile("THEIRS");
  HostFile* f = Declare(mine);
  HostFile* g = Declare(theirs);
  // Gives the second file its block up front, before the gate is taken, so the other thread's
  // later call has only its REMOVE left to do.
  ASSERT_EQ(st_.Call(kOpNoOp5C, g), 0);

  ASSERT_EQ(st_.BeginExclusive(f), 0);
  ASSERT_TRUE(ExclusiveGate().WriteHeldByCaller());
  std::thread other([&] {
    // Holds answers between calls, so the thread uses its own object and does not share st_ with
    // the test.
    Statements theirStatements(&CLIPPER);
    theirStatements.Call(kOpRemove, g);
  });
  // The run count of 0 means something only once the thread has reached the gate; without this
  // wait the check could pass because the thread had not started yet.
  ASSERT_TRUE(Eventually([] { return ExclusiveGate().WaitingReaders() == 1; }));
  EXPECT_EQ(runs.load(), 0);
  // The holder goes on calling the driver, and 0x4A needs no lock at all.
  EXPECT_EQ(st_.Call(kOpRemove, f), 0);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(st_.BeginExclusive(f), 0) << "a second BEGINEXCLUSIVE of the holder does not nest";
  // One release is enough after two begins. The waiting call then runs and brings the count from 1
  // to 2.
  EXPECT_EQ(st_.EndExclusive(f), 0);
  other.join();
  EXPECT_EQ(runs.load(), 2);
  EXPECT_FALSE(ExclusiveGate().WriteHeld());
}

TEST_F(DispatcherTest, CallsOfAllThreadsRunOneAtATime) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> runs{0};
  ScopedHandler remove(kOpRemove, [&](OperationCall&) {
    // The previous value tells whether another handler is still inside: anything but 0 is an
    // overlap.
    if (inside.fetch_add(1) != 0) ++overlaps;
    for (int i = 0; i < 20; ++i) std::this_thread::yield();  // widen the window of a race
    inside.fetch_sub(1);
    ++runs;
    return 0;
  });
  std::vector<HostFile*> files;
  // Each thread has its own file, so the test shows that calls are serialised across files and not
  // just per file.
  for (int t = 0; t < kThreads; ++t) files.push_back(Declare(NewFile("T" + std::to_string(t))));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) CLIPPER(kOpRemove, files[static_cast<size_t>(t)], nullptr);
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads with 200 calls each make 800 runs; a smaller number would mean that calls were
  // dropped or refused. The counters are checked after the joins, when no thread changes them any
  // more.
  EXPECT_EQ(runs.load(), kThreads * kCalls);
  EXPECT_EQ(overlaps.load(), 0) << "two handlers ran at the same time";
}

// A call in progress keeps a BEGINEXCLUSIVE of another thread waiting; while it waits, the call's
// nested statements (which take the gate for reading again) still pass, and the writer gets the
// gate once the call has ended.
TEST_F(DispatcherTest, NestedCallPassesAWaitingBeginExclusive) {
  std::atomic<bool> inHandler{false};
  std::atomic<bool> nestedDone{false};
  std::atomic<bool> writerWaited{false};
  intptr_t nestedAnswer = -1;
  ScopedHandler getstate(kOpGetState, [&](OperationCall& call) {
    inHandler = true;
    // The handler itself waits until the writer is queued, so the nested call is sure to meet a
    // waiting writer. Calling earlier would let it pass for the wrong reason.
    writerWaited = Eventually([] { return ExclusiveGate().WaitingWriters() == 1; });
    nestedAnswer = CLIPPER(kOpEntryPoint, call.file, nullptr);
    nestedDone = true;
    return 0;
  });
  HostFile* f = Declare(NewFile("MINE"));
  HostFile* g = Declare(NewFile("THEIRS"));
  ASSERT_EQ(st_.Call(kOpNoOp5C, g), 0);
  const uintptr_t zero[1] = {0};
  auto call = std::async(std::launch::async, [&] { return CLIPPER(kOpGetState, f, zero); });
  // The writer is started only after the handler is running; otherwise it could take the gate
  // first and there would be no call in progress to wait for.
  ASSERT_TRUE(Eventually([&] { return inHandler.load(); }));
  std::atomic<bool> held{false};
  auto writer = std::async(std::launch::async, [&] {
    CLIPPER(kOpBeginExclusive, g, nullptr);
    held = ExclusiveGate().WriteHeldByCaller();
    // Read while the gate is still held, because after the release it would no longer show the
    // order of events.
    bool callEnded = nestedDone.load();
    CLIPPER(kOpEndExclusive, g, nullptr);
    return callEnded;
  });
  if (call.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the nested call is held back by the waiting writer";
    // Leaving the test normally would hang: the destructor of a future from std::async waits for
    // its thread.
    std::_Exit(1);  // the deadlocked threads cannot be joined
  }
  EXPECT_TRUE(writerWaited.load());
  EXPECT_EQ(nestedAnswer, reinterpret_cast<intptr_t>(&CLIPPER));
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(writer.get()) << "the writer got the gate before the call in progress ended";
  EXPECT_TRUE(held.load());
  EXPECT_FALSE(ExclusiveGate().WriteHeld());
}

// A BEGINEXCLUSIVE that waits for a call in progress goes before calls that arrive after it, so
// that a stream of calls cannot keep it out forever.
TEST_F(DispatcherTest, WaitingBeginExclusiveGoesBeforeLaterCalls) {
  // Guards the list on its own account, so that recording the order does not depend on the
  // serialisation being tested.
  std::mutex orderMutex;
  std::vector<std::string> order;
  std::atomic<bool> release{false};
  std::atomic<bool> inHandler{false};
  ScopedHandler remove(kOpRemove, [&](OperationCall& call) {
    std::lock_guard<std::mutex> guard(orderMutex);
    order.push_back(Val(call.fcb->fileName));
    return 0;
  });
  ScopedHandler getstate(kOpGetState, [&](OperationCall&) {
    inHandler = true;
    // Keeps the first call in progress until the test has seen both the writer and the later
    // reader waiting.
    Eventually([&] { return release.load(); });
    return 0;
  });
  HostFile* a = Declare(NewFile("A"));
  HostFile* w = Declare(NewFile("W"));
  HostFile* c = Declare(NewFile("C"));
  // The blocks exist before the threads start, so the handlers can record the names held in them.
  for (HostFile* f : {a, w, c}) ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  const uintptr_t zero[1] = {0};
  auto inProgress = std::async(std::launch::async, [&] { return CLIPPER(kOpGetState, a, zero); });
  ASSERT_TRUE(Eventually([&] { return inHandler.load(); }));
  auto exclusive = std::async(std::launch::async, [&] {
    CLIPPER(kOpBeginExclusive, w, nullptr);
    CLIPPER(kOpRemove, w, nullptr);
    return CLIPPER(kOpEndExclusive, w, nullptr);
  });
  ASSERT_TRUE(Eventually([] { return ExclusiveGate().WaitingWriters() == 1; }));
  auto later = std::async(std::launch::async, [&] { return CLIPPER(kOpRemove, c, nullptr); });
  // Does not end the test on failure, so that the release below still happens and the handler need
  // not run into its time limit.
  EXPECT_TRUE(Eventually([] { return ExclusiveGate().WaitingReaders() == 1; }))
      << "a later call passed the waiting BEGINEXCLUSIVE";
  release = true;
  for (auto* f : {&inProgress, &exclusive, &later})
    ASSERT_EQ(f->wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // When A's call ends, W gets the gate, runs its REMOVE and releases; only then does C run. The
  // reverse order would mean that the later call overtook the writer.
  EXPECT_EQ(order, (std::vector<std::string>{"W", "C"}));
  EXPECT_FALSE(ExclusiveGate().WriteHeld());
}

TEST_F(DispatcherTest, FailedBeginExclusiveDoesNotKeepTheGate) {
  FileDeclaration& mine = NewFile("MINE");
  FileDeclaration& theirs = NewFile("THEIRS");
  HostFile* f = Declare(mine);
  HostFile* g = Declare(theirs);
  ASSERT_EQ(st_.Call(kOpNoOp5C, g), 0);
  // The refusal strikes the statement that takes the gate, so the gate must be given back on the
  // failure path.
  HostSetCheckRefusal(kOpBeginExclusive, 63);
  EXPECT_EQ(st_.BeginExclusive(f), 63);
  EXPECT_FALSE(ExclusiveGate().WriteHeld());
  // Has to be another thread: the holder passes its own gate, so a call from the test's thread
  // would not notice a gate that was kept.
  auto other = std::async(std::launch::async, [&] {
    Statements theirStatements(&CLIPPER);
    return theirStatements.Call(kOpNoOp5C, g);
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(other.get(), 0);
}

TEST_F(DispatcherTest, QuietCodePassesAHeldGate) {
  FileDeclaration& mine = NewFile("MINE");
  FileDeclaration& theirs = NewFile("THEIRS");
  HostFile* f = Declare(mine);
  HostFile* g = Declare(theirs);
  ASSERT_EQ(st_.BeginExclusive(f), 0);
  auto other = std::async(std::launch::async, [&] { return CLIPPER(kOpQuiet, g, nullptr); });
  // Checked while the gate is still held, and without ending the test on failure, so that
  // EndExclusive runs and a blocked thread can finish.
  EXPECT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(st_.EndExclusive(f), 0);
  EXPECT_EQ(other.get(), 0);
}

TEST_F(DispatcherTest, EndExclusiveOfAnotherThreadReleasesNothing) {
  FileDeclaration& mine = NewFile("MINE");
  FileDeclaration& theirs = NewFile("THEIRS");
  HostFile* f = Declare(mine);
  HostFile* g = Declare(theirs);
  ASSERT_EQ(st_.Call(kOpNoOp5C, g), 0);
  ASSERT_EQ(st_.Call(kOpNoOp5C, f), 0);
  std::atomic<bool> ended{false};
  ASSERT_EQ(st_.BeginExclusive(f), 0);
  std::thread other([&] {
    Statements theirStatements(&CLIPPER);
    theirStatements.EndExclusive(g);  // waits for the gate like any call
    ended = true;
  });
  // Once the thread is waiting, its EndExclusive has been issued, yet the gate still belongs to
  // this thread and the call has not returned. When it gets through after the real release, there
  // is nothing of its own to release.
  ASSERT_TRUE(Eventually([] { return ExclusiveGate().WaitingReaders() == 1; }));
  EXPECT_TRUE(ExclusiveGate().WriteHeldByCaller());
  EXPECT_FALSE(ended.load());
  EXPECT_EQ(st_.EndExclusive(f), 0);
  other.join();
  EXPECT_FALSE(ExclusiveGate().WriteHeld());
}

}  // namespace
