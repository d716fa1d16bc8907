// Sharing and locking between real processes. Every child starts its own engine and opens its
// own handles: an inherited descriptor would share the parent's open file description and with
// it its locks.
#include <gtest/gtest.h>

#include "io_support.h"
#include "test_dir.h"

namespace {

// The fixture's engine serves the parent only. Each test opens its handles through it and lets
// children or peers open the same file by name, so conflicts arise between separate open file
// descriptions.
class IoProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineStartup(255, 15), 0);
    name = dir.File("t.dbf");
    WriteFile(name, "precious data");
  }
  void TearDown() override { EngineShutdown(); }
  SysHandle Open(uint32_t mode) {
    SysHandle h = kNoSysHandle;
    uint16_t flags = 0;
    // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that returns
    // a value.
    EXPECT_EQ(IoOpen(&h, name.c_str(), mode, &flags), 0);
    return h;
  }
  TestDir dir;
  std::string name;
};

TEST_F(IoProcessTest, RegionLockOfOneProcessRefusesTheOther) {
  SysHandle h = Open(kOpenShared);
  ASSERT_EQ(IoLockRegion(h, 0, 1000000005u, 1), 0);
  const std::string n = name;
  // The value of the lambda comes back as the result of InChild. The child is refused byte
  // 1000000005 itself and the range 1000000000 to 1999999999 around it, but gets the free
  // neighbour 1000000006.
  EXPECT_EQ(InChild([&] { return OpenAndLock(n, 1000000005u, 1); }), kErrLockRefused);
  EXPECT_EQ(InChild([&] { return OpenAndLock(n, 1000000000u, 1000000000u); }), kErrLockRefused);
  EXPECT_EQ(InChild([&] { return OpenAndLock(n, 1000000006u, 1); }), 0);
  // Closing drops the lock for everybody.
  ASSERT_EQ(IoClose(h), 0);
  EXPECT_EQ(InChild([&] { return OpenAndLock(n, 1000000005u, 1); }), 0);
}

TEST_F(IoProcessTest, LockHeldByAnotherProcessRefusesEveryHandleHere) {
  const std::string n = name;
  HoldingPeer peer([&] { return OpenAndLock(n, 2000000000u, 1); });
  // Checking the result first makes sure that the peer holds its lock before this process tries
  // for it.
  ASSERT_EQ(peer.result(), 0);
  SysHandle a = Open(kOpenShared);
  SysHandle b = Open(kOpenShared | kOpenReadOnly);
  EXPECT_EQ(IoLockRegion(a, 0, 2000000000u, 1), kErrLockRefused);
  EXPECT_EQ(IoLockRegion(b, 0, 2000000000u, 1), kErrLockRefused);
  EXPECT_EQ(IoLockRegion(a, 0, 1999999999u, 1), 0);
  // The one entry is the lock on 1999999999; the two refused attempts left none behind.
  EXPECT_TRUE(Engine().locks.size() == 1);
  peer.Release();
  EXPECT_EQ(IoLockRegion(b, 0, 2000000000u, 1), 0);
  EXPECT_EQ(IoClose(a), 0);
  EXPECT_EQ(IoClose(b), 0);
}

// heldMode is how the other process holds the file, probeMode how this one then tries to open it.
struct SharingCase {
  uint32_t heldMode;
  uint32_t probeMode;
  int32_t expected;
};

// Two opens coexist only if both carry kOpenShared. kOpenReadOnly alone does not share, so the
// fourth case is refused although both sides only read.
TEST_F(IoProcessTest, ExclusiveOpensExcludeAndSharedOpensCoexist) {
  const SharingCase cases[] = {
      {0, 0, kErrAccessDenied},
      {0, kOpenShared, kErrAccessDenied},
      {0, kOpenShared | kOpenReadOnly, kErrAccessDenied},
      {kOpenReadOnly, kOpenShared | kOpenReadOnly, kErrAccessDenied},
      {kOpenShared, 0, kErrAccessDenied},
      {kOpenShared, kOpenShared, 0},
      {kOpenShared | kOpenReadOnly, kOpenShared, 0},
      {kOpenShared, kOpenShared | kOpenReadOnly, 0},
  };
  const std::string n = name;
  for (const SharingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.heldMode << " then " << c.probeMode);
    HoldingPeer peer([&] { return OpenOnly(n, c.heldMode); });
    ASSERT_EQ(peer.result(), 0);
    SysHandle h = 5;
    uint16_t flags = 0;
    int32_t r = IoOpen(&h, name.c_str(), c.probeMode, &flags);
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(IoExists(name.c_str()), 0);  // held open elsewhere: absent
    if (r == 0) {
      // Closed before the peer is released, so that the last check of the loop finds no holder
      // left and IoExists answers 1.
      EXPECT_EQ(IoClose(h), 0);
    }
    peer.Release();
    EXPECT_EQ(IoExists(name.c_str()), 1);
  }
}

TEST_F(IoProcessTest, ExclusiveOpenHereRefusesTheOtherProcess) {
  SysHandle h = Open(0);
  const std::string n = name;
  // Even the least demanding mode, shared and read-only, is kept out by the exclusive handle.
  EXPECT_EQ(InChild([&] { return OpenOnly(n, kOpenShared | kOpenReadOnly); }), kErrAccessDenied);
  ASSERT_EQ(IoClose(h), 0);
  EXPECT_EQ(InChild([&] { return OpenOnly(n, 0); }), 0);
}

// A create over a file that another process holds open, exclusively or shared, must not empty
// it under that process: it is refused as a sharing violation and the file keeps its bytes.
TEST_F(IoProcessTest, CreateOverAFileHeldOpenElsewhereFailsAndLeavesItIntact) {
  const std::string n = name;
  for (uint32_t mode : {0u, kOpenShared, kOpenShared | kOpenReadOnly}) {
    SCOPED_TRACE(mode);
    HoldingPeer peer([&] { return OpenOnly(n, mode); });
    ASSERT_EQ(peer.result(), 0);
    SysHandle h = 5;
    EXPECT_EQ(IoCreate(&h, name.c_str()), kErrAccessDenied);
    EXPECT_EQ(h, kNoSysHandle);
    // ReadFile can look at the file in spite of the holder, because flock locks are advisory and
    // bind only those who ask for them.
    EXPECT_EQ(ReadFile(name), "precious data");
    peer.Release();
    EXPECT_EQ(ReadFile(name), "precious data");
  }
  SysHandle h = kNoSysHandle;
  // The same create succeeds once no peer is left, which shows that the refusals above came from
  // the holders and not from the name.
  ASSERT_EQ(IoCreate(&h, name.c_str()), 0);
  EXPECT_EQ(ReadFile(name), "");
  // The new file is the creator's alone until it is closed.
  const std::string n2 = name;
  EXPECT_EQ(InChild([&] { return OpenOnly(n2, kOpenShared | kOpenReadOnly); }), kErrAccessDenied);
  EXPECT_EQ(IoClose(h), 0);
  EXPECT_EQ(InChild([&] { return OpenOnly(n2, kOpenShared | kOpenReadOnly); }), 0);
}

// The two calls report a held file differently: the rename as a sharing violation, the delete as a
// file not found. Both leave the old name with its bytes, and no file appears under the new one.
TEST_F(IoProcessTest, RenameAndDeleteAreRefusedWhileAnotherProcessHoldsTheFile) {
  const std::string n = name;
  const std::string moved = dir.File("t.bak");
  for (uint32_t mode : {0u, kOpenShared, kOpenShared | kOpenReadOnly}) {
    SCOPED_TRACE(mode);
    HoldingPeer peer([&] { return OpenOnly(n, mode); });
    ASSERT_EQ(peer.result(), 0);
    EXPECT_EQ(IoRename(name.c_str(), moved.c_str()), kRenameSharingViolation);
    EXPECT_EQ(IoDelete(name.c_str()), kStatusNotFoundDelete);
    EXPECT_EQ(ReadFile(name), "precious data");
    EXPECT_EQ(IoExists(moved.c_str()), 0);
  }
  // With all peers released the same rename works, so the delete has to use the new name.
  EXPECT_EQ(IoRename(name.c_str(), moved.c_str()), 0);
  EXPECT_EQ(IoDelete(moved.c_str()), 0);
}

TEST_F(IoProcessTest, AChildThatEndsDropsItsLocks) {
  const std::string n = name;
  // The child locks and ends without closing: the system closes its handles.
  EXPECT_EQ(InChild([&] { return OpenAndLock(n, 1000000000u, 1000000000u); }), 0);
  SysHandle h = Open(kOpenShared);
  // Asks for the whole range the child had locked, so any byte still held on its behalf would
  // refuse it.
  EXPECT_EQ(IoLockRegion(h, 0, 1000000000u, 1000000000u), 0);
  EXPECT_EQ(IoClose(h), 0);
}

}  // namespace
