// Region locks and the lock table within one process.
#include <gtest/gtest.h>

#include <vector>

#include "io_support.h"
#include "test_dir.h"

namespace {

class IoLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineStartup(255, 15), 0);
    WriteFile(dir.File("t.dbf"), "header");
    a = Open();
    b = Open();
  }
  void TearDown() override {
    (void)IoClose(a);
    (void)IoClose(b);
    EngineShutdown();
  }
  SysHandle Open() {
    SysHandle h = kNoSysHandle;
    uint16_t flags = 0;
    EXPECT_EQ(IoOpen(&h, dir.File("t.dbf").c_str(), kOpenShared, &flags), 0);
    return h;
  }
  std::vector<uint32_t> Offsets() const {
    std::vector<uint32_t> v;
    for (const LockEntry& e : Engine().locks) v.push_back(e.offset);
    return v;
  }
  TestDir dir;
  SysHandle a = kNoSysHandle, b = kNoSysHandle;
};

// Offsets the lock scheme uses: records at 1,000,000,000 + n, the whole table from
// 1,000,000,000 for 1,000,000,000 bytes; all far beyond the end of the file. In the i386 build
// these need 64-bit file offsets.
TEST_F(IoLockTest, LocksFarBeyondTheEndBelongToOneHandle) {
  const std::pair<uint32_t, uint32_t> regions[] = {
      {1000000000u, 1}, {1000000007u, 1}, {1999999999u, 1}, {2000000000u, 1},
      {4294967294u, 1}};
  for (auto [offset, length] : regions) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(IoLockRegion(a, 0, offset, length), 0);
    EXPECT_EQ(IoLockRegion(b, 0, offset, length), kErrLockRefused);
    EXPECT_TRUE(LockTableHas(a, offset, length));
    EXPECT_FALSE(LockTableHas(b, offset, length));
    ASSERT_EQ(IoLockRegion(a, 1, offset, length), 0);
    EXPECT_EQ(IoLockRegion(b, 0, offset, length), 0);
    ASSERT_EQ(IoLockRegion(b, 1, offset, length), 0);
  }
  EXPECT_TRUE(Engine().locks.empty());
}

TEST_F(IoLockTest, FileLockAndRecordLocksOfOtherHandlesExcludeEachOther) {
  ASSERT_EQ(IoLockRegion(a, 0, 1000000005u, 1), 0);
  EXPECT_EQ(IoLockRegion(b, 0, 1000000000u, 1000000000u), kErrLockRefused);
  EXPECT_EQ(IoLockRegion(b, 0, 1000000006u, 1), 0);
  EXPECT_EQ(IoLockRegion(b, 0, 1000000000u, 1), 0);  // the append lock is its own byte
  ASSERT_EQ(UnlockAllOfFile(b), 0);
  ASSERT_EQ(UnlockAllOfFile(a), 0);
  ASSERT_EQ(IoLockRegion(b, 0, 1000000000u, 1000000000u), 0);
  EXPECT_EQ(IoLockRegion(a, 0, 1999999999u, 1), kErrLockRefused);
  EXPECT_EQ(IoLockRegion(a, 0, 2000000000u, 1), 0);  // just past the file lock
}

TEST_F(IoLockTest, The501stLockOverflowsWithoutASystemCall) {
  ASSERT_EQ(Engine().lockCapacity, 500);
  for (uint32_t i = 0; i < 500; ++i) ASSERT_EQ(IoLockRegion(a, 0, 1000000001u + i, 1), 0) << i;
  FaultBackend counting;
  ScopedBackend scope(&counting);
  EXPECT_EQ(IoLockRegion(a, 0, 1000000501u, 1), kErrLockBufferOverflow);
  EXPECT_EQ(IoLockRegion(b, 0, 1000000502u, 1), kErrLockBufferOverflow);
  EXPECT_EQ(counting.locks, 0);
  EXPECT_EQ(Engine().locks.size(), 500u);
  // Unlocking still works when the table is full.
  EXPECT_EQ(IoLockRegion(a, 1, 1000000001u, 1), 0);
  EXPECT_EQ(IoLockRegion(a, 0, 1000000501u, 1), 0);
}

TEST_F(IoLockTest, UnlockingTheMiddleOfThreeKeepsTheOrderOfTheOthers) {
  ASSERT_EQ(IoLockRegion(a, 0, 1000000003u, 1), 0);
  ASSERT_EQ(IoLockRegion(b, 0, 1000000001u, 1), 0);
  ASSERT_EQ(IoLockRegion(a, 0, 1000000002u, 1), 0);
  ASSERT_EQ(IoLockRegion(b, 1, 1000000001u, 1), 0);
  EXPECT_EQ(Offsets(), (std::vector<uint32_t>{1000000003u, 1000000002u}));
  EXPECT_EQ(IoLockRegion(b, 0, 1000000001u, 1), 0);  // really released
}

TEST_F(IoLockTest, UnlockOfARegionNotInTheTableCallsTheSystemAndKeepsTheTable) {
  ASSERT_EQ(IoLockRegion(a, 0, 1000000001u, 1), 0);
  ASSERT_EQ(IoLockRegion(a, 0, 1000000003u, 1), 0);
  FaultBackend counting;
  ScopedBackend scope(&counting);
  // Another handle's region, and a region nobody holds: the system is asked, nothing changes.
  EXPECT_EQ(IoLockRegion(b, 1, 1000000001u, 1), kErrLockRefused);
  EXPECT_EQ(IoLockRegion(a, 1, 1000000002u, 1), kErrLockRefused);
  EXPECT_EQ(counting.locks, 2);
  EXPECT_EQ(Offsets(), (std::vector<uint32_t>{1000000001u, 1000000003u}));
  EXPECT_EQ(IoLockRegion(b, 0, 1000000001u, 1), kErrLockRefused);  // a still holds it
}

// Shared locks of two handles coexist and keep out an exclusive one; an exclusive lock keeps
// out a shared one. A shared lock follows the same table and exact-region rules and is
// released like any other.
TEST_F(IoLockTest, SharedLocksCoexistAndExcludeExclusiveOnes) {
  const SysHandle c = Open();
  ASSERT_EQ(IoLockRegionShared(a, 1000000000u, 1), 0);
  EXPECT_EQ(IoLockRegionShared(b, 1000000000u, 1), 0);
  EXPECT_EQ(IoLockRegion(c, 0, 1000000000u, 1), kErrLockRefused);
  EXPECT_EQ(IoLockRegionShared(a, 1000000000u, 1), kErrLockRefused);  // overlaps its own
  EXPECT_EQ(IoLockRegion(a, 0, 1000000000u, 1), kErrLockRefused);
  EXPECT_TRUE(LockTableHas(a, 1000000000u, 1));
  EXPECT_TRUE(LockTableHas(b, 1000000000u, 1));
  ASSERT_EQ(IoLockRegion(a, 1, 1000000000u, 1), 0);
  EXPECT_EQ(IoLockRegion(c, 0, 1000000000u, 1), kErrLockRefused);  // b still reads
  ASSERT_EQ(IoLockRegion(b, 1, 1000000000u, 1), 0);
  ASSERT_EQ(IoLockRegion(c, 0, 1000000000u, 1), 0);
  EXPECT_EQ(IoLockRegionShared(a, 1000000000u, 1), kErrLockRefused);
  ASSERT_EQ(IoLockRegion(c, 1, 1000000000u, 1), 0);
  EXPECT_EQ(IoLockRegionShared(a, 1000000000u, 0), kErrLockRefused);
  EXPECT_TRUE(Engine().locks.empty());
  (void)IoClose(c);
}

// What the system tells about another handle's lock on a byte: none, shared or exclusive
// (none or shared ones are not an exclusive hold); a handle's own lock is not counted at all.
TEST_F(IoLockTest, AnExclusiveHoldIsToldFromSharedOnes) {
  constexpr uint32_t kByte = 1000000000u;
  auto heldExclusively = [](SysHandle h) {
    bool exclusive = true;
    EXPECT_EQ(IoRegionHeldExclusively(h, kByte, 1, &exclusive), 0);
    return exclusive;
  };
  auto holder = [](SysHandle h) {
    RegionHolder kind = RegionHolder::kExclusive;
    EXPECT_EQ(IoRegionHolder(h, kByte, 1, &kind), 0);
    return kind;
  };
  EXPECT_FALSE(heldExclusively(a));
  EXPECT_EQ(holder(a), RegionHolder::kNone);
  ASSERT_EQ(IoLockRegionShared(b, kByte, 1), 0);
  EXPECT_FALSE(heldExclusively(a));
  EXPECT_FALSE(heldExclusively(b));
  EXPECT_EQ(holder(a), RegionHolder::kShared);
  EXPECT_EQ(holder(b), RegionHolder::kNone);
  ASSERT_EQ(IoLockRegion(b, 1, kByte, 1), 0);
  ASSERT_EQ(IoLockRegion(b, 0, kByte, 1), 0);
  EXPECT_TRUE(heldExclusively(a));
  EXPECT_FALSE(heldExclusively(b));
  EXPECT_EQ(holder(a), RegionHolder::kExclusive);
  EXPECT_EQ(holder(b), RegionHolder::kNone);
  bool exclusive = true;
  EXPECT_EQ(IoRegionHeldExclusively(a, kByte + 1, 1, &exclusive), 0);
  EXPECT_FALSE(exclusive);  // the byte after it is free
  EXPECT_EQ(IoRegionHeldExclusively(a, kByte, 0, &exclusive), kErrLockRefused);
  ASSERT_EQ(IoLockRegion(b, 1, kByte, 1), 0);
  EXPECT_FALSE(heldExclusively(a));
  EXPECT_TRUE(Engine().locks.empty());
}

// The system merges and splits the ranges of one owner; the original platform does not.
TEST_F(IoLockTest, OwnLocksNeverMergeOrSplit) {
  ASSERT_EQ(IoLockRegion(a, 0, 1000000000u, 1000000000u), 0);
  FaultBackend counting;
  ScopedBackend scope(&counting);
  EXPECT_EQ(IoLockRegion(a, 0, 1000000005u, 1), kErrLockRefused);     // overlaps own lock
  EXPECT_EQ(IoLockRegion(a, 1, 1000000005u, 1), kErrLockRefused);     // would split it
  EXPECT_EQ(counting.locks, 0);
  EXPECT_EQ(IoLockRegion(b, 0, 1000000005u, 1), kErrLockRefused);     // still whole
  EXPECT_EQ(IoLockRegion(b, 0, 1999999999u, 1), kErrLockRefused);
  EXPECT_EQ(Engine().locks.size(), 1u);
}

TEST_F(IoLockTest, ZeroLengthIsRefused) {
  EXPECT_EQ(IoLockRegion(a, 0, 1000000000u, 0), kErrLockRefused);
  EXPECT_TRUE(Engine().locks.empty());
  EXPECT_EQ(IoLockRegion(b, 0, 1500000000u, 1), 0);
}

TEST_F(IoLockTest, ClosingAHandleDropsItsLocksAndTheirEntries) {
  ASSERT_EQ(IoLockRegion(a, 0, 1000000001u, 1), 0);
  ASSERT_EQ(IoLockRegion(b, 0, 1000000002u, 1), 0);
  ASSERT_EQ(IoLockRegion(a, 0, 1000000003u, 1), 0);
  ASSERT_EQ(IoClose(a), 0);
  EXPECT_EQ(Offsets(), (std::vector<uint32_t>{1000000002u}));
  a = Open();
  EXPECT_EQ(IoLockRegion(a, 0, 1000000001u, 1), 0);
  EXPECT_EQ(IoLockRegion(a, 0, 1000000003u, 1), 0);
}

TEST_F(IoLockTest, UnlockAllOfOneHandleLeavesTheOthers) {
  ASSERT_EQ(IoLockRegion(a, 0, 1000000001u, 1), 0);
  ASSERT_EQ(IoLockRegion(b, 0, 1000000002u, 1), 0);
  ASSERT_EQ(IoLockRegion(a, 0, 1000000003u, 1), 0);
  ASSERT_EQ(IoLockRegion(a, 0, 1000000000u, 1), 0);
  ASSERT_EQ(UnlockAllOfFile(a), 0);
  EXPECT_EQ(Offsets(), (std::vector<uint32_t>{1000000002u}));
  EXPECT_EQ(IoLockRegion(b, 0, 1000000000u, 1000000000u), kErrLockRefused);  // b's own record
  ASSERT_EQ(IoLockRegion(b, 1, 1000000002u, 1), 0);
  EXPECT_EQ(IoLockRegion(b, 0, 1000000000u, 1000000000u), 0);
}

TEST_F(IoLockTest, UnlockAllStopsAtTheFirstFailure) {
  ASSERT_EQ(IoLockRegion(a, 0, 1000000001u, 1), 0);
  ASSERT_EQ(IoLockRegion(a, 0, 1000000002u, 1), 0);
  struct FailSecondUnlock : FaultBackend {
    int RegionLock(int fd, struct flock* l) override {
      if (l->l_type == F_UNLCK && ++unlocks == 2) {
        errno = EIO;
        return -1;
      }
      return FaultBackend::RegionLock(fd, l);
    }
    int unlocks = 0;
  } failing;
  ScopedBackend scope(&failing);
  EXPECT_EQ(UnlockAllOfFile(a), kErrLockRefused);
  EXPECT_EQ(Offsets(), (std::vector<uint32_t>{1000000002u}));
}

}  // namespace
