// A crash before any write of a run of insertions and deletions (splits, root growth, merges,
// borrows, root collapse): the file, opened afresh, keeps every key of every record whose
// change was not under way, and its tree is sound or shows only misplaced or repeated entries
// and unused pages (which a rebuild clears), never damage.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ntx_test_util.h"
#include "table/io.h"

namespace {

// Write number `crashAt` (counted from 0) and everything after it never reach the file: the
// write fails, and so does every later write or extension of the file. Syncs succeed without
// syncing: what reaches the file is what matters here, and the loop stays fast.
class CrashBackend : public IoBackend {
 public:
  explicit CrashBackend(int at) : crashAt(at) {}
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (crashed || writes++ == crashAt) return Crash();
    return IoBackend::Write(fd, buffer, count);
  }
  int Truncate(int fd, off_t length) override { return crashed ? Crash() : IoBackend::Truncate(fd, length); }
  int Sync(int) override { return 0; }

  const int crashAt;
  int writes = 0;
  bool crashed = false;

 private:
  int Crash() {
    crashed = true;
    errno = EIO;
    return -1;
  }
};

constexpr int32_t kKeySize = 100;  // 8 keys a page: splits and merges every few changes
constexpr uint32_t kBaseRecords = 30;
constexpr uint32_t kRecords = 90;
constexpr int kFlushEvery = 20;  // changes between flushes of a buffered index

std::string KeyOf(uint32_t recno) {
  std::string key = "K" + std::to_string(recno * 7919 % 10007);
  key.resize(kKeySize, ' ');
  return key;
}

struct Change {
  bool insert;
  uint32_t recno;
};

// Inserts that split pages and grow the root, then deletes (odd records first, then all but a
// few even ones) that borrow, merge and collapse the root.
std::vector<Change> Changes() {
  std::vector<Change> out;
  for (uint32_t r = kBaseRecords + 1; r <= kRecords; ++r) out.push_back({true, r});
  for (uint32_t r = 1; r <= kRecords; r += 2) out.push_back({false, r});
  for (uint32_t r = 2; r <= kRecords - 8; r += 2) out.push_back({false, r});
  return out;
}

struct Mode {
  const char* name;
  uint32_t openMode;
  int32_t buffers;  // 0: as opened
};

struct Tally {
  int cases = 0, clean = 0, misplacedOnly = 0, damaged = 0, losing = 0, keysLost = 0, unreadable = 0;
};

class CrashTest : public IndexTest, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    base = dir.File("base.ntx");
    char expression[] = "K";
    ASSERT_EQ(NtxCreate(base.c_str(), 'C', expression, kKeySize, 0), 0);
    int32_t h = -1;
    ASSERT_EQ(NtxOpen(&h, base.c_str(), 0), 0);
    for (uint32_t r = 1; r <= kBaseRecords; ++r) ASSERT_EQ(NtxAddKey(h, KeyOf(r).c_str(), r), 0);
    ASSERT_EQ(NtxClose(h), 0);
    sound = ReadFileBytes(base);
  }

  // Runs the changes on a copy of the sound file until the crash; answers whether it crashed.
  // `durable` receives, per record, whether its key must be in the file: records no change
  // touched, and records whose last change reached the file (a direct-write change when it
  // ends, a buffered one at the next flush) with no change under way on them since.
  bool RunUntilCrash(const std::string& path, int crashAt, std::map<uint32_t, bool>* durable) {
    WriteFileBytes(path, sound);
    int32_t h = -1;
    EXPECT_EQ(NtxOpen(&h, path.c_str(), GetParam().openMode), 0);
    if (GetParam().buffers) {
      int32_t count = GetParam().buffers;
      EXPECT_EQ(NtxSetBuffers(h, &count, 0), 0);
    }
    const bool direct = (GetParam().openMode & (kNtxModeDirect | kNtxModeCommit | kNtxModeAutoLock)) != 0;
    std::map<uint32_t, bool> inFile;   // what the file holds for sure
    std::map<uint32_t, bool> present;  // what the engine holds
    for (uint32_t r = 1; r <= kBaseRecords; ++r) inFile[r] = present[r] = true;
    std::set<uint32_t> unsure;  // records changed since the last point their state reached the file
    CrashBackend crash(crashAt);
    IoBackend* previous = IoSetBackend(&crash);
    int done = 0;
    for (const Change& c : Changes()) {
      unsure.insert(c.recno);
      const int32_t rc = c.insert ? NtxAddKey(h, KeyOf(c.recno).c_str(), c.recno)
                                  : NtxDeleteKey(h, KeyOf(c.recno).c_str(), c.recno);
      if (crash.crashed) break;
      EXPECT_GE(rc, 0) << (c.insert ? "insert " : "delete ") << c.recno;
      present[c.recno] = c.insert;
      if (direct) {
        inFile[c.recno] = c.insert;
        unsure.erase(c.recno);
      } else if (++done % kFlushEvery == 0) {
        if (NtxFlush(h) != 0) break;
        inFile = present;
        unsure.clear();
      }
    }
    if (!crash.crashed && NtxClose(h) == 0) {
      h = -1;
      inFile = present;
      unsure.clear();
    }
    const bool crashed = crash.crashed;
    if (h >= 0) {
      // The process ends: what the cache holds is gone.
      NtxIndex* index = FindIndex(h);
      ForgetCache(*index);
      index->needsFlush = 0;
      (void)NtxClose(h);
    }
    IoSetBackend(previous);
    durable->clear();
    for (const auto& [recno, held] : inFile) {
      if (held && !unsure.count(recno)) (*durable)[recno] = true;
    }
    return crashed;
  }

  // Opens the file afresh and judges what the crash left.
  void Judge(const std::string& path, const std::map<uint32_t, bool>& durable, bool crashed, Tally* tally) {
    ++tally->cases;
    int32_t h = -1;
    ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
    NtxCheckReport report;
    const int32_t checked = NtxCheck(h, &report);
    EXPECT_TRUE(checked == 0 || checked == kErrCorrupted) << checked;
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    if (!report.problems.empty()) {
      ++tally->damaged;
    } else if (report.misplaced.empty()) {
      ++tally->clean;
    } else {
      ++tally->misplacedOnly;
    }
    int32_t status = 0;
    const std::vector<Entry> entries = WalkForward(h, &status);
    if (status != kStatusNoEntry && status != kStatusEmpty) ++tally->unreadable;
    EXPECT_TRUE(status == kStatusNoEntry || status == kStatusEmpty) << status;
    std::set<uint32_t> found;
    for (const Entry& e : entries) {
      EXPECT_TRUE(e.second >= 1 && e.second <= kRecords && e.first == KeyOf(e.second))
          << "an entry that was never in the index: " << e.second;
      found.insert(e.second);
    }
    int lost = 0;
    for (const auto& [recno, held] : durable) lost += held && !found.count(recno);
    EXPECT_EQ(lost, 0) << "keys of records whose change was not under way are gone";
    if (lost) ++tally->losing;
    tally->keysLost += lost;
    if (!crashed) {
      EXPECT_EQ(checked, 0) << "the run without a crash ends clean";
    }
    ASSERT_EQ(NtxClose(h), 0);
  }

  std::string base;
  std::vector<uint8_t> sound;
};

TEST_P(CrashTest, EveryWriteCanBeTheLast) {
  const std::string path = dir.File("crash.ntx");
  Tally tally;
  for (int at = 0;; ++at) {
    SCOPED_TRACE("crash before write " + std::to_string(at));
    std::map<uint32_t, bool> durable;
    const bool crashed = RunUntilCrash(path, at, &durable);
    Judge(path, durable, crashed, &tally);
    if (HasFatalFailure() || !crashed) break;
  }
  std::printf("[ crashes  ] %s: %d cases, %d clean, %d with misplaced entries only, %d damaged, %d unreadable, "
              "%d losing %d keys\n",
              GetParam().name, tally.cases, tally.clean, tally.misplacedOnly, tally.damaged, tally.unreadable,
              tally.losing, tally.keysLost);
  EXPECT_GT(tally.cases, 100);  // the changes wrote many times
}

const Mode kModes[] = {
    {"direct write", kNtxModeDirect, 0},
    {"shared, automatic locking", kNtxModeAutoLock, 0},
    {"buffered, 3 buffers", 0, 3},
    {"buffered, 64 buffers", 0, 64},
};

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  static const char* const names[] = {"Direct", "SharedAutoLock", "Buffered3", "Buffered64"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashTest, ::testing::ValuesIn(kModes), ModeName);

}  // namespace
