// Record, append and file locks: the lock state of one table, and sharing between real
// processes (each child starts its own engine and opens its own handles).
#include <fcntl.h>

#include "table_test_util.h"

namespace {

constexpr int32_t kRecordLength = 11;  // flag, C 10

std::string Record(int i) {
  char text[32];
  std::snprintf(text, sizeof text, " %-10d", i);
  return text;
}

// A pipe the parent and a child use to take turns.
class Turns {
 public:
  Turns() {
    if (pipe(toChild_) != 0 || pipe(toParent_) != 0) std::abort();
  }
  ~Turns() {
    for (int fd : {toChild_[0], toChild_[1], toParent_[0], toParent_[1]}) close(fd);
  }
  void TellChild() { Put(toChild_[1]); }
  bool WaitParent() { return Get(toChild_[0]); }
  void TellParent() { Put(toParent_[1]); }
  bool WaitChild() { return Get(toParent_[0]); }

 private:
  static void Put(int fd) {
    char c = 1;
    if (write(fd, &c, 1) != 1) std::abort();
  }
  static bool Get(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1;
  }
  int toChild_[2];
  int toParent_[2];
};

class DbfLocksTest : public EngineTest {
 protected:
  std::string path_ = dir_.File("L.DBF");

  void Create(int records) {
    CreateTable(path_, {FieldOf("TEXT", 'C', 10)});
    int32_t h = OpenShared(6 | kDbfOpenAutoLock);
    for (int i = 1; i <= records; ++i) Append(h, Record(i));
    ASSERT_EQ(DbfClose(h), 0);
  }
  static int32_t OpenShared(uint32_t mode, const std::string& path) {
    int32_t h = -1;
    if (DbfOpen(&h, path.c_str(), mode) < 0) return -1;
    return h;
  }
  int32_t OpenShared(uint32_t mode = 6 | kDbfOpenShared | kDbfOpenDirectCommit) {
    int32_t h = OpenShared(mode, path_);
    EXPECT_GE(h, 0);
    return h;
  }
  static int32_t Append(int32_t h, const std::string& text) {
    SetImage(h, text);
    int32_t n = 0;
    return DbfWriteRecord(h, &n, kDbfAppend) == 0 ? n : -1;
  }
  static std::vector<uint32_t> LockedOffsets() {
    std::vector<uint32_t> offsets;
    for (const LockEntry& e : Engine().locks) offsets.push_back(e.offset);
    return offsets;
  }
};

TEST_F(DbfLocksTest, RecordLockRegionsAndReplacement) {
  Create(10);
  int32_t h = OpenShared();
  DbfTable* t = DbfTableOf(h);
  ASSERT_EQ(DbfLockRecord(h, 7), 0);
  EXPECT_EQ(LockedOffsets(), std::vector<uint32_t>{1000000007u});
  EXPECT_EQ(Engine().locks[0].length, 1u);
  EXPECT_EQ(DbfIsRecordLocked(7), 1);
  EXPECT_EQ(t->lockState, kLockRecords);
  EXPECT_EQ(t->lockCount, 1);
  // A record lock replaces every earlier lock of the table.
  ASSERT_EQ(DbfLockRecord(h, 9), 0);
  EXPECT_EQ(LockedOffsets(), std::vector<uint32_t>{1000000009u});
  EXPECT_EQ(DbfIsRecordLocked(7), 0);
  EXPECT_EQ(t->lockCount, 1);
  ASSERT_EQ(DbfLockFile(h), 0);
  EXPECT_EQ(LockedOffsets(), std::vector<uint32_t>{1000000000u});
  EXPECT_EQ(Engine().locks[0].length, 1000000000u);
  EXPECT_EQ(t->lockState, kLockFile);
  EXPECT_EQ(t->lockCount, 1);
  EXPECT_EQ(t->flags & kTableStaleCount, 0u);
  ASSERT_EQ(DbfLockRecord(h, 3), 0);
  EXPECT_EQ(LockedOffsets(), std::vector<uint32_t>{1000000003u});
  EXPECT_EQ(t->lockState, kLockRecords);
  EXPECT_NE(t->flags & kTableStaleCount, 0u);  // the file lock went
  EXPECT_EQ(DbfLockRecord(h, 0), kErrReposition);  // byte 0 is the append lock's
  EXPECT_EQ(DbfClose(h), 0);
  EXPECT_TRUE(Engine().locks.empty());
}

TEST_F(DbfLocksTest, HeaderLockStateAndCounts) {
  Create(3);
  int32_t h = OpenShared();
  DbfTable* t = DbfTableOf(h);
  ASSERT_EQ(DbfLockRecord(h, 2), 0);
  ASSERT_EQ(DbfLockHeader(h), 0);
  EXPECT_EQ(t->lockState, kLockRecords | kLockHeader);
  EXPECT_EQ(t->lockCount, 2);
  EXPECT_EQ(t->flags & kTableStaleCount, 0u);
  ASSERT_EQ(DbfLockHeader(h), 0);  // already held: nothing more
  EXPECT_EQ(t->lockCount, 2);
  // One lock remains and it is the header lock: the record bit goes.
  ASSERT_EQ(DbfUnlockRecord(h, 2), 0);
  EXPECT_EQ(t->lockState, kLockHeader);
  EXPECT_EQ(t->lockCount, 1);
  ASSERT_EQ(DbfUnlockRecord(h, 2), 0);  // not held: nothing happens
  EXPECT_EQ(t->lockCount, 1);
  ASSERT_EQ(DbfUnlockHeader(h), 0);
  EXPECT_EQ(t->lockState, kLockNone);
  EXPECT_EQ(t->lockCount, 0);
  EXPECT_NE(t->flags & kTableStaleCount, 0u);
  ASSERT_EQ(DbfLockFile(h), 0);
  ASSERT_EQ(DbfLockHeader(h), 0);  // the file lock covers it
  EXPECT_EQ(t->lockState, kLockFile);
  ASSERT_EQ(DbfUnlockAll(h), 0);
  EXPECT_EQ(t->lockState, kLockNone);
  EXPECT_TRUE(Engine().locks.empty());
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(DbfLocksTest, LocksDoNothingOnExclusiveTables) {
  Create(3);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path_.c_str(), 6), 0);
  EXPECT_EQ(DbfLockRecord(h, 1), 0);
  EXPECT_EQ(DbfLockHeader(h), 0);
  EXPECT_EQ(DbfLockFile(h), 0);
  EXPECT_TRUE(Engine().locks.empty());
  EXPECT_EQ(DbfTableOf(h)->lockState, kLockNone);
  EXPECT_EQ(DbfUnlockAll(h), 0);
  EXPECT_EQ(DbfClose(h), 0);
}

// What another process holds, and what this one then can and cannot lock.
struct MatrixCase {
  const char* held;
  int32_t (*take)(int32_t handle);
  int32_t lockRecord5, lockRecord6, lockHeader, lockFile;
};
void PrintTo(const MatrixCase& c, std::ostream* out) { *out << "held: " << c.held; }

class DbfLockMatrix : public DbfLocksTest, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(DbfLockMatrix, BetweenProcesses) {
  const MatrixCase c = GetParam();
  Create(10);
  Turns turns;
  const std::string path = path_;
  pid_t child = fork();
  if (child == 0) {
    int code = 1;
    if (EngineStartup(255, 15) == 0) {
      int32_t h = OpenShared(6 | kDbfOpenShared | kDbfOpenDirectCommit, path);
      if (h >= 0 && c.take(h) == 0) code = 0;
      turns.TellParent();
      turns.WaitParent();
    }
    _exit(code);
  }
  ASSERT_TRUE(turns.WaitChild());
  int32_t h = OpenShared();
  EXPECT_EQ(DbfLockRecord(h, 5), c.lockRecord5) << c.held;
  EXPECT_EQ(DbfLockRecord(h, 6), c.lockRecord6) << c.held;
  EXPECT_EQ(DbfUnlockAll(h), 0);
  EXPECT_EQ(DbfLockHeader(h), c.lockHeader) << c.held;
  EXPECT_EQ(DbfUnlockAll(h), 0);
  EXPECT_EQ(DbfLockFile(h), c.lockFile) << c.held;
  EXPECT_EQ(DbfClose(h), 0);
  turns.TellChild();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DbfLockMatrix,
    ::testing::Values(
        MatrixCase{"record 5", [](int32_t h) { return DbfLockRecord(h, 5); }, kErrLockRefused, 0,
                   0, kErrLockRefused},
        MatrixCase{"the append lock", [](int32_t h) { return DbfLockHeader(h); }, 0, 0,
                   kErrLockRefused, kErrLockRefused},
        MatrixCase{"the file lock", [](int32_t h) { return DbfLockFile(h); }, kErrLockRefused,
                   kErrLockRefused, kErrLockRefused, kErrLockRefused},
        MatrixCase{"nothing", [](int32_t) { return 0; }, 0, 0, 0, 0}));

TEST_F(DbfLocksTest, ReaderSeesAppendsOfAnotherProcessWithoutReopening) {
  Create(5);
  int32_t h = OpenShared(6 | kDbfOpenShared | kDbfOpenReadOnly);
  int32_t count = 0;
  ASSERT_EQ(DbfRecordCount(h, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(DbfReadRecord(h, 6), kErrReposition);
  const std::string path = path_;
  ASSERT_EQ(RunChild([&] {
              int32_t w = OpenShared(6 | kDbfOpenAutoLock, path);
              for (int i = 6; i <= 8; ++i) {
                if (Append(w, Record(i)) != i) return 1;
              }
              return DbfClose(w) == 0 ? 0 : 2;
            }),
            0);
  // Taking the append lock re-derives the count from the file at once.
  EXPECT_EQ(DbfTableOf(h)->RecordCount(), 5);
  ASSERT_EQ(DbfLockHeader(h), 0);
  EXPECT_EQ(DbfTableOf(h)->RecordCount(), 8);
  EXPECT_EQ(DbfTableOf(h)->flags & kTableStaleCount, 0u);
  ASSERT_EQ(DbfUnlockHeader(h), 0);
  ASSERT_EQ(DbfReadRecord(h, 8), 0);
  EXPECT_EQ(ImageText(h), Record(8));
  ASSERT_EQ(DbfRecordCount(h, &count), 0);
  EXPECT_EQ(count, 8);
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(DbfLocksTest, TheHeaderCountNeverGoesBack) {
  Create(100);
  // B: count 100, holds record 5.
  int32_t b = OpenShared();
  ASSERT_EQ(DbfLockRecord(b, 5), 0);
  ASSERT_EQ(DbfReadRecord(b, 5), 0);
  EXPECT_EQ(DbfTableOf(b)->RecordCount(), 100);
  // A appends record 101.
  const std::string path = path_;
  ASSERT_EQ(RunChild([&] {
              int32_t a = OpenShared(6 | kDbfOpenAutoLock, path);
              return Append(a, Record(101)) == 101 && DbfClose(a) == 0 ? 0 : 1;
            }),
            0);
  ASSERT_EQ(DbfTableOf(b)->RecordCount(), 100) << "B must still hold the old count";
  SetImage(b, Record(555));
  int32_t n = 5;
  ASSERT_EQ(DbfWriteRecord(b, &n, kDbfUpdate), 0);
  const std::vector<uint8_t> bytes = FileBytes(path_);
  EXPECT_EQ(LoadLe32(&bytes[4]), 101u);
  EXPECT_EQ(bytes.size(), 32u * 2 + 1 + 101u * kRecordLength + 1);
  EXPECT_EQ(DbfClose(b), 0);
}

// Another program appends record 101 (record first, then its header) just before this
// process writes its header after updating record 5: the header must still end up saying 101.
class AppendBeforeHeaderWrite : public IoBackend {
 public:
  explicit AppendBeforeHeaderWrite(std::string path) : path_(std::move(path)) {}
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (armed_ && count == 32) {
      armed_ = false;
      AppendRecord101();
    }
    return IoBackend::Write(fd, buffer, count);
  }
  bool armed_ = false;

 private:
  void AppendRecord101() {
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) std::abort();
    const std::string record = Record(101) + "\x1A";
    const off_t end = 65 + 100 * kRecordLength;
    uint8_t count[4];
    StoreLe32(count, 101);
    if (pwrite(fd, record.data(), record.size(), end) != static_cast<ssize_t>(record.size()) ||
        pwrite(fd, count, 4, 4) != 4) {
      std::abort();
    }
    ::close(fd);
  }
  std::string path_;
};

TEST_F(DbfLocksTest, AnAppendBetweenCountRefreshAndHeaderWriteIsKept) {
  Create(100);
  int32_t b = OpenShared();
  ASSERT_EQ(DbfLockRecord(b, 5), 0);
  ASSERT_EQ(DbfReadRecord(b, 5), 0);
  AppendBeforeHeaderWrite backend(path_);
  IoBackend* previous = IoSetBackend(&backend);
  backend.armed_ = true;
  SetImage(b, Record(555));
  int32_t n = 5;
  const int32_t written = DbfWriteRecord(b, &n, kDbfUpdate);
  IoSetBackend(previous);
  ASSERT_EQ(written, 0);
  ASSERT_FALSE(backend.armed_) << "the header write was never reached";
  const std::vector<uint8_t> bytes = FileBytes(path_);
  EXPECT_EQ(LoadLe32(&bytes[4]), 101u);
  EXPECT_EQ(DbfClose(b), 0);
}

TEST_F(DbfLocksTest, AppendLockSerialisesAppendsOfSeveralProcesses) {
  Create(0);
  constexpr int kPerChild = 150;
  const std::string path = path_;
  std::vector<pid_t> children;
  for (int c = 0; c < 3; ++c) {
    pid_t pid = fork();
    if (pid == 0) {
      int code = 1;
      if (EngineStartup(255, 15) == 0) {
        int32_t h = -1;
        const int32_t opened = DbfOpen(&h, path.c_str(), 6 | kDbfOpenAutoLock);
        // 207 (size and count disagree) is expected while another process is appending.
        code = opened >= 0 ? 0 : 2;
        for (int i = 0; i < kPerChild && code == 0; ++i) {
          SetImage(h, Record(c * 1000 + i));
          int32_t n = 0;
          int32_t r;
          // A refused lock answers at once; waiting is the caller's.
          while ((r = DbfWriteRecord(h, &n, kDbfAppend)) == kErrLockRefused) usleep(100);
          if (r != 0) code = 3;
        }
        if (DbfClose(h) != 0) code = 4;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  }
  int32_t h = OpenShared();
  int32_t count = 0;
  ASSERT_EQ(DbfRecordCount(h, &count), 0);
  ASSERT_EQ(count, 3 * kPerChild);
  EXPECT_EQ(LoadLe32(&FileBytes(path_)[4]), static_cast<uint32_t>(3 * kPerChild));
  // Every record arrived once, and each process's records in its own order.
  std::vector<int> next(3, 0);
  for (int32_t n = 1; n <= count; ++n) {
    ASSERT_EQ(DbfReadRecord(h, n), 0);
    const int value = std::stoi(ImageText(h).substr(1));
    const int c = value / 1000;
    ASSERT_GE(c, 0);
    ASSERT_LT(c, 3);
    EXPECT_EQ(value % 1000, next[c]++);
  }
  EXPECT_EQ(DbfClose(h), 0);
}

// The record count is re-derived from the file's size right after the append or file lock is
// taken; when that fails, the lock must not stay behind.
class FailingSize : public IoBackend {
 public:
  int Stat(int fd, struct stat* st) override {
    if (armed) {
      errno = EIO;
      return -1;
    }
    return IoBackend::Stat(fd, st);
  }
  bool armed = false;
};

int32_t AppendOne(int32_t h) {
  SetImage(h, Record(9));
  int32_t n = 0;
  return DbfWriteRecord(h, &n, kDbfAppend);
}

struct FailedTakeCase {
  const char* name;
  int32_t (*take)(int32_t handle);
};
void PrintTo(const FailedTakeCase& c, std::ostream* out) { *out << c.name; }

class DbfFailedTake : public DbfLocksTest, public ::testing::WithParamInterface<FailedTakeCase> {};

TEST_P(DbfFailedTake, ReleasesTheLockWhenTheCountRefreshFails) {
  const FailedTakeCase c = GetParam();
  Create(3);
  int32_t h = OpenShared(6 | kDbfOpenAutoLock);
  FailingSize failing;
  IoBackend* previous = IoSetBackend(&failing);
  failing.armed = true;
  const int32_t taken = c.take(h);
  IoSetBackend(previous);
  EXPECT_EQ(taken, kErrReposition);
  EXPECT_TRUE(Engine().locks.empty());
  EXPECT_EQ(DbfTableOf(h)->lockState, kLockNone);
  EXPECT_EQ(DbfTableOf(h)->lockCount, 0);
  // Another process may append and lock the file at once.
  const std::string path = path_;
  EXPECT_EQ(RunChild([&] {
              int32_t other = OpenShared(6 | kDbfOpenAutoLock, path);
              if (other < 0) return 1;
              if (Append(other, Record(4)) != 4) return 2;
              if (DbfLockFile(other) != 0) return 3;
              return DbfClose(other) == 0 ? 0 : 4;
            }),
            0);
  // And this handle can take the lock once the count can be read again.
  EXPECT_EQ(c.take(h), 0);
  EXPECT_EQ(DbfClose(h), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DbfFailedTake,
    ::testing::Values(
        FailedTakeCase{"the append lock of an automatic append",
                       AppendOne},
        FailedTakeCase{"the append lock", [](int32_t h) { return DbfLockHeader(h); }},
        FailedTakeCase{"the file lock", [](int32_t h) { return DbfLockFile(h); }}));

// Another process takes a lock with a plain POSIX record lock on a descriptor of its own, as
// another Clipper-compatible program does, and holds it until the parent says so.
class ForeignLock {
 public:
  ForeignLock(const std::string& path, off_t offset, off_t length) {
    child_ = fork();
    if (child_ == 0) {
      int code = 1;
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = offset;
      fl.l_len = length;
      if (fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0) code = 0;
      turns_.TellParent();
      turns_.WaitParent();
      _exit(code);
    }
    held_ = turns_.WaitChild();
  }
  // Releases the lock; true when the child held it and ended well.
  bool Release() {
    turns_.TellChild();
    int status = 0;
    return held_ && waitpid(child_, &status, 0) == child_ && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

 private:
  Turns turns_;
  pid_t child_ = -1;
  bool held_ = false;
};

// The other program's file lock covers the records (from 1,000,000,001) but not the append byte:
// only the lock on the new record keeps this engine's append out while it is held.
TEST_F(DbfLocksTest, AnAppendWaitsForTheOtherProgramsFileLock) {
  Create(3);
  const std::vector<uint8_t> before = FileBytes(path_);
  int32_t h = OpenShared(6 | kDbfOpenAutoLock);
  ForeignLock fileLock(path_, kDbfLockBase + 1, kDbfFileLockLength - 1);
  SetImage(h, Record(4));
  int32_t n = 0;
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfAppend), kErrLockRefused);
  EXPECT_EQ(FileBytes(path_), before) << "nothing may be written under the other's file lock";
  EXPECT_TRUE(Engine().locks.empty()) << "the append lock is given back";
  ASSERT_TRUE(fileLock.Release());
  EXPECT_EQ(Append(h, Record(4)), 4);
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(DbfLocksTest, AnAppendIsRefusedWhileAnotherProcessHoldsTheNewRecord) {
  Create(3);
  const std::vector<uint8_t> before = FileBytes(path_);
  int32_t h = OpenShared(6 | kDbfOpenAutoLock);
  ForeignLock recordLock(path_, kDbfLockBase + 4, 1);
  SetImage(h, Record(4));
  int32_t n = 0;
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfAppend), kErrLockRefused);
  EXPECT_EQ(FileBytes(path_), before);
  EXPECT_TRUE(Engine().locks.empty());
  ASSERT_TRUE(recordLock.Release());
  EXPECT_EQ(Append(h, Record(4)), 4);
  EXPECT_EQ(DbfClose(h), 0);
}

// Records which lock regions the engine holds when a record is written (record length + the
// end-of-file marker).
class RecordWriteWatch : public IoBackend {
 public:
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (count == kRecordLength + 1u) {
      for (const LockEntry& e : Engine().locks) heldAtWrite.push_back(e.offset);
    }
    return IoBackend::Write(fd, buffer, count);
  }
  std::vector<uint32_t> heldAtWrite;
};

TEST_F(DbfLocksTest, AnAppendLocksTheNewRecordWhileItWritesAndReleasesItAtItsEnd) {
  Create(3);
  int32_t h = OpenShared(6 | kDbfOpenAutoLock);
  RecordWriteWatch watch;
  IoBackend* previous = IoSetBackend(&watch);
  const int32_t appended = Append(h, Record(4));
  IoSetBackend(previous);
  EXPECT_EQ(appended, 4);
  EXPECT_EQ(watch.heldAtWrite, (std::vector<uint32_t>{kDbfLockBase, kDbfLockBase + 4}));
  EXPECT_TRUE(Engine().locks.empty());
  EXPECT_EQ(DbfTableOf(h)->lockState, kLockNone);
  // Under this handle's file lock nothing more is taken: the file region covers the record.
  ASSERT_EQ(DbfLockFile(h), 0);
  EXPECT_EQ(Append(h, Record(5)), 5);
  EXPECT_EQ(LockedOffsets(), std::vector<uint32_t>{kDbfLockBase});
  EXPECT_EQ(DbfTableOf(h)->lockState, kLockFile);
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(DbfLocksTest, AKeptAppendLockKeepsOtherProcessesOffTheNewRecord) {
  Create(3);
  int32_t h = OpenShared(6 | kDbfOpenAutoLock);
  ASSERT_EQ(DbfLockRecord(h, 2), 0);
  SetImage(h, Record(4));
  int32_t n = 0;
  ASSERT_EQ(DbfAppendKeepingLock(h, &n), 0);
  EXPECT_EQ(n, 4);
  // It is one of the table's record locks, beside the one held before.
  EXPECT_EQ(LockedOffsets(), (std::vector<uint32_t>{kDbfLockBase + 2, kDbfLockBase + 4}));
  EXPECT_EQ(DbfTableOf(h)->lockState, kLockRecords);
  EXPECT_EQ(DbfTableOf(h)->lockCount, 2);
  const std::string path = path_;
  auto otherLocks = [&](int32_t record) {
    return RunChild([&] {
      int32_t other = OpenShared(6 | kDbfOpenShared | kDbfOpenDirectCommit, path);
      if (other < 0) return 1;
      const int32_t r = DbfLockRecord(other, record);
      (void)DbfClose(other);
      return r == 0 ? 0 : r == kErrLockRefused ? 2 : 3;
    });
  };
  EXPECT_EQ(otherLocks(4), 2);
  EXPECT_EQ(otherLocks(3), 0);
  ASSERT_EQ(DbfUnlockRecord(h, 4), 0);
  EXPECT_EQ(otherLocks(4), 0);
  EXPECT_EQ(DbfTableOf(h)->lockCount, 1);
  // Kept on a table that is not shared: nothing to lock.
  EXPECT_EQ(DbfClose(h), 0);
  ASSERT_EQ(DbfOpen(&h, path_.c_str(), 6), 0);
  SetImage(h, Record(5));
  ASSERT_EQ(DbfAppendKeepingLock(h, &n), 0);
  EXPECT_EQ(n, 5);
  EXPECT_TRUE(Engine().locks.empty());
  EXPECT_EQ(DbfClose(h), 0);
}

class FailingWrites : public IoBackend {
 public:
  ssize_t Write(int, const void*, size_t) override {
    errno = EIO;
    return -1;
  }
};

// An append that fails to write gives the new record's lock back, also when it was to be kept.
TEST_F(DbfLocksTest, AFailedAppendReleasesTheNewRecordsLock) {
  Create(3);
  int32_t h = OpenShared(6 | kDbfOpenAutoLock);
  FailingWrites failing;
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    SetImage(h, Record(4));
    int32_t n = 0;
    IoBackend* previous = IoSetBackend(&failing);
    const int32_t r = keep ? DbfAppendKeepingLock(h, &n) : DbfWriteRecord(h, &n, kDbfAppend);
    IoSetBackend(previous);
    EXPECT_EQ(r, kErrWriteFailure);
    EXPECT_TRUE(Engine().locks.empty());
    EXPECT_EQ(DbfTableOf(h)->lockState, kLockNone);
    EXPECT_EQ(DbfTableOf(h)->lockCount, 0);
  }
  EXPECT_EQ(DbfClose(h), 0);
}

}  // namespace
