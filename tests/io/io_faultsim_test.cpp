// Fault simulation over a small writer built on the primitives: fail the 1st system call of a
// kind, then the 2nd, ... until no fault fires. Every run must report the injected failure as
// its engine code, and a run without faults must leave the whole file.
#include <gtest/gtest.h>
#include <dirent.h>

#include <string>

#include "io_support.h"
#include "test_dir.h"

namespace {

// Fails the n-th call of one kind (1-based); 0 never fails.
class NthFault : public IoBackend {
 public:
  enum Kind { kWrite, kSync, kLock } kind;
  int failAt = 0;
  int calls = 0;
  bool fired = false;

  explicit NthFault(Kind k) : kind(k) {}
  ssize_t Write(int fd, const void* b, size_t n) override {
    return Hit(kWrite) ? Fail() : IoBackend::Write(fd, b, n);
  }
  int Sync(int fd) override { return Hit(kSync) ? Fail() : IoBackend::Sync(fd); }
  int RegionLock(int fd, struct flock* l) override {
    return Hit(kLock) ? Fail() : IoBackend::RegionLock(fd, l);
  }

 private:
  bool Hit(Kind k) {
    if (k != kind) return false;
    if (++calls != failAt) return false;
    fired = true;
    return true;
  }
  static int Fail() {
    errno = EIO;
    return -1;
  }
};

// A 32-byte header and ten 16-byte records appended under an append lock, every write
// committed, in the way a shared table is written. Answers the first failure.
int32_t WriteSample(const std::string& name) {
  SysHandle h;
  int32_t r = IoCreate(&h, name.c_str());
  if (r < 0) return r;
  const std::string header(32, 'H');
  r = IoWrite(h, header.data(), 32, 1);
  for (int i = 0; r >= 0 && i < 10; ++i) {
    r = IoLockRegion(h, 0, 1000000000u, 1);
    if (r < 0) break;
    const std::string record(16, static_cast<char>('a' + i));
    r = IoSeek(h, 32 + 16 * i);
    if (r >= 0) r = IoWrite(h, record.data(), 16, 1);
    int32_t u = IoLockRegion(h, 1, 1000000000u, 1);
    if (r >= 0) r = u;
  }
  int32_t c = IoClose(h);
  return r < 0 ? r : c;
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (d && ::readdir(d)) ++n;
  if (d) ::closedir(d);
  return n;
}

struct FaultKindCase {
  NthFault::Kind kind;
  int32_t expected;
};

TEST(IoFaultSimulation, EveryInjectedFaultIsReportedAndNothingLeaks) {
  const FaultKindCase cases[] = {{NthFault::kWrite, kErrWriteFailure},
                                 {NthFault::kSync, kErrInvalidHandle},
                                 {NthFault::kLock, kErrLockRefused}};
  TestDir dir;
  const std::string name = dir.File("sample.dbf");
  for (const FaultKindCase& c : cases) {
    SCOPED_TRACE(c.kind);
    int runs = 0;
    for (int n = 1;; ++n) {
      ASSERT_EQ(EngineStartup(255, 15), 0);
      const int before = OpenDescriptors();
      NthFault fault(c.kind);
      fault.failAt = n;
      int32_t r;
      {
        ScopedBackend scope(&fault);
        r = WriteSample(name);
      }
      EXPECT_EQ(OpenDescriptors(), before) << n;
      EXPECT_TRUE(Engine().locks.empty()) << n;
      EngineShutdown();
      if (!fault.fired) {
        EXPECT_EQ(r, 0);
        break;
      }
      EXPECT_EQ(r, c.expected) << "fault at call " << n;
      ++runs;
      ASSERT_LT(runs, 100);
    }
    EXPECT_GT(runs, 10);
    const std::string bytes = ReadFile(name);
    ASSERT_EQ(bytes.size(), 32u + 160u);
    EXPECT_EQ(bytes.substr(32 + 16 * 9), std::string(16, 'j'));
  }
}

// A length that 32 bits cannot carry is refused instead of wrapping to a small one.
TEST(IoLargeFiles, SizesBeyond4GBAreRefused) {
  ASSERT_EQ(EngineStartup(255, 15), 0);
  TestDir dir;
  SysHandle h;
  ASSERT_EQ(IoCreate(&h, dir.File("big").c_str()), 0);
  ASSERT_EQ(IoTruncate(h, 0xFFFFFFFFu), 0);  // sparse: no disk space used
  uint32_t size = 0;
  ASSERT_EQ(IoSize(h, &size), 0);
  EXPECT_EQ(size, 0xFFFFFFFFu);
  ASSERT_EQ(IoSeek(h, 0xFFFFFFFEu), 0);
  char c[4];
  EXPECT_EQ(IoRead(h, c, 4), kErrReadFailure);
  EXPECT_EQ(Engine().lastReadCount, 1u);
  ASSERT_EQ(::ftruncate(h, off_t{0x100000000}), 0);
  EXPECT_EQ(IoSize(h, &size), kErrReposition);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(IoClose(h), 0);
  EngineShutdown();
}

}  // namespace
