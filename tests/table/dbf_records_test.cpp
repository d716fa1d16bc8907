// Records of exclusive tables: reading, writing, appending, deleting, the block buffer, the
// header the engine keeps, and failures of the file underneath.
#include <random>

#include "io/io_support.h"

#include "table_test_util.h"

namespace {

// Record length 12: flag, C 6, N 5,2.
constexpr int32_t kRecordLength = 12;
// The 32-byte file header, two 32-byte field descriptors and the terminator byte: 97.
constexpr uint32_t kHeaderLength = 32 * 3 + 1;

// Builds the 12-byte image of a record that is not deleted. Record(1) is " R00001 0.10": flag, six
// characters of NAME, five of NUM. The remainders keep the width fixed, as the largest number is
// 999 / 10.0, printed as "99.90".
std::string Record(int i) {
  char text[32];
  std::snprintf(text, sizeof text, " R%05d%5.2f", i % 100000, (i % 1000) / 10.0);
  return text;
}

class DbfRecordsTest : public EngineTest {
 protected:
  // The base class is constructed before this member, so dir_ is ready when the initializer uses
  // it.
  std::string path_ = dir_.File("R.DBF");

  int32_t Open(uint32_t mode) {
    int32_t h = -1;
    // Accepts a status such as the size warning as well, since that still leaves a usable table.
    EXPECT_GE(DbfOpen(&h, path_.c_str(), mode), 0);
    return h;
  }
  void Create() { CreateTable(path_, {FieldOf("NAME", 'C', 6), FieldOf("NUM", 'N', 5, 2)}); }
  // Returns the record number the engine gave the new record, which callers compare with the count
  // they expect.
  int32_t Append(int32_t h, const std::string& text) {
    SetImage(h, text);
    int32_t n = 0;
    EXPECT_EQ(DbfWriteRecord(h, &n, kDbfAppend), 0);
    return n;
  }
  // Checks the file bytes: header count and date, every record, the end-of-file marker.
  void ExpectFile(const std::vector<std::string>& model, uint8_t yearByte = 126) {
    std::vector<uint8_t> bytes = FileBytes(path_);
    // Has to be an ASSERT: the indexing below relies on this size. With two records it is 97 + 2 x
    // 12 + 1 = 122 bytes.
    ASSERT_EQ(bytes.size(), kHeaderLength + model.size() * kRecordLength + 1);
    EXPECT_EQ(LoadLe32(&bytes[4]), model.size());
    EXPECT_EQ(bytes[1], yearByte);
    EXPECT_EQ(bytes[2], 12);
    EXPECT_EQ(bytes[3], 22);
    for (size_t i = 0; i < model.size(); ++i) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[kHeaderLength + i * kRecordLength]),
                            kRecordLength),
                model[i])
          << "record " << i + 1;
    }
    EXPECT_EQ(bytes.back(), 0x1A);
  }
};

TEST(DbfBufferSizing, FollowsTheSizingRule) {
  // The expected values fall into three ranges. Below 128 bytes the count is 2048 / length (127
  // gives 16), from 128 to 2048 it is 8, and above that it is 16384 / length (3000 gives 5, 2049
  // gives 7) but at least 1.
  struct Case {
    uint32_t recordLength;
    int32_t records;
  } cases[] = {{100, 20}, {3000, 5}, {200, 8}, {128, 8}, {127, 16}, {2048, 8}, {2049, 7},
               {1, 2048}, {16384, 1}, {20000, 1}, {65535, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(DbfDefaultBufferRecords(c.recordLength), c.records) << c.recordLength;
  }
}

// Random appends, updates, deletes, recalls and reads against a vector of record texts, in
// every write mode and with buffers of several sizes; the file must match at the end.
class DbfRecordsModel : public DbfRecordsTest,
                        public ::testing::WithParamInterface<std::pair<uint32_t, int32_t>> {};

// The model holds what each record must look like, flag included, and every step changes the table
// and the model alike. Comparing after reads catches a stale buffer at once; the file check at the
// end catches blocks that were changed but not written.
TEST_P(DbfRecordsModel, MatchesAModel) {
  const auto [mode, bufferRecords] = GetParam();
  Create();
  int32_t h = Open(mode);
  // Zero keeps the buffer the open chose. The direct-write modes must use it, because they have no
  // buffer to size.
  if (bufferRecords > 0) {
    int32_t k = bufferRecords;
    ASSERT_EQ(DbfBufferRecords(h, &k, kDbfBufferSet), 0);
    EXPECT_EQ(k, bufferRecords);
  }
  std::vector<std::string> model;
  // Seeded from the parameters, so each combination repeats its own sequence of steps.
  std::mt19937 random(bufferRecords * 31 + static_cast<int>(mode));
  for (int step = 0; step < 1500; ++step) {
    const int op = static_cast<int>(random() % 10);
    const int32_t count = static_cast<int32_t>(model.size());
    // Picks an existing record, numbered from 1. Zero appears only for an empty table, and the
    // next test turns that step into an append.
    const int32_t n = count ? 1 + static_cast<int32_t>(random() % count) : 0;
    if (op < 3 || count == 0) {
      std::string text = Record(step);
      // The flag is set on purpose to show that append ignores it: both the stored record and the
      // image afterwards must carry a blank.
      text[0] = '*';  // an appended record is never deleted
      EXPECT_EQ(Append(h, text), count + 1);
      text[0] = ' ';
      model.push_back(text);
      EXPECT_EQ(ImageText(h), text);
    } else if (op < 5) {
      // A deleted record answers kStatusDeleted, which is not an error, so only negative results
      // stop the test.
      ASSERT_GE(DbfReadRecord(h, n), 0);
      std::string text = Record(step * 7);
      // Keeps the flag the record already has, so that this branch changes the fields alone;
      // deleting and recalling have their own branches.
      text[0] = model[n - 1][0];
      SetImage(h, text);
      int32_t at = n;
      ASSERT_EQ(DbfWriteRecord(h, &at, kDbfUpdate), 0);
      EXPECT_EQ(at, n);
      model[n - 1] = text;
    } else if (op == 5) {
      ASSERT_EQ(DbfDeleteRecord(h, n), 0);
      model[n - 1][0] = '*';
    } else if (op == 6) {
      ASSERT_EQ(DbfRecallRecord(h, n), 0);
      model[n - 1][0] = ' ';
    } else {
      const int32_t r = DbfReadRecord(h, n);
      EXPECT_EQ(r, model[n - 1][0] == '*' ? kStatusDeleted : 0);
      EXPECT_EQ(DbfIsDeleted(h), r);
      EXPECT_EQ(ImageText(h), model[n - 1]) << "record " << n << " step " << step;
    }
    int32_t c = 0;
    ASSERT_EQ(DbfRecordCount(h, &c), 0);
    ASSERT_EQ(c, static_cast<int32_t>(model.size()));
  }
  ASSERT_EQ(DbfClose(h), 0);
  // Comes after the close because a buffered table may hold changed records in memory until then.
  ExpectFile(model);
  // Reads everything back through a fresh handle, so the answers cannot come from the old buffer.
  h = Open(6);
  for (size_t i = 0; i < model.size(); ++i) {
    ASSERT_GE(DbfReadRecord(h, static_cast<int32_t>(i + 1)), 0);
    EXPECT_EQ(ImageText(h), model[i]);
  }
  EXPECT_EQ(DbfClose(h), 0);
}

// With 1 record the buffer has to be replaced whenever the test moves to another record, 3 gives
// many block borders, and 64 holds long runs. The default for 12-byte records is 170.
INSTANTIATE_TEST_SUITE_P(Modes, DbfRecordsModel,
                         ::testing::Values(std::make_pair(6u, 0), std::make_pair(6u, 1),
                                           std::make_pair(6u, 3), std::make_pair(6u, 64),
                                           std::make_pair(6u | kDbfOpenDirect, 0),
                                           std::make_pair(6u | kDbfOpenDirectCommit, 0)));

TEST_F(DbfRecordsTest, RecordNumbersOutOfRange) {
  for (uint32_t mode : {6u, 6u | kDbfOpenDirect}) {
    Create();
    int32_t h = Open(mode);
    Append(h, Record(1));
    Append(h, Record(2));
    // Covers zero, negatives, the first number past the two records and the extremes, where
    // computing a byte offset in 32 bits would overflow.
    for (int32_t n : {0, -1, 3, 1000, INT32_MAX, INT32_MIN}) {
      EXPECT_EQ(DbfReadRecord(h, n), kErrReposition) << n;
      // DbfWriteRecord takes the number by pointer and may store into it, so each call gets its
      // own copy.
      int32_t at = n;
      EXPECT_EQ(DbfWriteRecord(h, &at, kDbfUpdate), kErrReposition) << n;
      EXPECT_EQ(DbfDeleteRecord(h, n), kErrReposition) << n;
      EXPECT_EQ(DbfRecallRecord(h, n), kErrReposition) << n;
    }
    int32_t at = 1;
    // Record 1 is valid, so the refusal can only come from the command value.
    EXPECT_EQ(DbfWriteRecord(h, &at, 0x200), kErrInvalidCommand);
    EXPECT_EQ(DbfWriteRecord(h, &at, 1), kErrInvalidCommand);
    EXPECT_EQ(DbfClose(h), 0);
  }
}

// The second append has to overwrite the marker left by the first and write a new one behind
// itself; otherwise the size and last-byte checks would fail.
TEST_F(DbfRecordsTest, DirectAppendWritesRecordMarkerAndHeaderAtOnce) {
  Create();
  int32_t h = Open(6 | kDbfOpenDirect);
  Append(h, Record(1));
  Append(h, Record(2));
  // Without closing, the file already holds both records, the marker and the count.
  ExpectFile({Record(1), Record(2)});
  EXPECT_EQ(DbfClose(h), 0);
}

// The year 2005 is stored as 105 by default and as 5 once the zero rule is on, and 2000 is stored
// as 0. The rule stays on for the buffered part, where 2000 must nevertheless give 100.
TEST_F(DbfRecordsTest, ZeroY2KRuleAppliesToDirectWritesOnly) {
  Create();
  DbfSetToday(2005, 12, 22);
  int32_t h = Open(6 | kDbfOpenDirect);
  Append(h, Record(1));
  EXPECT_EQ(FileBytes(path_)[1], 105);
  DbfSetZeroY2K(true);
  Append(h, Record(2));
  EXPECT_EQ(FileBytes(path_)[1], 5);
  int32_t at = 1;
  // Loads record 1 into the image first, so the update writes back the same contents and only the
  // header date matters.
  ASSERT_EQ(DbfReadRecord(h, 1), 0);
  DbfSetToday(2000, 12, 22);
  ASSERT_EQ(DbfWriteRecord(h, &at, kDbfUpdate), 0);
  EXPECT_EQ(FileBytes(path_)[1], 0);
  EXPECT_EQ(DbfClose(h), 0);
  // A flush of a buffered table always stores year - 1900.
  h = Open(6);
  Append(h, Record(3));
  EXPECT_EQ(DbfClose(h), 0);
  EXPECT_EQ(FileBytes(path_)[1], 100);
}

TEST_F(DbfRecordsTest, BufferedWritesReachTheFileOnCommitAndClose) {
  Create();
  int32_t h = Open(6);
  Append(h, Record(1));
  // Still in the buffer: the file holds the empty table.
  EXPECT_EQ(FileBytes(path_).size(), kHeaderLength + 1);
  EXPECT_EQ(DbfCommit(h), 0);
  ExpectFile({Record(1)});
  ASSERT_EQ(DbfReadRecord(h, 1), 0);
  SetImage(h, Record(9));
  int32_t at = 1;
  ASSERT_EQ(DbfWriteRecord(h, &at, kDbfUpdate), 0);
  // The update sits in the buffer, so the file must still show the old record until the close.
  ExpectFile({Record(1)});
  EXPECT_EQ(DbfClose(h), 0);
  ExpectFile({Record(9)});
  h = Open(6 | kDbfOpenDirect);
  // Direct writes have already reached the file, so commit answers with a status and not an error.
  EXPECT_EQ(DbfCommit(h), kStatusNothingToCommit);
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(DbfRecordsTest, BufferRecordsSetAndGet) {
  Create();
  int32_t h = Open(6);
  int32_t k = -1;
  ASSERT_EQ(DbfBufferRecords(h, &k, kDbfBufferGet), 0);
  EXPECT_EQ(k, 2048 / kRecordLength);
  for (int i = 1; i <= 10; ++i) Append(h, Record(i));
  // A changed buffer is flushed before the resize.
  k = 0;
  // A request for 0 is raised to 1, the smallest buffer. The count of 10 read from the file
  // afterwards proves the flush, since nothing was committed before.
  ASSERT_EQ(DbfBufferRecords(h, &k, kDbfBufferSet), 0);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(LoadLe32(&FileBytes(path_)[4]), 10u);
  k = INT32_MAX;  // cannot be allocated: the old capacity stays
  EXPECT_EQ(DbfBufferRecords(h, &k, kDbfBufferSet), kStatusBufferKept);
  EXPECT_EQ(k, 1);
  k = 4;
  EXPECT_EQ(DbfBufferRecords(h, &k, 2), kErrInvalidCommand);
  EXPECT_EQ(DbfClose(h), 0);
  h = Open(6 | kDbfOpenDirect);
  k = 50;
  // A direct-write table accepts the request without error but keeps no buffer and reports 0.
  EXPECT_EQ(DbfBufferRecords(h, &k, kDbfBufferSet), 0);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(DbfBufferRecords(h, &k, kDbfBufferGet), 0);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(DbfClose(h), 0);
}

// A direct-write table switched to buffered work (as a pack or a build does) has a buffer
// count of 1 and no buffer storage; sizing its buffer must copy nothing from the absent storage.
TEST_F(DbfRecordsTest, BufferRecordsOnTableSwitchedFromDirectWrite) {
  Create();
  int32_t h = Open(6 | kDbfOpenDirect);
  for (int i = 1; i <= 30; ++i) Append(h, Record(i));
  DbfTable* table = DbfTableOf(h);
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(table->blockBuffer.empty());
  // Changes the flag behind the engine's back to reach that state without running a pack. All 30
  // records are already on disk, so the buffer can be filled from there.
  table->flags &= ~kTableDirectWrite;
  for (int32_t wanted : {1, 7, 64}) {
    int32_t k = wanted;
    ASSERT_EQ(DbfBufferRecords(h, &k, kDbfBufferSet), 0);
    EXPECT_EQ(k, wanted);
    // Walks backwards in steps of 3, so the small buffers must be reloaded for earlier blocks,
    // while 64 can hold the whole table.
    for (int i = 30; i >= 1; i -= 3) {
      ASSERT_EQ(DbfReadRecord(h, i), 0) << i;
      EXPECT_EQ(ImageText(h), Record(i));
    }
  }
  EXPECT_EQ(DbfClose(h), 0);
}

// Counts writes and fails them on request.
class FaultyBackend : public IoBackend {
 public:
  // Failed attempts are counted too. On failure errno is set and -1 returned, as a failing system
  // call does, and nothing reaches the file.
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    ++writes;
    if (failWrites) {
      errno = EIO;
      return -1;
    }
    return IoBackend::Write(fd, buffer, count);
  }
  int writes = 0;
  bool failWrites = false;
};

// Installs a backend for one scope and puts the previous one back at the end. Declare it after the
// backend it points to: locals are destroyed in reverse order, so the engine lets go of the
// backend before it dies.
struct BackendGuard {
  explicit BackendGuard(IoBackend* b) : previous(IoSetBackend(b)) {}
  ~BackendGuard() { IoSetBackend(previous); }
  IoBackend* previous;
};

TEST_F(DbfRecordsTest, DeletingADeletedRecordWritesNothing) {
  Create();
  int32_t h = Open(6 | kDbfOpenDirect);
  Append(h, Record(1));
  ASSERT_EQ(DbfDeleteRecord(h, 1), 0);
  FaultyBackend backend;
  BackendGuard guard(&backend);
  EXPECT_EQ(DbfDeleteRecord(h, 1), 0);
  EXPECT_EQ(DbfRecallRecord(h, 1), 0);
  // Proves that the engine really writes through the counting backend; without this, a count of
  // zero below would mean nothing.
  EXPECT_GT(backend.writes, 0);
  // Restarts the count so that it covers only the second recall, which finds the flag already
  // blank.
  backend.writes = 0;
  EXPECT_EQ(DbfRecallRecord(h, 1), 0);
  EXPECT_EQ(backend.writes, 0);
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(DbfRecordsTest, FailedFlushKeepsTheTableOpen) {
  Create();
  int32_t h = Open(6);
  Append(h, Record(1));
  Append(h, Record(2));
  {
    FaultyBackend backend;
    backend.failWrites = true;
    BackendGuard guard(&backend);
    EXPECT_EQ(DbfClose(h), kErrWriteFailure);
    // The failed close must leave the handle valid and the buffer still marked as changed.
    // Otherwise this commit would report a bad handle or succeed without writing.
    EXPECT_EQ(DbfCommit(h), kErrWriteFailure);
  }
  // The handle is still usable and nothing was lost.
  ASSERT_EQ(DbfReadRecord(h, 2), 0);
  EXPECT_EQ(ImageText(h), Record(2));
  EXPECT_EQ(DbfClose(h), 0);
  ExpectFile({Record(1), Record(2)});
}

// Fails the n-th write and every later one until cleared.
class NthWriteFails : public IoBackend {
 public:
  explicit NthWriteFails(int n) : n_(n) {}
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    // The counter goes up before the comparison, so n = 1 fails the very first write. It keeps
    // counting after Clear, but then writes pass through.
    if (++writes_ >= n_ && failing_) {
      fired_ = true;
      errno = ENOSPC;
      return -1;
    }
    return IoBackend::Write(fd, buffer, count);
  }
  void Clear() { failing_ = false; }
  // Tells the test whether the run was long enough to reach the n-th write.
  bool fired() const { return fired_; }

 private:
  int n_;
  int writes_ = 0;
  bool failing_ = true;
  bool fired_ = false;
};

// Fail write 1, 2, 3, ... of a run of buffered appends and updates until no fault fires: every
// failure is reported, the table stays usable, and once the disk works again a close writes
// exactly the records of the model.
TEST_F(DbfRecordsTest, WriteFaultsNeverLoseBufferedRecords) {
  int n = 1;
  // Ends with the first n that no write reaches; by then each write of the run has failed once.
  for (;; ++n) {
    SCOPED_TRACE("failing write " + std::to_string(n));
    Create();
    int32_t h = Open(6);
    // Four records per buffer make 30 appends flush many times, which gives many places for a
    // fault. The backend goes in only after this resize, so creating and opening are not counted.
    int32_t k = 4;
    ASSERT_EQ(DbfBufferRecords(h, &k, kDbfBufferSet), 0);
    NthWriteFails backend(n);
    IoBackend* previous = IoSetBackend(&backend);
    std::vector<std::string> model;
    bool failed = false;
    for (int i = 1; i <= 30; ++i) {
      SetImage(h, Record(i));
      int32_t at = 0;
      const int32_t r = DbfWriteRecord(h, &at, kDbfAppend);
      if (r < 0) {
        failed = true;
        break;
      }
      // Only records whose write was accepted enter the model, so a failed append must not turn up
      // in the file later.
      model.push_back(Record(i));
      // Every seventh append is followed by a read and an update of an earlier record, so the
      // buffer has to move away from a changed block, which is a flush outside of plain appending.
      if (i % 7 == 0) {
        const int32_t back = 1 + (i * 13) % static_cast<int32_t>(model.size());
        if (DbfReadRecord(h, back) < 0) {
          failed = true;
          break;
        }
        SetImage(h, Record(1000 + i));
        at = back;
        if (DbfWriteRecord(h, &at, kDbfUpdate) < 0) {
          failed = true;
          break;
        }
        model[back - 1] = Record(1000 + i);
      }
    }
    // After a failure inside the loop the table is still open. The error code is filled in without
    // closing, so that the close further down runs on a working disk.
    const int32_t closed = failed ? kErrWriteFailure : DbfClose(h);
    // Holds in both directions: a fault that fired must have been reported by some call, and no
    // call may fail without one.
    EXPECT_EQ(failed || closed < 0, backend.fired());
    backend.Clear();
    // Done by hand and not by a guard, because the close that follows must already use the real
    // backend.
    IoSetBackend(previous);
    if (closed < 0) {
      ASSERT_EQ(DbfClose(h), 0);
    }
    ExpectFile(model);
    if (!backend.fired()) break;
  }
  // The last run needed n - 1 writes at most, so this demands at least ten writes that could fail.
  EXPECT_GT(n, 10);  // the run wrote often enough for the faults to matter
}

// The close cannot flush and therefore keeps the table open. Shutdown runs while writes still
// fail, and must give up the file and its locks even though the buffered record cannot be saved.
TEST_F(DbfRecordsTest, ShutdownAfterAFailedCloseGivesTheFileBack) {
  Create();
  int32_t h = Open(6);
  Append(h, Record(1));
  {
    FaultyBackend backend;
    backend.failWrites = true;
    BackendGuard guard(&backend);
    EXPECT_EQ(DbfClose(h), kErrWriteFailure);
    EngineShutdown();
  }
  // The engine has to run again before the lock list is looked at and the file is opened.
  ASSERT_EQ(EngineStartup(255, 15), 0);
  uint16_t flags = 0;
  SysHandle fd = kNoSysHandle;
  EXPECT_EQ(IoOpen(&fd, path_.c_str(), 0, &flags), 0);  // exclusive: nobody holds it
  EXPECT_TRUE(Engine().locks.empty());
  IoClose(fd);
}

TEST_F(DbfRecordsTest, FailedDirectWriteIsReported) {
  Create();
  int32_t h = Open(6 | kDbfOpenDirect);
  Append(h, Record(1));
  FaultyBackend backend;
  backend.failWrites = true;
  BackendGuard guard(&backend);
  SetImage(h, Record(2));
  int32_t n = 0;
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfAppend), kErrWriteFailure);
  n = 1;
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfUpdate), kErrWriteFailure);
  int32_t count = 0;
  EXPECT_EQ(DbfRecordCount(h, &count), 0);
  // A failed append must not raise the count, or the header would later promise a record that was
  // never written.
  EXPECT_EQ(count, 1);
  // The guard is still in place at the close, so the same backend has to let writes through again.
  backend.failWrites = false;
  EXPECT_EQ(DbfClose(h), 0);
}

// Appending needs the header lock, while updating, deleting and recalling need the lock of that
// record. A file lock covers both kinds, so the last recall and append succeed under it alone.
TEST_F(DbfRecordsTest, SharedWritesNeedTheirLock) {
  Create();
  int32_t h = Open(6 | kDbfOpenShared | kDbfOpenDirectCommit);
  SetImage(h, Record(1));
  int32_t n = 0;
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfAppend), kErrMustLock);
  ASSERT_EQ(DbfLockHeader(h), 0);
  // The refused append left nothing behind: this one gets record number 1.
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfAppend), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(DbfUnlockAll(h), 0);
  n = 1;
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfUpdate), kErrMustLock);
  EXPECT_EQ(DbfDeleteRecord(h, 1), kErrMustLock);
  EXPECT_EQ(DbfRecallRecord(h, 1), kErrMustLock);
  ASSERT_EQ(DbfLockRecord(h, 1), 0);
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfUpdate), 0);
  EXPECT_EQ(DbfDeleteRecord(h, 1), 0);
  ASSERT_EQ(DbfLockFile(h), 0);
  EXPECT_EQ(DbfRecallRecord(h, 1), 0);
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfAppend), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(DbfClose(h), 0);
  // Both records are equal because the image was set only once, and the recall and the append each
  // leave a blank flag.
  ExpectFile({Record(1), Record(1)});
}

TEST_F(DbfRecordsTest, AutomaticLocksAreTakenAndReleasedPerWrite) {
  Create();
  int32_t h = Open(6 | kDbfOpenAutoLock);
  SetImage(h, Record(1));
  int32_t n = 0;
  ASSERT_EQ(DbfWriteRecord(h, &n, kDbfAppend), 0);
  EXPECT_TRUE(Engine().locks.empty());
  // An explicit lock is taken on record 1 to check that the release after an automatic write
  // removes only the lock that write took.
  ASSERT_EQ(DbfLockRecord(h, 1), 0);
  SetImage(h, Record(2));
  ASSERT_EQ(DbfWriteRecord(h, &n, kDbfAppend), 0);
  EXPECT_EQ(n, 2);
  // The write's own lock went; the table's record lock stays.
  ASSERT_EQ(Engine().locks.size(), 1u);
  // A record lock lies at kDbfLockBase plus the record number, not at the record's place in the
  // file.
  EXPECT_EQ(Engine().locks[0].offset, kDbfLockBase + 1);
  EXPECT_EQ(DbfDeleteRecord(h, 2), 0);
  n = 2;
  EXPECT_EQ(DbfWriteRecord(h, &n, kDbfUpdate), 0);
  EXPECT_EQ(Engine().locks.size(), 1u);
  // The table's own counter must agree with the engine's list after the delete and the update took
  // and released their locks.
  EXPECT_EQ(DbfTableOf(h)->lockCount, 1);
  EXPECT_EQ(DbfClose(h), 0);
  EXPECT_TRUE(Engine().locks.empty());
  // Record 2 was updated after it was deleted, and it must still be marked as deleted.
  std::string deleted = Record(2);
  deleted[0] = '*';
  ExpectFile({Record(1), deleted});
}

// Block reads for readers that go through a table in record order: one positioned read a
// block, whole records only, the count re-derived from the file of a shared table.
class DbfRecordBlockTest : public DbfRecordsTest {
 protected:
  // Sharing makes the table direct-write and so free of a block buffer, which the block read
  // requires; a buffered table is refused in the last test.
  static constexpr uint32_t kSharedRead =
      6 | kDbfOpenReadOnly | kDbfOpenDirectCommit | kDbfOpenShared;
  // Record 4 is deleted so that the tests can see block reads deliver deleted records with their
  // flag instead of skipping them.
  void MakeTen() {
    Create();
    int32_t h = Open(6);
    for (int i = 1; i <= 10; ++i) Append(h, Record(i));
    ASSERT_EQ(DbfDeleteRecord(h, 4), 0);
    ASSERT_EQ(DbfClose(h), 0);
  }
  // The expected bytes of consecutive records without any separator, just as a block read lays
  // them out: Records(3, 2) is record 3 followed by record 4 with its '*'.
  static std::string Records(int first, int count) {
    std::string bytes;
    for (int i = first; i < first + count; ++i) {
      std::string r = Record(i);
      if (i == 4) r[0] = '*';
      bytes += r;
    }
    return bytes;
  }
};

TEST_F(DbfRecordBlockTest, ReadsWholeRecordsUpToTheCountWithOneSystemCall) {
  MakeTen();
  const int32_t h = Open(kSharedRead);
  // Asking for 4 from record 9 delivers 2, since the table ends at 10. A start outside 1 to 10, or
  // a request for no records, is an error and delivers none.
  struct Case {
    int32_t first, wanted;
    int32_t status, delivered;
  } cases[] = {{1, 4, 0, 4}, {3, 8, 0, 8}, {9, 4, 0, 2}, {10, 1, 0, 1},
               {11, 1, kErrReposition, 0}, {0, 1, kErrReposition, 0}, {1, 0, kErrReposition, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // Room for at least one record, so that the case which wants none still passes a real buffer.
    std::vector<uint8_t> out(static_cast<size_t>(c.wanted > 0 ? c.wanted : 1) * kRecordLength);
    FaultBackend counting;
    // Starts at -1 to show that the refused calls set it to 0.
    int32_t delivered = -1;
    {
      ScopedBackend scope(&counting);
      EXPECT_EQ(DbfReadRecordBlock(h, c.first, c.wanted, out.data(), &delivered), c.status);
    }
    EXPECT_EQ(delivered, c.delivered);
    const size_t bytes = static_cast<size_t>(delivered) * kRecordLength;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), bytes), Records(c.first, c.delivered));
    // Refused requests must be turned down before any read, and the others may not split the block
    // into several reads.
    EXPECT_EQ(counting.reads, c.delivered > 0 ? 1 : 0);
    EXPECT_EQ(counting.preads, counting.reads);
  }
  // The record image is left alone; it takes a record read in a block when asked to.
  ASSERT_EQ(DbfReadRecord(h, 2), 0);
  std::vector<uint8_t> block(2 * kRecordLength);
  int32_t delivered = 0;
  ASSERT_EQ(DbfReadRecordBlock(h, 3, 2, block.data(), &delivered), 0);
  EXPECT_EQ(ImageText(h), Record(2));
  // Record 4 is the second in the block, 12 bytes in. The call answers the same deleted status as
  // a normal read of that record would.
  EXPECT_EQ(DbfUseRecordImage(h, 4, block.data() + kRecordLength), kStatusDeleted);
  EXPECT_EQ(ImageText(h), Records(4, 1));
  EXPECT_EQ(DbfUseRecordImage(h, 3, block.data()), 0);
  EXPECT_EQ(ImageText(h), Record(3));
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(DbfRecordBlockTest, SeesRecordsAnotherHandleAppendedAndStopsAtAFileCutShort) {
  MakeTen();
  // Opened while the table has 10 records, so it can deliver record 11 only by working out the
  // count again during the block read.
  const int32_t reader = Open(kSharedRead);
  const int32_t writer = Open(6 | kDbfOpenShared);
  ASSERT_EQ(DbfLockFile(writer), 0);
  Append(writer, Record(11));
  ASSERT_EQ(DbfUnlockAll(writer), 0);
  std::vector<uint8_t> out(4 * kRecordLength);
  int32_t delivered = 0;
  // Asks for 10 to 13 and gets 10 and 11.
  ASSERT_EQ(DbfReadRecordBlock(reader, 10, 4, out.data(), &delivered), 0);
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), 2 * kRecordLength), Records(10, 2));
  EXPECT_EQ(DbfClose(writer), 0);
  EXPECT_EQ(DbfClose(reader), 0);

  // Cut in the middle of record 8: the header still counts 11, the file holds 7 whole records.
  std::vector<uint8_t> bytes = FileBytes(path_);
  // 97 + 7 x 12 + 5 = 186 bytes, which leaves five bytes of record 8.
  bytes.resize(kHeaderLength + 7 * kRecordLength + 5);
  WriteBytes(path_, bytes);
  int32_t h = -1;
  ASSERT_GE(DbfOpen(&h, path_.c_str(), kSharedRead), 0);
  ASSERT_EQ(DbfReadRecordBlock(h, 5, 4, out.data(), &delivered), 0);
  EXPECT_EQ(delivered, 3);
  // The cut record counts as not there, so starting at it is the same error as starting past the
  // end.
  EXPECT_EQ(DbfReadRecordBlock(h, 8, 4, out.data(), &delivered), kErrReposition);
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(DbfRecordBlockTest, FailedReadsAndTablesWithABlockBuffer) {
  MakeTen();
  const int32_t h = Open(kSharedRead);
  std::vector<uint8_t> out(4 * kRecordLength);
  int32_t delivered = -1;
  {
    FaultBackend failing;
    // Lets no read succeed, so the error is reported with nothing delivered.
    failing.readFailAfter = 0;
    ScopedBackend scope(&failing);
    EXPECT_EQ(DbfReadRecordBlock(h, 1, 4, out.data(), &delivered), kErrReadFailure);
    EXPECT_EQ(delivered, 0);
  }
  {
    // A record and a half arrive before the failure: the whole record is delivered.
    FaultBackend partly;
    // Limits a read to 18 bytes, and the attempt to fetch the rest fails. 18 / 12 leaves one whole
    // record, so the call answers 0 with a short count; the half record is not counted.
    partly.readLimit = kRecordLength + kRecordLength / 2;
    partly.readFailAfter = 1;
    ScopedBackend scope(&partly);
    EXPECT_EQ(DbfReadRecordBlock(h, 2, 4, out.data(), &delivered), 0);
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), kRecordLength), Record(2));
  }
  EXPECT_EQ(DbfClose(h), 0);
  const int32_t buffered = Open(6);
  EXPECT_EQ(DbfReadRecordBlock(buffered, 1, 4, out.data(), &delivered), kErrInvalidCommand);
  EXPECT_EQ(DbfClose(buffered), 0);
}

}  // namespace
