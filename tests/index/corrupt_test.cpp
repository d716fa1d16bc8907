// Damaged indexes give engine errors: never a crash, a hang or a read outside a page.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ntx_test_util.h"

namespace {

// Offsets inside the file of one tree: key size 100 (m = 8), several levels.
struct Tree {
  std::vector<uint8_t> file;
  // The file header holds the root's file offset in its bytes 4 to 7.
  uint32_t Root() const { return Get32(file, 4); }
  // A page starts with its item count, followed at byte 2 by a table of two-byte slots, each
  // giving an item's offset from the page start. Slot 5 is thus at page + 12. An item begins with
  // the four-byte file offset of its child page.
  uint32_t ItemAt(uint32_t page, uint32_t position) const { return page + Get16(file, page + 2 + 2 * position); }
  uint32_t Child(uint32_t page, uint32_t position) const { return Get32(file, ItemAt(page, position)); }
  // Follows slot 0 down until a child of 0 marks a leaf. It has no guard against cycles, so a
  // damage function must call it before it changes any links.
  uint32_t LeftmostLeaf() const {
    uint32_t p = Root();
    while (Child(p, 0) != 0) p = Child(p, 0);
    return p;
  }
  void SetChild(uint32_t page, uint32_t position, uint32_t child) { Put32(file, ItemAt(page, position), child); }
};

struct CorruptCase {
  const char* what;
  // Changes a private copy of the file bytes, which is then written over the index before it is
  // opened.
  std::function<void(Tree&)> damage;
  int32_t firstResult;  // NtxFirst's answer
};

class CorruptTest : public IndexTest {
 protected:
  std::string BuildTree() {
    const std::string path = dir.File("tree.ntx");
    char expression[] = "K";
    EXPECT_EQ(NtxCreate(path.c_str(), 'C', expression, 100, 0), 0);
    int32_t h = -1;
    EXPECT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
    // Multiplying by 7 scatters the insertions, and since 7 and 1000 share no factor the 300 keys
    // all differ; record 143 gets KEY1. At 8 keys a page, a root and its nine children hold at
    // most 80 keys, so there is a third level and the root's children are internal pages.
    for (uint32_t r = 1; r <= 300; ++r) EXPECT_EQ(NtxAddKey(h, ("KEY" + std::to_string(r * 7 % 1000)).c_str(), r), 0);
    NtxCheckReport report;
    EXPECT_TRUE(IndexIsSound(h, &report));
    EXPECT_GE(report.depth, 2);
    EXPECT_EQ(NtxClose(h), 0);
    return path;
  }

  // Every operation on the damaged index answers (errors allowed), none runs away.
  void Exercise(int32_t h) {
    // The key size of 100 plus a terminator.
    std::vector<char> key(101, 0);
    uint32_t recno = 0;
    int32_t rc = NtxFirst(h, key.data(), &recno);
    // The cap lies well above the 300 entries, so a walk that goes round in a cycle still ends.
    for (int i = 0; rc >= 0 && rc != kStatusNoEntry && i < 1000; ++i) rc = NtxNext(h, key.data(), &recno);
    rc = NtxLast(h, key.data(), &recno);
    for (int i = 0; rc >= 0 && rc != kStatusNoEntry && i < 1000; ++i) rc = NtxPrevious(h, key.data(), &recno);
    for (int32_t mode : {1, 2, 11, 12, 13, 14, 15}) {
      for (const char* text : {"KEY1", "KEY500", "KEY999", "A", "Z"}) {
        std::strcpy(key.data(), text);
        // The seek gets key and record number by pointer, so both are set afresh before each call.
        recno = 7;
        (void)NtxSeek(h, key.data(), &recno, mode);
      }
    }
    // New records start at 1001, clear of the 300 in the tree, while the deletions rebuild the
    // keys that BuildTree gave records 1 to 40.
    for (uint32_t r = 1; r <= 40; ++r) {
      (void)NtxAddKey(h, ("NEW" + std::to_string(r)).c_str(), 1000 + r);
      (void)NtxDeleteKey(h, ("KEY" + std::to_string(r * 7 % 1000)).c_str(), r);
    }
    NtxCheckReport report;
    (void)NtxCheck(h, &report);
  }
};

TEST_F(CorruptTest, DamagedPagesGiveEngineErrors) {
  const std::string path = BuildTree();
  const std::vector<uint8_t> sound = ReadFileBytes(path);
  // A link that is no page address in the file gives kErrReposition; a page whose contents make no
  // sense, or a 0 link where a child is needed, gives kErrCorrupted. The damage lies on the
  // leftmost path, which NtxFirst descends. Leaf slot 5 and root slot 8 are not the slots it
  // follows, so those cases show that the slot table is checked beyond the slot in use.
  const CorruptCase cases[] = {
      {"child outside the file",
       [](Tree& t) { t.SetChild(t.Root(), 0, static_cast<uint32_t>(t.file.size()) + 4096); }, kErrReposition},
      {"child not on a page boundary", [](Tree& t) { t.SetChild(t.Root(), 0, t.Child(t.Root(), 0) + 100); },
       kErrReposition},
      {"child 0 in an internal link", [](Tree& t) { t.SetChild(t.Root(), 0, 0); }, kErrCorrupted},
      {"item count above the maximum", [](Tree& t) { t.file[t.LeftmostLeaf()] = 9; }, kErrCorrupted},
      {"item count 255", [](Tree& t) { t.file[t.Child(t.Root(), 0)] = 255; }, kErrCorrupted},
      {"slot outside the page", [](Tree& t) { Put16(t.file, t.LeftmostLeaf() + 2, 1000); }, kErrCorrupted},
      {"slot inside the slot table", [](Tree& t) { Put16(t.file, t.LeftmostLeaf() + 2 + 2 * 5, 2); }, kErrCorrupted},
      {"slot beyond 64K", [](Tree& t) { Put16(t.file, t.Root() + 2 + 2 * 8, 0xFFF0); }, kErrCorrupted},
      {"cycle back to the root", [](Tree& t) { t.SetChild(t.Child(t.Root(), 0), 0, t.Root()); }, kErrCorrupted},
      {"page that is its own child",
       [](Tree& t) {
         const uint32_t p = t.Child(t.Root(), 0);
         t.SetChild(p, 0, p);
       },
       kErrCorrupted},
      {"empty page below the root", [](Tree& t) { t.file[t.LeftmostLeaf()] = 0; }, kErrCorrupted},
      {"empty internal page", [](Tree& t) { t.file[t.Child(t.Root(), 0)] = 0; }, kErrCorrupted},
  };
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy of the sound bytes, so damage does not add up.
    Tree tree{sound};
    c.damage(tree);
    WriteFileBytes(path, tree.file);
    int32_t h = -1;
    // Opening succeeds even on a damaged tree; the error appears when an operation reaches the bad
    // page.
    ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
    char key[101];
    uint32_t recno = 0;
    EXPECT_EQ(NtxFirst(h, key, &recno), c.firstResult);
    NtxCheckReport report;
    EXPECT_EQ(NtxCheck(h, &report), kErrCorrupted);
    EXPECT_FALSE(report.problems.empty());
    Exercise(h);
    (void)NtxClose(h);
  }
  // The results of closing are ignored above, but each handle must still have been given back.
  EXPECT_EQ(Engine().handlesInUse, 0);
}

TEST_F(CorruptTest, DamagedRootAndSharedReRead) {
  const std::string path = BuildTree();
  std::vector<uint8_t> file = ReadFileBytes(path);
  // A root whose slot table is garbage.
  Tree tree{file};
  // Sets the nine slots to 0, 7, 14 and so on up to 56: the first ones point into the slot table
  // itself, and the rest lie far too close together for 100-byte keys.
  for (uint32_t i = 0; i <= 8; ++i) Put16(tree.file, tree.Root() + 2 + 2 * i, static_cast<uint16_t>(7 * i));
  WriteFileBytes(path, tree.file);
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
  char key[101] = "KEY1";
  uint32_t recno = 0;
  EXPECT_EQ(NtxSeek(h, key, &recno, kSeekEqual), kErrCorrupted);
  EXPECT_EQ(NtxAddKey(h, "X", 1), kErrCorrupted);
  Exercise(h);
  ASSERT_EQ(NtxClose(h), 0);
  // A shared index re-reads a root that another writer damaged after the open.
  WriteFileBytes(path, file);
  ASSERT_EQ(NtxOpen(&h, path.c_str(), kNtxModeShared | kNtxModeDirect), 0);
  ASSERT_EQ(NtxFirst(h, key, &recno), 0);
  // 1536 is one and a half pages of 1024 bytes. The index stays open while the file is rewritten,
  // so the error shows that NtxFirst read the root offset again.
  Put32(file, 4, 1536);  // root off a page boundary
  WriteFileBytes(path, file);
  EXPECT_EQ(NtxFirst(h, key, &recno), kErrReposition);
  // This value is a multiple of 1024, so it passes as a page boundary and fails only for lying
  // past the end of the file.
  Put32(file, 4, 0x7FFFFC00);  // root beyond the file
  WriteFileBytes(path, file);
  EXPECT_EQ(NtxLast(h, key, &recno), kErrReposition);
  Exercise(h);
  EXPECT_EQ(NtxClose(h), 0);
}

}  // namespace
