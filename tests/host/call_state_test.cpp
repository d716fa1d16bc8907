/*
 * Checks what the host does around a driver call: which operations it refuses beforehand, which
 * per-call flags it sets, and how the status word of a Drv_FCB moves afterwards. The parameterised
 * cases and the sweep hand HostCheckPolicy a bare status and an operation code. The CallState
 * tests go through drv_check_state and drv_update_state on one block, so within a test each call
 * starts from the status the one before it left. Refusals, recorded calls and activations are kept
 * outside that block, which is why the fixture resets them before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "host/call_state.h"

namespace {

// Returns a copy of the field, because the gtest macros bind their operands to references and a
// member of a packed structure cannot be relied on to allow that.
template <class T>
T Val(T v) {
  return v;
}

struct CheckCase {
  int32_t op;
  bool open;
  int32_t refusal;
  uint32_t flags;
};

// The sets build on one another: kFetch is kSeq plus the recorded fetch, while kSet is kSeq plus
// the flags that clear the fetch and drop the resync. An operation that starts a sequence
// therefore never records a fetch itself.
constexpr uint32_t kSeq = kCallClearError | kCallRecordOp;
constexpr uint32_t kFetch = kSeq | kCallRecordFetch;
constexpr uint32_t kSet = kSeq | kCallClearFetch | kCallDropResync;

class CheckPolicy : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckPolicy, RefusesAndFlagsAsTheHostDoes) {
  // A value no case expects: a policy that left the word alone, or only added bits to it, would
  // fail the flags comparison.
  uint32_t flags = 0xdead;
  uint32_t status = GetParam().open ? kStatusOpen : 0;
  EXPECT_EQ(HostCheckPolicy(status, GetParam().op, &flags), GetParam().refusal);
  // The flags are compared for refused calls as well. kOpNext on a closed file answers
  // kHostNotOpen and still gets the whole of kFetch.
  EXPECT_EQ(flags, GetParam().flags);
}

// Each case names the operation, whether the file is open, the expected refusal and the expected
// flags. Where a code behaves differently by status it appears twice, as kOpNext and kOpOpen do.
// The last case, 0x22, is not in the sweep's table of known codes: it passes on a closed file and
// gets only kCallClearError.
INSTANTIATE_TEST_SUITE_P(
    Operations, CheckPolicy,
    ::testing::Values(
        CheckCase{kOpNext, false, kHostNotOpen, kFetch}, CheckCase{kOpNext, true, 0, kFetch},
        CheckCase{kOpSkip, true, 0, kFetch}, CheckCase{kOpGetFl, true, 0, kFetch},
        CheckCase{kOpRegetK, true, 0, kFetch},
        CheckCase{kOpOpen, false, 0, kSeq | kCallClearFetch},
        CheckCase{kOpOpen, true, kHostAlreadyOpen, kSeq | kCallClearFetch},
        CheckCase{kOpShare, true, kHostAlreadyOpen, kSeq | kCallClearFetch},
        CheckCase{kOpSetK, true, 0, kSet}, CheckCase{kOpSetKkl, false, kHostNotOpen, kSet},
        CheckCase{kOpResetF, true, 0, kSet}, CheckCase{kOpAdd, true, 0, kSeq},
        CheckCase{kOpPutFl, true, 0, kSeq}, CheckCase{kOpDelete, true, 0, kSeq},
        CheckCase{kOpClose, false, 0, kCallClearError | kCallClearFetch},
        CheckCase{kOpBof, true, 0, kCallClearError}, CheckCase{kOpPositionF, true, 0, kCallClearError},
        CheckCase{kOpLockF, false, kHostNotOpen, kCallClearError},
        CheckCase{kOpBytes, false, kHostNotOpen, kCallClearError},
        CheckCase{kOpCreate, false, 0, kCallClearError}, CheckCase{kOpName, false, 0, kCallClearError},
        CheckCase{kOpSend, false, 0, kCallClearError}, CheckCase{kOpPropGet, false, 0, kCallClearError},
        CheckCase{kOpPack, false, 0, kCallClearError}, CheckCase{kOpBuildK, false, 0, kCallClearError},
        CheckCase{kOpBuildKs, false, kHostNotOpen, kCallClearError},
        CheckCase{kOpRestoreState, false, 0, kCallClearError},
        CheckCase{kOpProbe, false, 0, kCallClearError}, CheckCase{kOpQuiet, false, 0, kCallClearError},
        CheckCase{kOpText4F, false, 0, kCallClearError}, CheckCase{0x22, false, 0, kCallClearError}));

// Every code of the operation table against the policy as the host stand-in documents it: which
// codes need an open file, and which per-call flags each one gets.
TEST(CheckPolicySweep, EveryKnownCodeFollowsTheDocumentedPolicy) {
  // A code missing here, such as 0x08, is expected to pass on a closed file, because needsOpen
  // below requires membership in this set.
  const std::set<int32_t> known = {
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10,
      0x11, 0x12, 0x13, 0x14, 0x15, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20,
      0x21, 0x23, 0x24, 0x25, 0x26, 0x27, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x31,
      0x32, 0x34, 0x36, 0x38, 0x39, 0x3a, 0x3c, 0x3d, 0x3e, 0x3f, 0x40, 0x41, 0x42, 0x43, 0x47,
      0x48, 0x49, 0x4a, 0x52, 0x55, 0x56, 0x5b, 0x5c, 0x5d, 0x5f, 0x62, 0x63, 0x66, 0x68, 0x6b,
      0x6c};
  // Known codes that run on a closed file. kOpClose is one of them, so closing what is not open is
  // no error.
  const std::set<int32_t> noOpenFile = {
      kOpOpen,      kOpShare,     kOpCreate,         kOpClose,          kOpDestroy,
      kOpProbe,     kOpName,      kOpSend,           kOpPropSet,        kOpPropGet,
      kOpKeyPropSet, kOpKeyPropGet, kOpBeginExclusive, kOpEndExclusive, kOpEntryPoint,
      kOpNoOp5C,    kOpNoOp5D,    kOpNoOp6C,         kOpQuiet,          kOpRemove,
      kOpCopy,      kOpRename,    kOpBuildF,         kOpBuildK,         kOpPack,
      kOpGetState,  kOpRestoreState, kOpFreeState};
  const std::set<int32_t> sets = {kOpSetF, kOpSetFk, kOpSetFl, kOpSetK, kOpSetKk, kOpSetKl,
                                  kOpSetKkl};
  const std::set<int32_t> resets = {kOpResetF, kOpResetK};
  const std::set<int32_t> fetches = {kOpNext,  kOpPrevious, kOpSkip,  kOpGetK,
                                     kOpGetFl, kOpGetKl,    kOpRegetF, kOpRegetK};
  // These record the operation but no fetch, unlike the set above.
  const std::set<int32_t> alsoRecorded = {kOpAdd,   kOpAppend, kOpPut,  kOpPutFl,
                                          kOpDelete, kOpOpen,  kOpShare};
  auto in = [](const std::set<int32_t>& set, int32_t op) { return set.count(op) != 0; };
  // Runs over the gaps between the known codes too, so an unlisted code that gained a refusal or a
  // flag would show up.
  for (int32_t op = 0; op < kOperationCodeLimit; ++op) {
    SCOPED_TRACE(testing::Message() << "operation 0x" << std::hex << op);
    const bool startsSequence = in(sets, op) || in(resets, op);
    const bool opens = op == kOpOpen || op == kOpShare;
    // Builds the flags from group membership. kOpSetK collects the error, record, clear-fetch and
    // drop-resync flags, which is kSet; kOpClose collects only the error and clear-fetch flags,
    // since it is not recorded.
    uint32_t want = kCallClearError;
    if (startsSequence || in(fetches, op) || in(alsoRecorded, op)) want |= kCallRecordOp;
    if (in(fetches, op)) want |= kCallRecordFetch;
    if (startsSequence || opens || op == kOpClose) want |= kCallClearFetch;
    if (startsSequence) want |= kCallDropResync;
    const bool needsOpen = in(known, op) && !in(noOpenFile, op);
    EXPECT_EQ(HostOperationNeedsOpenFile(op), needsOpen);
    uint32_t flags = 0;
    EXPECT_EQ(HostCheckPolicy(0, op, &flags), needsOpen ? kHostNotOpen : 0);
    EXPECT_EQ(flags, want);
    // kOpCreate is refused on an open file like the two opens, but it is kept out of opens because
    // it must not clear the fetch.
    const bool refusedWhenOpen = opens || op == kOpCreate;
    EXPECT_EQ(HostCheckPolicy(kStatusOpen, op, &flags), refusedWhenOpen ? kHostAlreadyOpen : 0);
    // The flags depend on the code alone, so the same value holds for an open file, refused or
    // not.
    EXPECT_EQ(flags, want);
  }
}

class CallState : public ::testing::Test {
 protected:
  // A zeroed block has no status bits, so every test starts with a closed file.
  void SetUp() override {
    std::memset(&fcb_, 0, sizeof fcb_);
    HostClearCheckRefusals();
    HostClearStateCalls();
    HostForgetActivations();
  }
  // A refusal left behind would also hit later tests that do not use this fixture and so never run
  // its SetUp.
  void TearDown() override { HostClearCheckRefusals(); }
  // Runs the update with a result and answers the status word.
  uint32_t After(int32_t op, int32_t result = 0) {
    drv_update_state(&fcb_, nullptr, op, result, 0);
    return Val(fcb_.status);
  }
  Drv_FCB fcb_;
};

// Being refused does not cut the check short: the flags word is written and the call is recorded
// once, with the refusal as its result.
TEST_F(CallState, CheckSetsTheFlagsWordAndRecordsTheCall) {
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpNext, HostText{"", 0}), kHostNotOpen);
  EXPECT_EQ(Val(fcb_.callFlags), kFetch);
  std::vector<HostStateCall> calls = HostStateCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, HostStateCall::kCheck);
  EXPECT_EQ(calls[0].result, kHostNotOpen);
}

TEST_F(CallState, RefusalSeamForOneCodeOrAll) {
  // kOpName and kOpCreate need no open file, so on this closed block any answer other than 0 comes
  // from the seam.
  HostSetCheckRefusal(kOpName, 63);
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpName, HostText{"", 0}), 63);
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpCreate, HostText{"", 0}), 0);
  HostSetCheckRefusal(kHostAnyOperation, 5);
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpCreate, HostText{"", 0}), 5);
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpName, HostText{"", 0}), 63);
  // Zero removes the entry for this one code, and the general refusal shows through again: 63
  // becomes 5, not 0.
  HostSetCheckRefusal(kOpName, 0);
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpName, HostText{"", 0}), 5);
  HostClearCheckRefusals();
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpName, HostText{"", 0}), 0);
}

TEST_F(CallState, StatusWordFollowsOpenFetchAndClose) {
  EXPECT_EQ(After(kOpOpen, 5), 0u) << "a failed open changes nothing";
  EXPECT_EQ(After(kOpOpen), kStatusOpen);
  EXPECT_EQ(After(kOpNext), kStatusOpen | kStatusCurrent);
  EXPECT_EQ(After(kOpNext, kHostSequenceEnd), kStatusOpen);
  // Makes a record current again, so that the next line can show that kOpSetF drops it.
  EXPECT_EQ(After(kOpGetFl), kStatusOpen | kStatusCurrent);
  EXPECT_EQ(After(kOpSetF), kStatusOpen);
  EXPECT_EQ(After(kOpAdd), kStatusOpen | kStatusCurrent);
  EXPECT_EQ(After(kOpStream), kStatusOpen | kStatusCurrent | kStatusStreaming);
  EXPECT_EQ(After(kOpFlush), kStatusOpen | kStatusCurrent);
  EXPECT_EQ(After(kOpLockF), kStatusOpen | kStatusCurrent | kStatusLocked);
  EXPECT_EQ(After(kOpUnlock), kStatusOpen | kStatusCurrent);
  // Sets two bits the update does not manage. Close must clear the open, current and other session
  // bits one by one rather than zero the word.
  fcb_.status |= kStatusWriteAccess | kStatusDenyWrite;
  EXPECT_EQ(After(kOpClose), kStatusWriteAccess | kStatusDenyWrite)
      << "the driver's own bits stay";
}

// WATCH and HOLD only leave a pending bit. The next successful read turns it into the watched or
// held bit, and that lasts until another read or, for a hold, a release. The release leaves the
// record current.
TEST_F(CallState, WatchAndHoldWaitForTheNextRead) {
  After(kOpOpen);
  EXPECT_EQ(After(kOpWatch), kStatusOpen | kStatusWatchPending);
  EXPECT_EQ(After(kOpNext), kStatusOpen | kStatusCurrent | kStatusWatched);
  EXPECT_EQ(After(kOpNext), kStatusOpen | kStatusCurrent) << "a read without WATCH";
  EXPECT_EQ(After(kOpHoldFi), kStatusOpen | kStatusCurrent | kStatusHoldPending);
  EXPECT_EQ(After(kOpPrevious), kStatusOpen | kStatusCurrent | kStatusHeld);
  EXPECT_EQ(After(kOpRelease), kStatusOpen | kStatusCurrent);
}

// Records are kept by the file's address, so activating a leaves b untouched. Deactivating clears
// active but keeps both counters.
TEST_F(CallState, ActivationIsRecordedPerFile) {
  HostFile a{}, b{};
  Kex$activate_drv(&a, 0x42, 0, 0, 1, 1, 0);
  EXPECT_TRUE(HostActivationOf(&a).active);
  EXPECT_EQ(HostActivationOf(&a).mode, 0x42);
  EXPECT_FALSE(HostActivationOf(&b).active);
  Kex$deactivate_drv(&a);
  EXPECT_FALSE(HostActivationOf(&a).active);
  EXPECT_EQ(HostActivationOf(&a).activations, 1);
  EXPECT_EQ(HostActivationOf(&a).deactivations, 1);
}

}  // namespace
