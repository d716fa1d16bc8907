// Two real processes on one shared index: the update lock, stale re-reads, re-positioning after
// another process changed the index.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ntx_test_util.h"

namespace {

constexpr uint32_t kSharedMode = kNtxModeShared | kNtxModeCommit;  // shared, direct write
constexpr uint32_t kAutoLockMode = kNtxModeAutoLock;
// Shared and written through without a commit after every write, which only costs time.
constexpr uint32_t kNoCommitMode = kNtxModeShared | kNtxModeDirect;


std::string Numbered(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "N%04u", n);
  return text;
}

class SharedTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    path = dir.File("shared.ntx");
    char expression[] = "NAME";
    ASSERT_EQ(NtxCreate(path.c_str(), 'C', expression, 10, 0), 0);
  }
  // In a child: opens the index with `mode`, runs `change` on it and closes it. 1 to 9: a step
  // failed.
  int ChildChange(uint32_t mode, const std::function<int(int32_t)>& change) {
    return InChild([&] {
      int32_t h = -1;
      if (NtxOpen(&h, path.c_str(), mode) != 0) return 1;
      const int result = change(h);
      if (NtxClose(h) != 0) return 2;
      return result;
    });
  }
  std::string path;
};

TEST_F(SharedTest, InsertionsUnderTheLockAreSeenByTheOthersNextSearch) {
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kSharedMode), 0);
  char key[11] = "N0100";
  uint32_t recno = 0;
  EXPECT_EQ(NtxSeek(h, key, &recno, kSeekEqual), kStatusEmpty);
  // Enough keys for the other process to split pages and grow the root.
  ASSERT_EQ(ChildChange(kSharedMode, [](int32_t c) {
              if (NtxLock(c) != 0) return 3;
              for (uint32_t r = 1; r <= 300; ++r) {
                if (NtxAddKey(c, Numbered(r).c_str(), r) != 0) return 4;
              }
              return NtxUnlock(c) == 0 ? 0 : 5;
            }),
            0);
  std::strcpy(key, "N0100");
  EXPECT_EQ(NtxSeek(h, key, &recno, kSeekEqual), 0);
  EXPECT_EQ(recno, 100u);
  EXPECT_EQ(WalkForward(h).size(), 300u);
  EXPECT_TRUE(IndexIsSound(h));
  // And the other way round: this process changes, a child reads.
  ASSERT_EQ(NtxLock(h), 0);
  ASSERT_EQ(NtxAddKey(h, "A0000", 999), 0);
  ASSERT_EQ(NtxDeleteKey(h, Numbered(300).c_str(), 300), kStatusNoEntry);
  ASSERT_EQ(NtxUnlock(h), 0);
  EXPECT_EQ(ChildChange(kSharedMode, [](int32_t c) {
              char k[11];
              uint32_t r = 0;
              if (NtxFirst(c, k, &r) != 0 || r != 999) return 6;
              if (NtxLast(c, k, &r) != 0 || r != 299) return 7;
              return 0;
            }),
            0);
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(SharedTest, WalkContinuesAfterTheOtherProcessDeletedItsEntry) {
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kAutoLockMode), 0);
  for (uint32_t r = 1; r <= 200; ++r) ASSERT_EQ(NtxAddKey(h, Numbered(r).c_str(), r), 0);
  char key[11];
  uint32_t recno = 0;
  // Nothing delivered yet: next gives the first entry, previous the last, both with 203.
  EXPECT_EQ(NtxNext(h, key, &recno), kStatusNoEntry);
  EXPECT_EQ(recno, 1u);
  std::strcpy(key, "N0050");
  ASSERT_EQ(NtxSeek(h, key, &recno, kSeekEqual), 0);
  ASSERT_EQ(NtxNext(h, key, &recno), 0);
  ASSERT_EQ(recno, 51u);
  ASSERT_EQ(ChildChange(kAutoLockMode, [](int32_t c) { return NtxDeleteKey(c, Numbered(51).c_str(), 51) == 0 ? 0 : 3; }), 0);
  EXPECT_EQ(NtxNext(h, key, &recno), kStatusNotFound);
  EXPECT_EQ(recno, 52u);
  EXPECT_EQ(std::string(key), Key("N0052", 10));
  EXPECT_EQ(NtxNext(h, key, &recno), 0);
  EXPECT_EQ(recno, 53u);
  ASSERT_EQ(ChildChange(kAutoLockMode, [](int32_t c) { return NtxDeleteKey(c, Numbered(53).c_str(), 53) == 0 ? 0 : 3; }), 0);
  EXPECT_EQ(NtxPrevious(h, key, &recno), kStatusNotFound);
  EXPECT_EQ(recno, 52u);
  EXPECT_EQ(NtxClose(h), 0);
}

// Entries X/5, X/9, X/7, Y/1 (key X for records 5, 9 and 7, in that order): a walk stands on
// X/9 and another process deletes it. The next step delivers X/7, the entry that followed it,
// and a step back X/5, the one before it (both report 204: the saved entry is gone).
TEST_F(SharedTest, AWalkWhoseEntryTheOtherProcessDeletedGoesOnAmongEqualKeys) {
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "next" : "previous");
    char expression[] = "NAME";
    ASSERT_EQ(NtxCreate(path.c_str(), 'C', expression, 10, 0), 0);
    int32_t h = -1;
    ASSERT_EQ(NtxOpen(&h, path.c_str(), kAutoLockMode), 0);
    for (const Entry& e : std::vector<Entry>{{"X", 5}, {"X", 9}, {"X", 7}, {"Y", 1}}) {
      ASSERT_EQ(NtxAddKey(h, Key(e.first, 10).c_str(), e.second), 0);
    }
    char key[11];
    uint32_t recno = 0;
    ASSERT_EQ(NtxFirst(h, key, &recno), 0);
    ASSERT_EQ(NtxNext(h, key, &recno), 0);
    ASSERT_EQ(recno, 9u);
    ASSERT_EQ(ChildChange(kAutoLockMode,
                          [](int32_t c) { return NtxDeleteKey(c, Key("X", 10).c_str(), 9) == 0 ? 0 : 3; }),
              0);
    EXPECT_EQ(forward ? NtxNext(h, key, &recno) : NtxPrevious(h, key, &recno), kStatusNotFound);
    EXPECT_EQ(recno, forward ? 7u : 5u);
    EXPECT_EQ(std::string(key), Key("X", 10));
    EXPECT_EQ(forward ? NtxNext(h, key, &recno) : NtxPrevious(h, key, &recno), forward ? 0 : kStatusNoEntry);
    EXPECT_EQ(recno, forward ? 1u : 5u);
    EXPECT_EQ(NtxClose(h), 0);
  }
}

// The same over a run of 20 equal keys in a tree of several levels (8 keys a page), for every
// entry of the run but its ends: wherever the deleted entry stood (inside a leaf, a leaf's last
// key, an internal key whose place its predecessor takes), the walk goes on with its neighbour.
TEST_F(SharedTest, AWalkGoesOnWithTheNeighbourOfAnyDeletedEntryAmongEqualKeys) {
  const std::string x = Key("X", 100);
  for (const bool forward : {true, false}) {
    for (uint32_t k = 2; k <= 19; ++k) {
      SCOPED_TRACE(std::string(forward ? "next after X/" : "previous before X/") + std::to_string(k));
      char expression[] = "NAME";
      ASSERT_EQ(NtxCreate(path.c_str(), 'C', expression, 100, 0), 0);
      int32_t h = -1;
      ASSERT_EQ(NtxOpen(&h, path.c_str(), kNoCommitMode), 0);
      ASSERT_EQ(NtxLock(h), 0);
      ASSERT_EQ(NtxAddKey(h, Key("A", 100).c_str(), 100), 0);
      for (uint32_t r = 1; r <= 20; ++r) ASSERT_EQ(NtxAddKey(h, x.c_str(), r), 0);
      ASSERT_EQ(NtxAddKey(h, Key("Y", 100).c_str(), 200), 0);
      ASSERT_EQ(NtxUnlock(h), 0);
      char key[101];
      std::memcpy(key, x.c_str(), 101);
      uint32_t recno = k;
      ASSERT_EQ(NtxSeek(h, key, &recno, kSeekEntry), 0);
      ASSERT_EQ(ChildChange(kNoCommitMode, [&](int32_t c) {
                  if (NtxLock(c) != 0) return 3;
                  if (NtxDeleteKey(c, x.c_str(), k) != 0) return 4;
                  return NtxUnlock(c) == 0 ? 0 : 5;
                }),
                0);
      EXPECT_EQ(forward ? NtxNext(h, key, &recno) : NtxPrevious(h, key, &recno), kStatusNotFound);
      EXPECT_EQ(recno, forward ? k + 1 : k - 1);
      EXPECT_EQ(std::string(key, 100), x);
      EXPECT_EQ(forward ? NtxNext(h, key, &recno) : NtxPrevious(h, key, &recno), 0);
      EXPECT_EQ(recno, forward ? (k + 2 > 20 ? 200 : k + 2) : (k - 2 == 0 ? 100 : k - 2));
      EXPECT_EQ(NtxClose(h), 0);
    }
  }
}

// A shared walk over many equal keys while another process inserts and deletes around the
// entry the walk stands on (never that entry itself), splitting and merging its pages: every
// step delivers exactly the model's next (or previous) entry. Equal keys keep their insertion
// order, so the model inserts after the last entry that does not sort after the new key.
class SharedWalkTest : public SharedTest,
                       public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(SharedWalkTest, WalkFollowsTheModelWhileTheOtherProcessChangesTheIndex) {
  const bool descending = std::get<0>(GetParam());
  const bool forward = std::get<1>(GetParam());
  const std::string walkPath = dir.File(descending ? "walkd.ntx" : "walka.ntx");
  char expression[] = "NAME";
  // Key size 100: 8 keys per page, so a few hundred entries make a tree of several levels.
  ASSERT_EQ(NtxCreate(walkPath.c_str(), 'C' | (descending ? kNtxDescending : 0), expression, 100, 0), 0);
  auto sortsBefore = [descending](const Entry& a, const Entry& b) {
    return descending ? b.first < a.first : a.first < b.first;
  };
  std::vector<Entry> model;
  auto modelInsert = [&](const Entry& e) {
    model.insert(std::upper_bound(model.begin(), model.end(), e, sortsBefore), e);
  };
  std::mt19937 random((descending ? 11 : 7) + (forward ? 0 : 100));
  auto randomKey = [&] { return Key("K" + std::to_string(random() % 4), 100); };
  uint32_t nextRecno = 1;
  // Shared and written through without a commit after every write, which only costs time.
  constexpr uint32_t kWalkMode = kNtxModeShared | kNtxModeDirect;
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, walkPath.c_str(), kWalkMode), 0);
  ASSERT_EQ(NtxLock(h), 0);
  for (int i = 0; i < 160; ++i) {
    const Entry e{randomKey(), nextRecno++};
    ASSERT_EQ(NtxAddKey(h, e.first.c_str(), e.second), 0);
    modelInsert(e);
  }
  ASSERT_EQ(NtxUnlock(h), 0);
  struct Change {
    bool insert;
    Entry entry;
  };
  // Changes the child makes; the model follows them. A burst of 500 insertions (+1) grows the
  // tree by a level, one of 500 deletions (-1) takes it back, so the root itself changes.
  auto changeAround = [&](const Entry& current, int burst) {
    std::vector<Change> changes;
    const int n = burst != 0 ? 500 : 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < n; ++i) {
      const bool insert = burst == 0 ? random() % 2 == 0 || model.size() < 50 : burst > 0;
      if (insert) {
        changes.push_back({true, {randomKey(), nextRecno++}});
        modelInsert(changes.back().entry);
      } else {
        const size_t at = random() % model.size();
        if (model[at] == current) continue;
        changes.push_back({false, model[at]});
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    return InChild([&] {
      int32_t c = -1;
      if (NtxOpen(&c, walkPath.c_str(), kWalkMode) != 0 || NtxLock(c) != 0) return 1;
      for (const Change& change : changes) {
        const char* key = change.entry.first.c_str();
        // A deletion answers 203 when no entry follows the deleted one.
        const int32_t rc = change.insert ? NtxAddKey(c, key, change.entry.second)
                                         : NtxDeleteKey(c, key, change.entry.second);
        if (rc != 0 && (change.insert || rc != kStatusNoEntry)) return 3;
      }
      return NtxUnlock(c) == 0 && NtxClose(c) == 0 ? 0 : 2;
    });
  };
  int rootChanges = 0;
  {
    char key[101];
    uint32_t recno = 0;
    int32_t rc = forward ? NtxFirst(h, key, &recno) : NtxLast(h, key, &recno);
    ASSERT_EQ(rc, 0);
    Entry current{std::string(key, 100), recno};
    ASSERT_EQ(current, forward ? model.front() : model.back());
    for (int step = 0;; ++step) {
      const int burst = step == 10 ? 1 : step == 30 ? -1 : 0;
      const uint32_t rootBefore = FindIndex(h)->rootPage;
      if (burst != 0 || random() % 5 == 0) {
        ASSERT_EQ(changeAround(current, burst), 0) << step;
      }
      const auto at = std::find(model.begin(), model.end(), current);
      ASSERT_NE(at, model.end());
      const bool atEnd = forward ? at + 1 == model.end() : at == model.begin();
      rc = forward ? NtxNext(h, key, &recno) : NtxPrevious(h, key, &recno);
      if (atEnd) {
        EXPECT_EQ(rc, kStatusNoEntry) << step;
        break;
      }
      ASSERT_EQ(rc, 0) << step;
      if (FindIndex(h)->rootPage != rootBefore) ++rootChanges;
      current = Entry{std::string(key, 100), recno};
      ASSERT_EQ(current, forward ? *(at + 1) : *(at - 1)) << step;
    }
  }
  EXPECT_GE(rootChanges, 1);  // a walk went on from a path whose root was replaced
  EXPECT_EQ(WalkForward(h), model);
  EXPECT_TRUE(IndexIsSound(h));
  EXPECT_EQ(NtxClose(h), 0);
}

// The other process grows the tree by a level (a new root) and fills the walk's own leaf while
// the walk stands on an entry: the walk goes on over every entry to the end.
TEST_F(SharedTest, WalkGoesOnAcrossARootThatWasReplaced) {
  constexpr uint32_t kWalkMode = kNtxModeShared | kNtxModeDirect;
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    const std::string rootPath = dir.File(forward ? "rootf.ntx" : "rootb.ntx");
    char expression[] = "NAME";
    ASSERT_EQ(NtxCreate(rootPath.c_str(), 'C', expression, 100, 0), 0);
    int32_t h = -1;
    ASSERT_EQ(NtxOpen(&h, rootPath.c_str(), kWalkMode), 0);
    ASSERT_EQ(NtxLock(h), 0);
    for (uint32_t r = 1; r <= 60; ++r) ASSERT_EQ(NtxAddKey(h, Key(Numbered(r * 10), 100).c_str(), r), 0);
    ASSERT_EQ(NtxUnlock(h), 0);
    char key[101];
    uint32_t recno = 0;
    ASSERT_EQ(forward ? NtxFirst(h, key, &recno) : NtxLast(h, key, &recno), 0);
    const uint32_t rootBefore = FindIndex(h)->rootPage;
    ASSERT_EQ(InChild([&] {
                int32_t c = -1;
                if (NtxOpen(&c, rootPath.c_str(), kWalkMode) != 0 || NtxLock(c) != 0) return 3;
                for (uint32_t r = 1; r <= 600; ++r) {
                  if (r % 10 != 0 && NtxAddKey(c, Key(Numbered(r), 100).c_str(), 1000 + r) != 0) return 4;
                }
                return NtxUnlock(c) == 0 && NtxClose(c) == 0 ? 0 : 5;
              }),
              0);
    uint32_t steps = 0;
    uint32_t last = recno;
    int32_t rc = 0;
    while ((rc = forward ? NtxNext(h, key, &recno) : NtxPrevious(h, key, &recno)) == 0) {
      ++steps;
      last = recno;
    }
    EXPECT_EQ(rc, kStatusNoEntry);
    EXPECT_NE(FindIndex(h)->rootPage, rootBefore);
    // Every entry after (before) the one the walk started on: N0001 to N0009 sort before N0010.
    EXPECT_EQ(steps, forward ? 590u : 599u);
    EXPECT_EQ(last, forward ? 60u : 1001u);
    EXPECT_EQ(NtxClose(h), 0);
  }
}

// Readers in this process while a child inserts and deletes clusters of keys between stable
// ones (8 keys a page, so its changes split, empty and merge pages all the time, next to the
// stable entries). The stable entries are in the index throughout: every seek for one finds
// it, and a walk meets them in order, one after the other, whatever lies between. No answer
// may be -206 (the file is sound) or deliver an entry that was never in the index.
TEST_F(SharedTest, ReadersSeeOnlyWholeChangesWhileTheOtherProcessInsertsAndDeletes) {
  constexpr uint32_t kMode = kNtxModeShared | kNtxModeDirect;
  constexpr uint32_t kStable = 120;
  constexpr uint32_t kWriterKeys = 160;  // record numbers 1001..1160, in four clusters
  const std::string churnPath = dir.File("churn.ntx");
  char expression[] = "NAME";
  ASSERT_EQ(NtxCreate(churnPath.c_str(), 'C', expression, 100, 0), 0);
  auto numbered = [](uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "K%07u", n);
    return Key(text, 100);
  };
  // Stable entries 1000 apart; the child's keys in four clusters after stable entries 24, 48,
  // 72 and 96.
  auto stableKey = [&](uint32_t r) { return numbered(r * 1000); };
  auto writerKey = [&](uint32_t r) { return numbered((r % 4 + 1) * 24000 + r % 1000); };
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, churnPath.c_str(), kMode), 0);
  ASSERT_EQ(NtxLock(h), 0);
  for (uint32_t r = 1; r <= kStable; ++r) ASSERT_EQ(NtxAddKey(h, stableKey(r).c_str(), r), 0);
  ASSERT_EQ(NtxUnlock(h), 0);
  auto known = [&](const char* key, uint32_t r) {
    const std::string k(key, 100);
    return (r >= 1 && r <= kStable && k == stableKey(r)) ||
           (r > 1000 && r <= 1000 + kWriterKeys && k == writerKey(r));
  };

  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    // Inserts and deletes under the update lock until the pipe closes.
    close(stop[1]);
    int result = 100;
    int32_t c = -1;
    if (EngineStartup(255, 15) == 0 && NtxOpen(&c, churnPath.c_str(), kMode) == 0) {
      result = 0;
      std::mt19937 random(1);
      std::vector<uint32_t> order(kWriterKeys);
      for (uint32_t i = 0; i < kWriterKeys; ++i) order[i] = 1001 + i;
      pollfd done{stop[0], POLLIN, 0};
      while (result == 0 && poll(&done, 1, 0) == 0) {
        for (const bool insert : {true, false}) {
          std::shuffle(order.begin(), order.end(), random);
          for (uint32_t r : order) {
            while (NtxLock(c) == kErrLockRefused) sched_yield();
            const std::string k = writerKey(r);
            const int32_t rc = insert ? NtxAddKey(c, k.c_str(), r) : NtxDeleteKey(c, k.c_str(), r);
            if (rc < 0 || NtxUnlock(c) != 0) result = 3;
          }
        }
      }
      if (NtxClose(c) != 0) result = 4;
    }
    EngineShutdown();
    _exit(result);
  }
  close(stop[0]);
  ASSERT_GT(writer, 0);

  std::mt19937 random(2);
  int damaged = 0;
  int otherErrors = 0;
  int strangers = 0;
  int wrong = 0;
  uint32_t operations = 0;
  auto counted = [&](int32_t rc, const char* key, uint32_t r) {
    ++operations;
    if (rc == kErrCorrupted) {
      ++damaged;
    } else if (rc < 0) {
      ++otherErrors;
    } else if (!known(key, r)) {
      ++strangers;
    } else {
      return true;
    }
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    // Stable entries next to a cluster, where the pages change.
    const uint32_t target = (random() % 4 + 1) * 24 - 2 + random() % 4;
    char key[101];
    std::strcpy(key, stableKey(target).c_str());
    uint32_t recno = 0;
    const int32_t found = NtxSeek(h, key, &recno, kSeekEqual);
    if (!counted(found, key, recno)) continue;
    if (found != 0 || recno != target) {
      ++wrong;
      continue;
    }
    const bool forward = random() % 2 == 0;
    uint32_t stable = target;
    for (int step = 0; step < 12; ++step) {
      const int32_t rc = forward ? NtxNext(h, key, &recno) : NtxPrevious(h, key, &recno);
      if (!counted(rc, key, recno) || rc == kStatusNoEntry) break;
      if (recno > kStable) continue;
      if (recno != (forward ? stable + 1 : stable - 1)) {
        ++wrong;
        break;
      }
      stable = recno;
    }
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(operations, 1000u);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(otherErrors, 0);
  EXPECT_EQ(strangers, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(IndexIsSound(h));
  EXPECT_EQ(NtxClose(h), 0);
}

// A search waits for the other process's change to finish and then sees all of it: the child
// adds two entries under one hold of the update lock, with a pause between them.
TEST_F(SharedTest, ASearchWaitsForAChangeUnderwayAndSeesItWhole) {
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kSharedMode), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(ready[0]);
    int result = 100;
    int32_t c = -1;
    if (EngineStartup(255, 15) == 0 && NtxOpen(&c, path.c_str(), kSharedMode) == 0 && NtxLock(c) == 0) {
      result = NtxAddKey(c, "A", 1) == 0 ? 0 : 3;
      if (write(ready[1], "x", 1) != 1) result = 4;
      usleep(300 * 1000);
      if (NtxAddKey(c, "B", 2) != 0) result = 5;
      if (NtxUnlock(c) != 0 || NtxClose(c) != 0) result = 6;
    }
    EngineShutdown();
    _exit(result);
  }
  close(ready[1]);
  ASSERT_GT(writer, 0);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  char key[11] = "B";
  uint32_t recno = 0;
  EXPECT_EQ(NtxSeek(h, key, &recno, kSeekEqual), 0);
  EXPECT_EQ(recno, 2u);
  EXPECT_EQ(WalkForward(h).size(), 2u);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(NtxClose(h), 0);
}

// A child that seeks and walks the index in a loop, under the read lock of every search and
// move, until `stop` closes; it writes one byte to `ready` after its first read. Exit status 0
// when no read failed.
pid_t StartLoopingReader(const std::string& path, int stop[2], int ready[2]) {
  const pid_t reader = fork();
  if (reader != 0) {
    close(stop[0]);
    close(ready[1]);
    return reader;
  }
  close(stop[1]);
  close(ready[0]);
  int result = 100;
  int32_t c = -1;
  if (EngineStartup(255, 15) == 0 && NtxOpen(&c, path.c_str(), kNoCommitMode) == 0) {
    result = 0;
    bool first = true;
    pollfd done{stop[0], POLLIN, 0};
    while (result == 0 && poll(&done, 1, 0) == 0) {
      char key[11] = "N0001";
      uint32_t recno = 0;
      int32_t rc = NtxSeek(c, key, &recno, kSeekAtOrAfter);
      for (int step = 0; step < 5 && rc >= 0 && rc != kStatusNoEntry && rc != kStatusEmpty; ++step) {
        rc = NtxNext(c, key, &recno);
      }
      if (rc < 0) result = 3;
      if (first && write(ready[1], "x", 1) != 1) result = 4;
      first = false;
    }
    if (NtxClose(c) != 0) result = 5;
  }
  EngineShutdown();
  _exit(result);
}

// Readers hold the update-lock byte (shared) for one search or move each; a writer that needs
// the update lock meanwhile waits for it, by automatic locking as by NtxLock, instead of being
// refused. The reader in the child reads without a pause while this process changes the index.
TEST_F(SharedTest, WritersWaitForReadersInsteadOfBeingRefused) {
  for (const bool automatic : {true, false}) {
    SCOPED_TRACE(automatic ? "automatic locking" : "NtxLock");
    int32_t h = -1;
    ASSERT_EQ(NtxOpen(&h, path.c_str(), automatic ? kAutoLockMode : kNoCommitMode), 0);
    int stop[2];
    int ready[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t reader = StartLoopingReader(path, stop, ready);
    ASSERT_GT(reader, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    int refused = 0;
    int otherErrors = 0;
    auto count = [&](int32_t rc) {
      if (rc == kErrLockRefused) ++refused;
      if (rc < 0 && rc != kErrLockRefused) ++otherErrors;
      return rc >= 0;
    };
    for (const bool insert : {true, false}) {
      for (uint32_t r = 1; r <= 150; ++r) {
        if (!automatic && !count(NtxLock(h))) continue;
        const std::string key = Numbered(r);
        count(insert ? NtxAddKey(h, key.c_str(), r) : NtxDeleteKey(h, key.c_str(), r));
        if (!automatic) count(NtxUnlock(h));
      }
    }
    close(stop[1]);
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(otherErrors, 0);
    EXPECT_TRUE(WalkForward(h).empty());
    EXPECT_EQ(NtxClose(h), 0);
  }
}

// A child that seeks random entries of the index and walks a few steps from each, without a
// pause, until *stop (memory shared across the fork) is set. Exit status 0 when no read failed.
pid_t StartBusyReader(const std::string& path, const std::atomic<int>* stop, unsigned seed) {
  const pid_t reader = fork();
  if (reader != 0) return reader;
  int result = 100;
  int32_t c = -1;
  if (EngineStartup(255, 15) == 0 && NtxOpen(&c, path.c_str(), kSharedMode) == 0) {
    result = 0;
    std::mt19937 random(seed);
    while (result == 0 && stop->load() == 0) {
      char key[11];
      std::snprintf(key, sizeof key, "M%04u", 1 + static_cast<unsigned>(random() % 3000));
      uint32_t recno = 0;
      int32_t rc = NtxSeek(c, key, &recno, kSeekAtOrAfter);
      for (int step = 0; step < 5 && rc >= 0 && rc != kStatusNoEntry; ++step) {
        rc = NtxNext(c, key, &recno);
      }
      if (rc < 0) result = 3;
    }
    if (NtxClose(c) != 0) result = 5;
  }
  EngineShutdown();
  _exit(result);
}

// Several readers that read without a pause hold the update-lock byte (shared) almost all the
// time between them; a writer still gets its turn after the reads in flight instead of
// waiting for a gap, so every change of an automatic-locking writer is admitted soon, none
// answering -279 (a starved writer waited seconds for single changes, and some answered -279).
TEST_F(SharedTest, AWriterIsNotStarvedByManyReaders) {
  constexpr int kReaders = 6;
  constexpr uint32_t kKeys = 60;
  constexpr uint32_t kKept = 3000;
  int32_t h = -1;
  // Entries that stay, so that a read goes through a few levels of pages, as in a real index.
  ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
  for (uint32_t r = 1; r <= kKept; ++r) {
    char key[11];
    std::snprintf(key, sizeof key, "M%04u", r);
    ASSERT_EQ(NtxAddKey(h, key, 10000 + r), 0);
  }
  ASSERT_EQ(NtxClose(h), 0);
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kAutoLockMode), 0);
  auto* stop = static_cast<std::atomic<int>*>(
      mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(stop, MAP_FAILED);
  new (stop) std::atomic<int>(0);
  std::vector<pid_t> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(StartBusyReader(path, stop, static_cast<unsigned>(i + 1)));
    ASSERT_GT(readers.back(), 0);
  }
  usleep(50 * 1000);  // the readers under way
  int refused = 0;
  int otherErrors = 0;
  std::chrono::steady_clock::duration longest{};
  for (const bool insert : {true, false}) {
    for (uint32_t r = 1; r <= kKeys && refused == 0; ++r) {
      const std::string key = Numbered(r);
      const auto begin = std::chrono::steady_clock::now();
      const int32_t rc = insert ? NtxAddKey(h, key.c_str(), r) : NtxDeleteKey(h, key.c_str(), r);
      longest = std::max(longest, std::chrono::steady_clock::now() - begin);
      if (rc == kErrLockRefused) ++refused;
      if (rc < 0 && rc != kErrLockRefused) ++otherErrors;
    }
  }
  stop->store(1);
  for (pid_t reader : readers) {
    int status = 0;
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  munmap(stop, sizeof(std::atomic<int>));
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(otherErrors, 0);
  EXPECT_LT(longest, std::chrono::milliseconds(500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  EXPECT_EQ(WalkForward(h).size(), kKept);
  EXPECT_EQ(NtxClose(h), 0);
}

// A writer that commits one change after the other takes the update lock again right after it
// released it; a reader that waited reads before the writer's next change instead of meeting
// a free byte by chance. So the reader's operations keep pace with the writer's changes and
// none waits long (a starved reader got one operation in six changes and waited up to 0.8 s
// for one) or answers -279.
TEST_F(SharedTest, AReaderIsNotStarvedByAWriterCommittingChangeAfterChange) {
  constexpr int kReads = 300;
  int stop[2];
  int changes[2];
  ASSERT_EQ(pipe(stop), 0);
  ASSERT_EQ(pipe(changes), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(stop[1]);
    close(changes[0]);
    int result = 100;
    int32_t c = -1;
    long done = 0;
    if (EngineStartup(255, 15) == 0 && NtxOpen(&c, path.c_str(), kAutoLockMode) == 0) {
      result = 0;
      pollfd ended{stop[0], POLLIN, 0};
      for (uint32_t r = 1; result == 0 && poll(&ended, 1, 0) == 0; r = r % 50 + 1) {
        const std::string key = Numbered(r);
        // The deletion answers 203 when the entry was the index's last.
        if (NtxAddKey(c, key.c_str(), r) != 0 || NtxDeleteKey(c, key.c_str(), r) < 0) result = 3;
        done += 2;
        if (done == 2 && write(changes[1], &done, sizeof done) != sizeof done) result = 6;
      }
      if (NtxClose(c) != 0) result = 4;
    }
    if (write(changes[1], &done, sizeof done) != sizeof done) result = 5;
    EngineShutdown();
    _exit(result);
  }
  close(stop[0]);
  close(changes[1]);
  ASSERT_GT(writer, 0);
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kSharedMode), 0);
  long started = 0;
  ASSERT_EQ(read(changes[0], &started, sizeof started), static_cast<ssize_t>(sizeof started));
  int refused = 0;
  int otherErrors = 0;
  std::chrono::steady_clock::duration longest{};
  for (int i = 0; i < kReads; ++i) {
    char key[11] = "N0025";
    uint32_t recno = 0;
    const auto begin = std::chrono::steady_clock::now();
    const int32_t rc = NtxSeek(h, key, &recno, kSeekAtOrAfter);
    longest = std::max(longest, std::chrono::steady_clock::now() - begin);
    if (rc == kErrLockRefused) ++refused;
    if (rc < 0 && rc != kErrLockRefused) ++otherErrors;
  }
  close(stop[1]);
  long done = 0;
  EXPECT_EQ(read(changes[0], &done, sizeof done), static_cast<ssize_t>(sizeof done));
  close(changes[0]);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer exit status " << status;
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(otherErrors, 0);
  EXPECT_LE(done, 3L * kReads + 20) << "changes made while the reader did " << kReads << " reads";
  EXPECT_LT(longest, std::chrono::milliseconds(500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  EXPECT_EQ(NtxClose(h), 0);
}

// Automatic locking waits for another writer's short hold too. NtxLock, whose callers wait in
// their own way, waits only for readers: another writer's hold is answered -279 at once.
TEST_F(SharedTest, AutomaticLockingWaitsForAWriterAndNtxLockDoesNot) {
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kAutoLockMode), 0);
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(held[0]);
    int result = 100;
    int32_t c = -1;
    if (EngineStartup(255, 15) == 0 && NtxOpen(&c, path.c_str(), kSharedMode) == 0 && NtxLock(c) == 0) {
      result = NtxAddKey(c, "A", 1) == 0 ? 0 : 3;
      if (write(held[1], "x", 1) != 1) result = 4;
      usleep(300 * 1000);
      if (NtxUnlock(c) != 0 || NtxClose(c) != 0) result = 5;
    }
    EngineShutdown();
    _exit(result);
  }
  close(held[1]);
  ASSERT_GT(writer, 0);
  char byte = 0;
  ASSERT_EQ(read(held[0], &byte, 1), 1);
  close(held[0]);
  // The child holds the update lock for 300 ms from here. An explicit lock of a second handle
  // is refused well before the automatic lock's bound of two seconds.
  int32_t other = -1;
  ASSERT_EQ(NtxOpen(&other, path.c_str(), kSharedMode), 0);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(NtxLock(other), kErrLockRefused);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(250));
  EXPECT_EQ(NtxClose(other), 0);
  EXPECT_EQ(NtxAddKey(h, "B", 2), 0);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(WalkForward(h).size(), 2u);
  EXPECT_EQ(NtxClose(h), 0);
}

// The handle that holds the update lock reads without the read lock (a second lock of the same
// handle on the byte would be refused).
TEST_F(SharedTest, TheHandleHoldingTheUpdateLockSearchesAndWalks) {
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kSharedMode), 0);
  ASSERT_EQ(NtxLock(h), 0);
  for (uint32_t r = 1; r <= 100; ++r) ASSERT_EQ(NtxAddKey(h, Numbered(r).c_str(), r), 0);
  char key[11] = "N0050";
  uint32_t recno = 0;
  EXPECT_EQ(NtxSeek(h, key, &recno, kSeekEqual), 0);
  EXPECT_EQ(NtxNext(h, key, &recno), 0);
  EXPECT_EQ(recno, 51u);
  EXPECT_EQ(WalkForward(h).size(), 100u);
  EXPECT_EQ(FindIndex(h)->lockState, kLockStateUpdate);
  ASSERT_EQ(NtxUnlock(h), 0);
  EXPECT_EQ(NtxSeek(h, key, &recno, kSeekEqual), 0);
  EXPECT_EQ(NtxClose(h), 0);
}

INSTANTIATE_TEST_SUITE_P(AscendingAndDescendingBothWays, SharedWalkTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

TEST_F(SharedTest, SharedOpensAlwaysWriteThrough) {
  // A shared open without a direct-write bit would keep changed pages in memory, where the other
  // process cannot see them: it writes through as well, without committing.
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kNtxModeShared), 0);
  EXPECT_TRUE(FindIndex(h)->Has(kIndexDirectWrite));
  EXPECT_EQ(FindIndex(h)->commit, 0);
  EXPECT_TRUE(FindIndex(h)->Has(kIndexStale));
  EXPECT_FALSE(FindIndex(h)->Has(kIndexAutoLock));
  ASSERT_EQ(NtxLock(h), 0);
  ASSERT_EQ(NtxAddKey(h, "A", 1), 0);
  ASSERT_EQ(NtxUnlock(h), 0);
  EXPECT_EQ(ChildChange(kSharedMode, [](int32_t c) {
              char k[11];
              uint32_t r = 0;
              return NtxFirst(c, k, &r) == 0 && r == 1 ? 0 : 3;
            }),
            0);
  EXPECT_EQ(NtxClose(h), 0);
  // Automatic locking is dropped for a read-only open.
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kNtxModeAutoLock | kNtxModeReadOnly), 0);
  EXPECT_FALSE(FindIndex(h)->Has(kIndexAutoLock));
  EXPECT_TRUE(FindIndex(h)->Has(kIndexShared));
  EXPECT_EQ(NtxAddKey(h, "B", 2), kErrReadOnly);
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(SharedTest, WithoutTheLockChangesAreRefused) {
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kSharedMode), 0);
  EXPECT_EQ(NtxAddKey(h, "A", 1), kErrMustLock);
  EXPECT_EQ(NtxDeleteKey(h, "A", 1), kErrMustLock);
  ASSERT_EQ(NtxLock(h), 0);
  EXPECT_EQ(NtxAddKey(h, "A", 1), 0);
  // While this process holds the update lock, the other's automatic locking waits for it (two
  // seconds) and is then refused.
  EXPECT_EQ(ChildChange(kAutoLockMode, [](int32_t c) { return NtxAddKey(c, "B", 2) == kErrLockRefused ? 0 : 3; }), 0);
  ASSERT_EQ(NtxUnlock(h), 0);
  EXPECT_EQ(NtxDeleteKey(h, "A", 1), kErrMustLock);
  EXPECT_EQ(ChildChange(kAutoLockMode, [](int32_t c) { return NtxAddKey(c, "B", 2) == 0 ? 0 : 3; }), 0);
  EXPECT_EQ(WalkForward(h).size(), 2u);
  EXPECT_EQ(NtxClose(h), 0);
}

}  // namespace
