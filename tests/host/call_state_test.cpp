#include <gtest/gtest.h>

#include <cstring>

#include "host/call_state.h"

namespace {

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

constexpr uint32_t kSeq = kCallClearError | kCallRecordOp;
constexpr uint32_t kFetch = kSeq | kCallRecordFetch;
constexpr uint32_t kSet = kSeq | kCallClearFetch | kCallDropResync;

class CheckPolicy : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckPolicy, RefusesAndFlagsAsTheHostDoes) {
  uint32_t flags = 0xdead;
  uint32_t status = GetParam().open ? kStatusOpen : 0;
  EXPECT_EQ(HostCheckPolicy(status, GetParam().op, &flags), GetParam().refusal);
  EXPECT_EQ(flags, GetParam().flags);
}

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

class CallState : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&fcb_, 0, sizeof fcb_);
    HostClearCheckRefusals();
    HostClearStateCalls();
    HostForgetActivations();
  }
  void TearDown() override { HostClearCheckRefusals(); }
  // Runs the update with a result and answers the status word.
  uint32_t After(int32_t op, int32_t result = 0) {
    drv_update_state(&fcb_, nullptr, op, result, 0);
    return Val(fcb_.status);
  }
  Drv_FCB fcb_;
};

TEST_F(CallState, CheckSetsTheFlagsWordAndRecordsTheCall) {
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpNext, HostText{"", 0}), kHostNotOpen);
  EXPECT_EQ(Val(fcb_.callFlags), kFetch);
  std::vector<HostStateCall> calls = HostStateCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, HostStateCall::kCheck);
  EXPECT_EQ(calls[0].result, kHostNotOpen);
}

TEST_F(CallState, RefusalSeamForOneCodeOrAll) {
  HostSetCheckRefusal(kOpName, 63);
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpName, HostText{"", 0}), 63);
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpCreate, HostText{"", 0}), 0);
  HostSetCheckRefusal(kHostAnyOperation, 5);
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpCreate, HostText{"", 0}), 5);
  EXPECT_EQ(drv_check_state(&fcb_, nullptr, kOpName, HostText{"", 0}), 63);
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
  EXPECT_EQ(After(kOpGetFl), kStatusOpen | kStatusCurrent);
  EXPECT_EQ(After(kOpSetF), kStatusOpen);
  EXPECT_EQ(After(kOpAdd), kStatusOpen | kStatusCurrent);
  EXPECT_EQ(After(kOpStream), kStatusOpen | kStatusCurrent | kStatusStreaming);
  EXPECT_EQ(After(kOpFlush), kStatusOpen | kStatusCurrent);
  EXPECT_EQ(After(kOpLockF), kStatusOpen | kStatusCurrent | kStatusLocked);
  EXPECT_EQ(After(kOpUnlock), kStatusOpen | kStatusCurrent);
  fcb_.status |= kStatusWriteAccess | kStatusDenyWrite;
  EXPECT_EQ(After(kOpClose), kStatusWriteAccess | kStatusDenyWrite)
      << "the driver's own bits stay";
}

TEST_F(CallState, WatchAndHoldWaitForTheNextRead) {
  After(kOpOpen);
  EXPECT_EQ(After(kOpWatch), kStatusOpen | kStatusWatchPending);
  EXPECT_EQ(After(kOpNext), kStatusOpen | kStatusCurrent | kStatusWatched);
  EXPECT_EQ(After(kOpNext), kStatusOpen | kStatusCurrent) << "a read without WATCH";
  EXPECT_EQ(After(kOpHoldFi), kStatusOpen | kStatusCurrent | kStatusHoldPending);
  EXPECT_EQ(After(kOpPrevious), kStatusOpen | kStatusCurrent | kStatusHeld);
  EXPECT_EQ(After(kOpRelease), kStatusOpen | kStatusCurrent);
}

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
