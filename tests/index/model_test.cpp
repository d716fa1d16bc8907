// Random insertions and deletions applied to an index and to an in-memory model side by side.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ntx_test_util.h"

namespace {

// Each case fixes a key layout, an open mode and a seed, and the test body drives the NTX calls
// and an ordered multimap with the same draws. Every operation's status is predicted from the
// multimap before it is changed. Full walks and the structural check run at intervals, seeks of
// live entries between them. At the end the index is closed, reopened and walked both ways.
struct ModelCase {
  int32_t keySize;
  int32_t options;
  uint32_t mode;     // open mode
  int32_t buffers;   // 0: the default
  uint32_t seed;
  int operations;
};

std::string Describe(const ModelCase& c) {
  return "key size " + std::to_string(c.keySize) + (c.options & kNtxUnique ? " unique" : "") +
         (c.options & kNtxDescending ? " descending" : "") + " mode " + std::to_string(c.mode) +
         " buffers " + std::to_string(c.buffers) + " seed " + std::to_string(c.seed);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ModelCase; otherwise a failing parameter is printed as raw bytes.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << Describe(c); }

class ModelTest : public IndexTest, public ::testing::WithParamInterface<ModelCase> {};

using Model = std::multimap<std::string, uint32_t, std::function<bool(const std::string&, const std::string&)>>;

std::vector<Entry> ModelEntries(const Model& model) {
  // A multimap keeps equal keys in insertion order, so the walk must return duplicates in that
  // order too.
  return std::vector<Entry>(model.begin(), model.end());
}

TEST_P(ModelTest, MatchesModel) {
  const ModelCase c = GetParam();
  SCOPED_TRACE(Describe(c));
  char expression[] = "K";
  const std::string path = dir.File("model.ntx");
  ASSERT_EQ(NtxCreate(path.c_str(), 'C' | c.options, expression, c.keySize, 0), 0);
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), c.mode), 0);
  if (c.buffers) {
    int32_t count = c.buffers;
    ASSERT_EQ(NtxSetBuffers(h, &count, 0), 0);
  }
  const bool descending = (c.options & kNtxDescending) != 0;
  const bool unique = (c.options & kNtxUnique) != 0;
  // Only the key order is reversed for a descending index; equal keys stay in insertion order
  // either way.
  Model model([descending](const std::string& a, const std::string& b) { return descending ? a > b : a < b; });
  std::vector<Entry> live;  // the model's entries, for picking one at random
  // The fixed seed makes a failure repeatable; an added or removed draw changes everything after
  // it.
  std::mt19937 random(c.seed);
  // Few letters give many equal keys; unique indexes need more distinct keys to grow.
  const std::string alphabet = c.keySize == 1 ? "ABCDEFGHIJ" : (unique ? "ABCDEFGHIJKLMNOP" : "ABCD");
  auto randomKey = [&] {
    const int maxLength = std::min(c.keySize, 5);
    // Key size 4 gives lengths 1 to 4, key size 100 gives 1 to 5. With four letters that is at
    // most 4+16+64+256+1024 = 1364 distinct keys.
    const int length = 1 + static_cast<int>(random() % static_cast<uint32_t>(maxLength));
    std::string k;
    for (int i = 0; i < length; ++i) k.push_back(alphabet[random() % alphabet.size()]);
    return Key(k, c.keySize);
  };
  uint32_t nextRecno = 1;
  int32_t deepest = 0;
  uint32_t mostKeys = 0;
  uint32_t mostFree = 0;
  // Maxima are kept because the tree shrinks again before the run ends.
  auto checkAll = [&](int op) {
    NtxCheckReport report;
    ASSERT_TRUE(IndexIsSound(h, &report)) << "after operation " << op;
    deepest = std::max(deepest, report.depth);
    mostKeys = std::max(mostKeys, report.keys);
    mostFree = std::max(mostFree, report.freePages);
    ASSERT_EQ(WalkForward(h), ModelEntries(model)) << "after operation " << op;
  };
  for (int op = 1; op <= c.operations; ++op) {
    // Grow during the first half, shrink during the second (down to merges and root collapse).
    const bool growing = op <= c.operations / 2;
    // An empty list forces an insertion, so the branches below always have an entry to pick.
    // Without refusals, 100 operations add about 65 - 31.5 entries while growing and 30 - 63 while
    // shrinking.
    const bool insert = live.empty() || (random() % 100) < (growing ? 65u : 30u);
    if (insert) {
      const std::string key = randomKey();
      // The number is used up even if the insertion is refused, so no two entries share one.
      const uint32_t recno = nextRecno++;
      const bool present = model.find(key) != model.end();
      const int32_t rc = NtxAddKey(h, key.c_str(), recno);
      if (unique && present) {
        ASSERT_EQ(rc, kStatusUniqueRefused) << op;
      } else {
        ASSERT_EQ(rc, 0) << op;
        model.emplace(key, recno);
        live.emplace_back(key, recno);
      }
    } else if (random() % 10 == 0) {
      // An entry that is not there.
      const int32_t rc = NtxDeleteKey(h, randomKey().c_str(), nextRecno + 1000);
      ASSERT_EQ(rc, model.empty() ? kStatusEmpty : kStatusNotFound) << op;
    } else {
      const size_t pick = random() % live.size();
      const Entry victim = live[pick];
      // Order in this list is irrelevant, so the last element fills the gap; the victim was copied
      // first.
      live[pick] = live.back();
      live.pop_back();
      auto range = model.equal_range(victim.first);
      auto it = range.first;
      while (it != range.second && it->second != victim.second) ++it;
      ASSERT_NE(it, range.second);
      // Taken before the erase invalidates the iterator. Deleting the entry that sorts last is
      // expected to answer kStatusNoEntry, though the entry is gone.
      const bool last = std::next(it) == model.end();
      model.erase(it);
      ASSERT_EQ(NtxDeleteKey(h, victim.first.c_str(), victim.second), last ? kStatusNoEntry : 0) << op;
    }
    if (op % 400 == 0) checkAll(op);
    if (op % 97 == 0 && !live.empty()) {
      const Entry probe = live[random() % live.size()];
      std::vector<char> key(static_cast<size_t>(c.keySize) + 1, 0);
      std::memcpy(key.data(), probe.first.data(), probe.first.size());
      uint32_t recno = probe.second;
      ASSERT_EQ(NtxSeek(h, key.data(), &recno, kSeekEntry), 0) << op;
      ASSERT_EQ(recno, probe.second);
      // The seek writes to the key buffer, so it is filled again.
      std::memcpy(key.data(), probe.first.data(), probe.first.size());
      ASSERT_EQ(NtxSeek(h, key.data(), &recno, kSeekEqual), 0) << op;
      ASSERT_EQ(recno, model.find(probe.first)->second);
    }
  }
  // Needed when the count is no multiple of 400: with 3000 operations the loop last checks at
  // 2800.
  checkAll(c.operations);
  // The run reached trees of some depth and reused freed pages.
  EXPECT_GE(deepest, c.keySize >= 37 || c.operations > 10000 ? 2 : 1);
  EXPECT_GT(mostKeys, 100u);
  EXPECT_GT(mostFree, 0u);
  // What was written survives closing and opening again.
  ASSERT_EQ(NtxClose(h), 0);
  ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
  // The extra one only marks this check in failure messages.
  checkAll(c.operations + 1);
  std::vector<Entry> backward = WalkBackward(h);
  std::reverse(backward.begin(), backward.end());
  ASSERT_EQ(backward, ModelEntries(model));
  ASSERT_EQ(NtxClose(h), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Random, ModelTest,
    ::testing::Values(ModelCase{10, 0, 0, 0, 1, 16000}, ModelCase{10, kNtxDescending, 0, 3, 2, 6000},
                      ModelCase{4, kNtxUnique, 0, 0, 3, 3000}, ModelCase{1, 0, 0, 3, 4, 4000},
                      ModelCase{100, 0, kNtxModeDirect, 0, 5, 6000},
                      ModelCase{100, kNtxDescending | kNtxUnique, 0, 3, 6, 4000},
                      ModelCase{37, 0, 0, 3, 7, 6000}, ModelCase{20, kNtxUnique | kNtxDescending, kNtxModeDirect, 0, 8, 3000}));

}  // namespace
