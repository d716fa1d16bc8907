// Two real processes on one shared index: the update lock, stale re-reads, re-positioning after
// another process changed the index.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ntx_test_util.h"

namespace {

constexpr uint32_t kSharedMode = kNtxModeShared | kNtxModeCommit;  // shared, direct write
constexpr uint32_t kAutoLockMode = kNtxModeAutoLock;

// Runs `body` in a forked child that starts its own engine and opens its own handles; answers
// the child's exit status (the body's answer, 0 for success).
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int result = 100;
    if (EngineStartup(255, 15) == 0) result = body();
    EngineShutdown();
    _exit(result);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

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
  // While this process holds the update lock, the other's automatic locking is refused.
  EXPECT_EQ(ChildChange(kAutoLockMode, [](int32_t c) { return NtxAddKey(c, "B", 2) == kErrLockRefused ? 0 : 3; }), 0);
  ASSERT_EQ(NtxUnlock(h), 0);
  EXPECT_EQ(NtxDeleteKey(h, "A", 1), kErrMustLock);
  EXPECT_EQ(ChildChange(kAutoLockMode, [](int32_t c) { return NtxAddKey(c, "B", 2) == 0 ? 0 : 3; }), 0);
  EXPECT_EQ(WalkForward(h).size(), 2u);
  EXPECT_EQ(NtxClose(h), 0);
}

}  // namespace
