// Failing reads and writes: every failure is reported as an engine error, nothing crashes or
// runs away, and the file stays openable; buffered changes reach the file at flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "ntx_test_util.h"
#include "table/io.h"

namespace {

// Fails every read or write after the first `after` ones (-1: never).
class FailingBackend : public IoBackend {
 public:
  ssize_t Read(int fd, void* buffer, size_t count) override {
    if (readFailAfter >= 0 && reads++ >= readFailAfter) return Fail();
    return IoBackend::Read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (writeFailAfter >= 0 && writes++ >= writeFailAfter) return Fail();
    return IoBackend::Write(fd, buffer, count);
  }
  int readFailAfter = -1;
  int writeFailAfter = -1;
  int reads = 0;
  int writes = 0;
  bool Fired() const {
    return (readFailAfter >= 0 && reads > readFailAfter) || (writeFailAfter >= 0 && writes > writeFailAfter);
  }

 private:
  static ssize_t Fail() {
    errno = EIO;
    return -1;
  }
};

std::string Numbered(uint32_t n) { return "K" + std::to_string(n * 7919 % 10007); }

class FaultTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    base = dir.File("base.ntx");
    char expression[] = "K";
    ASSERT_EQ(NtxCreate(base.c_str(), 'C', expression, 100, 0), 0);  // m = 8: frequent splits
    int32_t h = -1;
    ASSERT_EQ(NtxOpen(&h, base.c_str(), 0), 0);
    for (uint32_t r = 1; r <= 60; ++r) ASSERT_EQ(NtxAddKey(h, Numbered(r).c_str(), r), 0);
    ASSERT_EQ(NtxClose(h), 0);
    sound = ReadFileBytes(base);
  }

  // Inserts and deletes until the first error; answers it (0 when none happened).
  static int32_t Changes(int32_t h) {
    for (uint32_t r = 61; r <= 90; ++r) {
      const int32_t rc = NtxAddKey(h, Numbered(r).c_str(), r);
      if (rc < 0) return rc;
    }
    for (uint32_t r = 1; r <= 90; r += 3) {
      const int32_t rc = NtxDeleteKey(h, Numbered(r).c_str(), r);
      if (rc < 0) return rc;
    }
    return 0;
  }

  // Fails the n-th read or write, n = 1, 2, ... until a run passes without a failure.
  void FaultLoop(uint32_t mode, bool failReads) {
    const std::string path = dir.File("f.ntx");
    for (int n = 0;; ++n) {
      SCOPED_TRACE(n);
      WriteFileBytes(path, sound);
      int32_t h = -1;
      ASSERT_EQ(NtxOpen(&h, path.c_str(), mode), 0);
      if (!(mode & kNtxModeDirect)) {
        int32_t count = 3;
        ASSERT_EQ(NtxSetBuffers(h, &count, 0), 0);
      }
      FailingBackend failing;
      (failReads ? failing.readFailAfter : failing.writeFailAfter) = n;
      IoBackend* previous = IoSetBackend(&failing);
      int32_t rc = Changes(h);
      if (rc == 0) rc = NtxFlush(h);
      const bool fired = failing.Fired();
      IoSetBackend(previous);
      if (fired) {
        EXPECT_TRUE(rc == kErrReadFailure || rc == kErrWriteFailure || rc == kErrFlushFailure ||
                    rc == kErrCorrupted || rc == kErrReposition)
            << rc;
      } else {
        EXPECT_EQ(rc, 0);
      }
      (void)NtxClose(h);
      if (NtxFindOpen(h)) (void)NtxClose(h);
      // The file opens again, and whatever the failure left is walked or reported.
      ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
      NtxCheckReport report;
      const int32_t checked = NtxCheck(h, &report);
      EXPECT_TRUE(checked == 0 || checked == kErrCorrupted);
      (void)WalkForward(h);
      if (!fired) {
        EXPECT_EQ(checked, 0);
        EXPECT_EQ(WalkForward(h).size(), 60u);
      }
      ASSERT_EQ(NtxClose(h), 0);
      EXPECT_EQ(Engine().handlesInUse, 0);
      if (!fired) {
        EXPECT_GT(n, 20);  // the changes did reach the file many times
        break;
      }
    }
  }

  static bool NtxFindOpen(int32_t h) { return FindIndex(h) != nullptr; }

  std::string base;
  std::vector<uint8_t> sound;
};

TEST_F(FaultTest, FailedWritesInDirectWriteMode) { FaultLoop(kNtxModeDirect, false); }
TEST_F(FaultTest, FailedWritesInBufferedMode) { FaultLoop(0, false); }
TEST_F(FaultTest, FailedReadsInBufferedMode) { FaultLoop(0, true); }

TEST_F(FaultTest, BufferedChangesReachTheFileAtFlush) {
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, base.c_str(), 0), 0);
  for (uint32_t r = 61; r <= 200; ++r) ASSERT_EQ(NtxAddKey(h, Numbered(r).c_str(), r), 0);
  // Only the root page field is written at once when the root moves (the old root must not
  // shrink in the file while the header still names it); the rest of the header waits.
  std::vector<uint8_t> header = ReadFileBytes(base, 1024);
  std::copy(sound.begin() + 4, sound.begin() + 8, header.begin() + 4);
  EXPECT_EQ(header, std::vector<uint8_t>(sound.begin(), sound.begin() + 1024));
  EXPECT_EQ(FindIndex(h)->needsFlush, 1);
  ASSERT_EQ(NtxRefresh(h), 0);  // a buffered index: flushes
  EXPECT_EQ(FindIndex(h)->needsFlush, 0);
  const std::vector<uint8_t> after = ReadFileBytes(base);
  EXPECT_EQ(after[2] | (after[3] << 8), (sound[2] | (sound[3] << 8)) + 1);  // update counter
  // Locking an unshared index does nothing.
  EXPECT_EQ(NtxLock(h), 0);
  EXPECT_EQ(FindIndex(h)->lockState, kLockStateNone);
  EXPECT_EQ(NtxUnlock(h), 0);
  EXPECT_EQ(NtxClose(h), 0);
  ASSERT_EQ(NtxOpen(&h, base.c_str(), 0), 0);
  EXPECT_EQ(WalkForward(h).size(), 200u);
  EXPECT_EQ(NtxClose(h), 0);
}

}  // namespace
