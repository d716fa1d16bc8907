// Opening, creating, existence: error codes, flag words, sharing between handles of one process.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "io_support.h"
#include "test_dir.h"

namespace {

// Engine() is state of the whole process, so each test starts and stops the engine itself; a
// failed start in SetUp keeps the test body from running.
class IoOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EngineStartup(255, 15), 0); }
  void TearDown() override { EngineShutdown(); }
  TestDir dir;
};

// The path is built by a function because the directory exists only once a test runs; lambdas
// without captures convert to this pointer type.
struct OpenFailureCase {
  const char* label;
  std::string (*name)(const TestDir&);
  uint32_t mode;
  int32_t expected;
};

// Only a missing last component answers kErrNotFound; a parent that is missing or is no directory
// answers kErrPathNotFound, and a name that exists but is no regular file answers
// kErrAccessDenied. The names "sub", "fifo" and "plain" must be made by the test before it walks
// the table.
const OpenFailureCase kOpenFailures[] = {
    {"missing file", [](const TestDir& d) { return d.File("none.dbf"); }, 0, kErrNotFound},
    {"missing file, shared read-only", [](const TestDir& d) { return d.File("none.dbf"); },
     kOpenShared | kOpenReadOnly, kErrNotFound},
    {"missing directory", [](const TestDir& d) { return d.File("nodir/a.dbf"); }, 0,
     kErrPathNotFound},
    {"a file used as directory", [](const TestDir& d) { return d.File("plain/a.dbf"); }, 0,
     kErrPathNotFound},
    {"a directory", [](const TestDir& d) { return d.File("sub"); }, kOpenShared,
     kErrAccessDenied},
    {"a directory, read-only", [](const TestDir& d) { return d.File("sub"); },
     kOpenReadOnly, kErrAccessDenied},
    {"a FIFO (must not hang)", [](const TestDir& d) { return d.File("fifo"); },
     kOpenReadOnly, kErrAccessDenied},
};

TEST_F(IoOpenTest, FailuresAnswerTheirEngineCodesAndLeaveNoHandle) {
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  WriteFile(dir.File("plain"), "x");
  for (const OpenFailureCase& c : kOpenFailures) {
    SCOPED_TRACE(c.label);
    // Starting at 99 shows that the failed open itself writes kNoSysHandle. Clearing engineError
    // does the same for the code, which the case before may have left equal to the expected one.
    SysHandle h = 99;
    uint16_t flags = 0;
    Engine().engineError = 0;
    EXPECT_EQ(IoOpen(&h, c.name(dir).c_str(), c.mode, &flags), c.expected);
    EXPECT_EQ(Engine().engineError, c.expected);
    EXPECT_EQ(h, kNoSysHandle);
  }
}

// Empty and null names are turned away before the backend is reached, so its count of opens stays
// 0. For IoExists an empty name is simply an absent file, not an error.
TEST_F(IoOpenTest, EmptyNameIsRefusedWithoutASystemCall) {
  FaultBackend counting;
  ScopedBackend scope(&counting);
  SysHandle h = 99;
  uint16_t flags = 0;
  EXPECT_EQ(IoOpen(&h, "", 0, &flags), kErrInvalidFilename);
  EXPECT_EQ(IoOpen(&h, nullptr, 0, &flags), kErrInvalidFilename);
  EXPECT_EQ(IoCreate(&h, ""), kErrInvalidFilename);
  EXPECT_EQ(h, kNoSysHandle);
  EXPECT_EQ(counting.opens, 0);
  EXPECT_EQ(IoExists(""), 0);
  EXPECT_EQ(counting.opens, 0);
}

struct FlagCase {
  uint32_t mode;
  uint16_t before;
  uint16_t after;
};

// The flag word goes in and out: an open replaces the bits that stand for its mode and keeps the
// others. In the last case 0x0105 opened with mode 0 becomes 0x0100, losing 0x0005, while 0xFF00
// and 0x0002 survive in the cases above it.
TEST_F(IoOpenTest, FlagWordFollowsTheOpenMode) {
  WriteFile(dir.File("a.dbf"), "abc");
  const FlagCase cases[] = {
      {0, 0xFF00, 0xFF00},
      {kOpenReadOnly, 0x0000, kHandleFlagReadOnly},
      {kOpenShared, 0x0001, kHandleFlagShared},
      {kOpenShared | kOpenReadOnly, 0x0002, 0x0002 | kHandleFlagShared | kHandleFlagReadOnly},
      {0, 0x0005 | 0x0100, 0x0100},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.mode);
    SysHandle h;
    uint16_t flags = c.before;
    ASSERT_EQ(IoOpen(&h, dir.File("a.dbf").c_str(), c.mode, &flags), 0);
    EXPECT_EQ(flags, c.after);
    // Mode 0 is an exclusive open, so the handle has to be closed before the next case opens the
    // same file.
    EXPECT_EQ(IoClose(h), 0);
  }
}

TEST_F(IoOpenTest, ReadOnlyHandleRefusesWritesButLocks) {
  WriteFile(dir.File("a.dbf"), "abc");
  SysHandle h;
  uint16_t flags = 0;
  ASSERT_EQ(IoOpen(&h, dir.File("a.dbf").c_str(), kOpenReadOnly | kOpenShared, &flags), 0);
  ASSERT_EQ(IoSeek(h, 0), 0);
  EXPECT_EQ(IoWrite(h, "zz", 2, 0), kErrWriteFailure);
  EXPECT_EQ(IoTruncate(h, 1), kErrWriteFailure);
  // Locking needs no write access from the caller's view: the byte at 1000000000 lies far beyond
  // the 3 bytes of the file and can be locked through a read-only handle.
  EXPECT_EQ(IoLockRegion(h, 0, 1000000000u, 1), 0);
  EXPECT_EQ(IoClose(h), 0);
  EXPECT_EQ(ReadFile(dir.File("a.dbf")), "abc");
}

// A file that cannot be opened for writing is opened for reading only; its region locks are
// read locks, which still keep out every writer's lock.
TEST_F(IoOpenTest, ReadOnlyFallbackWhenTheFileCannotBeWritten) {
  WriteFile(dir.File("a.dbf"), "abc");
  SysHandle writer;
  uint16_t flags = 0;
  ASSERT_EQ(IoOpen(&writer, dir.File("a.dbf").c_str(), kOpenShared, &flags), 0);
  SysHandle reader;
  {
    // Simulates a file without write permission by failing read-write opens with EACCES. The
    // writer is opened before this, and the block ends before the reads and locks below, so those
    // use the normal backend again.
    FaultBackend noWrite;
    noWrite.failOpenWithRdwr = EACCES;
    ScopedBackend scope(&noWrite);
    // There is no silent downgrade: the open that asks for writing is refused, and only the one
    // with kOpenReadOnly succeeds.
    ASSERT_EQ(IoOpen(&reader, dir.File("a.dbf").c_str(), kOpenShared, &flags), kErrAccessDenied);
    ASSERT_EQ(IoOpen(&reader, dir.File("a.dbf").c_str(), kOpenShared | kOpenReadOnly, &flags), 0);
  }
  char buf[3];
  ASSERT_EQ(IoSeek(reader, 0), 0);
  ASSERT_EQ(IoRead(reader, buf, 3), 0);
  EXPECT_EQ(IoWrite(reader, "x", 1, 0), kErrWriteFailure);
  ASSERT_EQ(IoLockRegion(reader, 0, 1000000005u, 1), 0);
  EXPECT_EQ(IoLockRegion(writer, 0, 1000000005u, 1), kErrLockRefused);
  // The range from 1000000000 to 1999999999 includes the reader's byte 1000000005, so the lock on
  // the whole table is refused as well.
  EXPECT_EQ(IoLockRegion(writer, 0, 1000000000u, 1000000000u), kErrLockRefused);
  EXPECT_EQ(IoClose(reader), 0);
  EXPECT_EQ(IoLockRegion(writer, 0, 1000000005u, 1), 0);
  EXPECT_EQ(IoClose(writer), 0);
}

// Leaving out kOpenShared makes an open exclusive, even against handles of the same process.
// Closing the first handle is enough to let the same exclusive open through.
TEST_F(IoOpenTest, ExclusiveOpenExcludesEveryOtherHandle) {
  const std::string name = dir.File("a.dbf");
  WriteFile(name, "abc");
  SysHandle first, second;
  uint16_t flags = 0;
  ASSERT_EQ(IoOpen(&first, name.c_str(), 0, &flags), 0);
  EXPECT_EQ(IoOpen(&second, name.c_str(), kOpenShared, &flags), kErrAccessDenied);
  EXPECT_EQ(IoOpen(&second, name.c_str(), kOpenShared | kOpenReadOnly, &flags), kErrAccessDenied);
  EXPECT_EQ(IoOpen(&second, name.c_str(), 0, &flags), kErrAccessDenied);
  EXPECT_EQ(second, kNoSysHandle);
  EXPECT_EQ(IoClose(first), 0);
  EXPECT_EQ(IoOpen(&second, name.c_str(), 0, &flags), 0);
  EXPECT_EQ(IoClose(second), 0);
}

TEST_F(IoOpenTest, SharedOpensCoexistAndKeepOutAnExclusiveOne) {
  const std::string name = dir.File("a.dbf");
  WriteFile(name, "abc");
  SysHandle a, b, c;
  uint16_t flags = 0;
  ASSERT_EQ(IoOpen(&a, name.c_str(), kOpenShared, &flags), 0);
  ASSERT_EQ(IoOpen(&b, name.c_str(), kOpenShared | kOpenReadOnly, &flags), 0);
  // Whoever comes second is refused, whichever side is exclusive: here the shared holders were
  // first. The failed open leaves nothing in c to close.
  EXPECT_EQ(IoOpen(&c, name.c_str(), 0, &flags), kErrAccessDenied);
  EXPECT_EQ(IoClose(a), 0);
  EXPECT_EQ(IoClose(b), 0);
}

// IoExists answers 1 only for a file that nobody holds, so even a shared read-only handle turns
// the answer into 0. A directory counts as absent too.
TEST_F(IoOpenTest, ExistsCountsAFileHeldOpenAsAbsent) {
  const std::string name = dir.File("a.dbf");
  EXPECT_EQ(IoExists(name.c_str()), 0);
  WriteFile(name, "abc");
  EXPECT_EQ(IoExists(name.c_str()), 1);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  EXPECT_EQ(IoExists(dir.File("sub").c_str()), 0);
  for (uint32_t mode : {0u, kOpenShared, kOpenShared | kOpenReadOnly}) {
    SysHandle h;
    uint16_t flags = 0;
    ASSERT_EQ(IoOpen(&h, name.c_str(), mode, &flags), 0);
    // An arbitrary value that a probe recording its own failure would overwrite.
    Engine().engineError = 7;
    EXPECT_EQ(IoExists(name.c_str()), 0) << mode;
    EXPECT_EQ(Engine().engineError, 7);  // never touched
    EXPECT_EQ(IoClose(h), 0);
  }
  EXPECT_EQ(IoExists(name.c_str()), 1);
}

TEST_F(IoOpenTest, CreateTruncatesAFileNobodyHolds) {
  const std::string name = dir.File("a.dbf");
  WriteFile(name, "old contents");
  SysHandle h;
  ASSERT_EQ(IoCreate(&h, name.c_str()), 0);
  // Starts at 99 so that the 0 below must come from IoSize.
  uint32_t size = 99;
  ASSERT_EQ(IoSize(h, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(IoClose(h), 0);
}

// All three modes must block the create, the shared ones included, since emptying the file would
// pull the data from under any holder. The answer is kErrAccessDenied, not the kErrCouldNotOpen of
// other create failures.
TEST_F(IoOpenTest, CreateOverAFileHeldOpenFailsAndLeavesItIntact) {
  const std::string name = dir.File("a.dbf");
  WriteFile(name, "precious");
  for (uint32_t mode : {0u, kOpenShared, kOpenShared | kOpenReadOnly}) {
    SCOPED_TRACE(mode);
    SysHandle holder, h = 5;
    uint16_t flags = 0;
    ASSERT_EQ(IoOpen(&holder, name.c_str(), mode, &flags), 0);
    EXPECT_EQ(IoCreate(&h, name.c_str()), kErrAccessDenied);
    EXPECT_EQ(h, kNoSysHandle);
    EXPECT_EQ(ReadFile(name), "precious");
    EXPECT_EQ(IoClose(holder), 0);
  }
}

// Through the seam: the creation asks for the exclusive sharing lock, and a refused lock ends it
// before anything is emptied.
TEST_F(IoOpenTest, CreateTakesTheExclusiveSharingLockBeforeItTruncates) {
  const std::string name = dir.File("a.dbf");
  WriteFile(name, "precious");
  // Declared outside the block so that the recorded flock operation can still be read after the
  // scope has ended.
  FaultBackend refusing;
  refusing.failFlock = true;
  {
    ScopedBackend scope(&refusing);
    SysHandle h = 5;
    EXPECT_EQ(IoCreate(&h, name.c_str()), kErrAccessDenied);
    EXPECT_EQ(h, kNoSysHandle);
  }
  // LOCK_NB makes a conflict fail at once instead of waiting for the holder to close.
  EXPECT_EQ(refusing.lastFlock, LOCK_EX | LOCK_NB);
  EXPECT_EQ(ReadFile(name), "precious");
}

// Unlike IoOpen, which tells a missing directory from a name that is a directory, IoCreate answers
// both with the same code.
TEST_F(IoOpenTest, CreateFailuresAnswerMinus246) {
  SysHandle h = 5;
  EXPECT_EQ(IoCreate(&h, dir.File("nodir/a.dbf").c_str()), kErrCouldNotOpen);
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
  EXPECT_EQ(IoCreate(&h, dir.File("sub").c_str()), kErrCouldNotOpen);
  EXPECT_EQ(h, kNoSysHandle);
}

TEST_F(IoOpenTest, CreateNewTakesOnlyAFreeName) {
  const std::string name = dir.File("STKS0.TMP");
  SysHandle h;
  // Starts as true so that the first call has to clear it. The second call fails with the general
  // kErrCouldNotOpen, and only this flag tells the caller that the name was taken and another one
  // is worth trying.
  bool existed = true;
  ASSERT_EQ(IoCreateNew(&h, name.c_str(), &existed), 0);
  EXPECT_FALSE(existed);
  SysHandle again;
  EXPECT_EQ(IoCreateNew(&again, name.c_str(), &existed), kErrCouldNotOpen);
  EXPECT_TRUE(existed);
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoOpenTest, DescriptorsAreClosedOnExec) {
  WriteFile(dir.File("a.dbf"), "abc");
  SysHandle a, b;
  uint16_t flags = 0;
  ASSERT_EQ(IoOpen(&a, dir.File("a.dbf").c_str(), kOpenShared, &flags), 0);
  ASSERT_EQ(IoCreate(&b, dir.File("b.dbf").c_str()), 0);
  // A descriptor that survived an exec would keep the open file description alive in the new
  // program, and with it the locks, after this process has closed its own. SysHandle is a plain
  // descriptor, so fcntl takes it directly.
  EXPECT_TRUE(::fcntl(a, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(b, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(IoClose(a), 0);
  EXPECT_EQ(IoClose(b), 0);
}

}  // namespace
