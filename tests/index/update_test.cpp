// Insertion and deletion: split, equal keys, unique refusal, borrow, merge, root collapse, page
// reuse (the free-page list itself: free_list_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ntx_test_util.h"

namespace {

std::string Numbered(uint32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "KEY%05u", n);
  return text;
}

// Keys of one page of a file, in slot order, as strings of key size bytes.
std::vector<std::string> PageKeys(const std::vector<uint8_t>& file, uint32_t page, uint32_t keySize) {
  std::vector<std::string> keys;
  const uint32_t count = file[page];
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t slot = Get16(file, page + 2 + 2 * i);
    keys.emplace_back(reinterpret_cast<const char*>(&file[page + slot + 8]), keySize);
  }
  return keys;
}

uint32_t PageChild(const std::vector<uint8_t>& file, uint32_t page, uint32_t position) {
  return Get32(file, page + Get16(file, page + 2 + 2 * position));
}

class UpdateTest : public IndexTest {
 protected:
  // Key size 20: m = 32, h = 16.
  int32_t Ascending33() {
    const int32_t h = CreateOpen("u.ntx", 20);
    for (uint32_t r = 1; r <= 33; ++r) EXPECT_EQ(NtxAddKey(h, Numbered(r).c_str(), r), 0);
    return h;
  }
  std::vector<uint8_t> Flushed(int32_t h) {
    EXPECT_EQ(NtxFlush(h), 0);
    return ReadFileBytes(dir.File("u.ntx"));
  }
};

TEST_F(UpdateTest, ThirtyThreeAscendingKeysSplitWithNewPageOnTheLeft) {
  const int32_t h = Ascending33();
  EXPECT_TRUE(IndexIsSound(h));
  const std::vector<uint8_t> file = Flushed(h);
  ASSERT_EQ(file.size(), 4u * 1024);
  const uint32_t root = Get32(file, 4);
  EXPECT_EQ(root, 3072u);
  ASSERT_EQ(PageKeys(file, root, 20), std::vector<std::string>{Key(Numbered(17), 20)});
  const uint32_t left = PageChild(file, root, 0);
  const uint32_t right = PageChild(file, root, 1);
  EXPECT_EQ(left, 2048u);   // the newly allocated page
  EXPECT_EQ(right, 1024u);  // the old root keeps the upper half
  const std::vector<std::string> leftKeys = PageKeys(file, left, 20);
  const std::vector<std::string> rightKeys = PageKeys(file, right, 20);
  ASSERT_EQ(leftKeys.size(), 16u);
  ASSERT_EQ(rightKeys.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(leftKeys[i], Key(Numbered(i + 1), 20));
    EXPECT_EQ(rightKeys[i], Key(Numbered(i + 18), 20));
  }
  EXPECT_EQ(Get16(file, 2), 2);  // the update counter grew with the flush
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(UpdateTest, EqualKeysKeepInsertionOrder) {
  for (int32_t options : {0, kNtxDescending}) {
    const int32_t h = CreateOpen(options ? "eqd.ntx" : "eq.ntx", 8, options);
    for (uint32_t r : {3u, 1u, 2u}) ASSERT_EQ(NtxAddKey(h, "SAME", r), 0);
    ASSERT_EQ(NtxAddKey(h, "AAA", 9), 0);
    ASSERT_EQ(NtxAddKey(h, "ZZZ", 8), 0);
    std::vector<uint32_t> same;
    for (const Entry& e : WalkForward(h)) {
      if (e.first == Key("SAME", 8)) same.push_back(e.second);
    }
    EXPECT_EQ(same, (std::vector<uint32_t>{3, 1, 2})) << options;
    // Many equal keys over several pages stay in insertion order too.
    for (uint32_t r = 100; r < 400; ++r) ASSERT_EQ(NtxAddKey(h, "SAME", r), 0);
    same.clear();
    for (const Entry& e : WalkForward(h)) {
      if (e.first == Key("SAME", 8)) same.push_back(e.second);
    }
    ASSERT_EQ(same.size(), 303u);
    for (uint32_t i = 3; i < same.size(); ++i) EXPECT_EQ(same[i], 97 + i);
    EXPECT_TRUE(IndexIsSound(h));
    EXPECT_EQ(NtxClose(h), 0);
  }
}

TEST_F(UpdateTest, UniqueIndexRefusesSecondEntry) {
  const int32_t h = CreateOpen("uq.ntx", 6, kNtxUnique);
  ASSERT_EQ(NtxAddKey(h, "ABC", 5), 0);
  ASSERT_EQ(NtxAddKey(h, "ABD", 6), 0);
  EXPECT_EQ(NtxAddKey(h, "ABC", 7), kStatusUniqueRefused);
  EXPECT_EQ(NtxAddKey(h, "ABC   ", 8), kStatusUniqueRefused);
  const std::vector<Entry> all = WalkForward(h);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], Entry(Key("ABC", 6), 5));
  // Removing a record's key does not remove another record's entry with the same key.
  EXPECT_EQ(NtxDeleteKey(h, "ABC", 7), kStatusNotFound);
  EXPECT_EQ(WalkForward(h).size(), 2u);
  EXPECT_EQ(NtxDeleteKey(h, "ABC", 5), 0);
  EXPECT_EQ(NtxAddKey(h, "ABC", 7), 0);
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(UpdateTest, BorrowFromFullSibling) {
  const int32_t h = Ascending33();
  for (uint32_t r = 34; r <= 49; ++r) ASSERT_EQ(NtxAddKey(h, Numbered(r).c_str(), r), 0);  // right page full
  for (uint32_t r = 1; r <= 16; ++r) ASSERT_EQ(NtxDeleteKey(h, Numbered(r).c_str(), r), 0);
  EXPECT_TRUE(IndexIsSound(h));
  const std::vector<uint8_t> file = Flushed(h);
  const uint32_t root = Get32(file, 4);
  EXPECT_EQ(PageKeys(file, root, 20), std::vector<std::string>{Key(Numbered(18), 20)});
  EXPECT_EQ(PageKeys(file, PageChild(file, root, 0), 20), std::vector<std::string>{Key(Numbered(17), 20)});
  EXPECT_EQ(PageKeys(file, PageChild(file, root, 1), 20).size(), 31u);
  EXPECT_EQ(Get32(file, 8), 0u);  // nothing freed
  EXPECT_EQ(WalkForward(h).size(), 33u);
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(UpdateTest, BorrowFromLeftSibling) {
  const int32_t h = Ascending33();
  // Fill the left page (keys before 17), then empty the right one.
  for (uint32_t r = 1; r <= 16; ++r) ASSERT_EQ(NtxAddKey(h, (Numbered(r) + "B").c_str(), 100 + r), 0);
  for (uint32_t r = 18; r <= 33; ++r) ASSERT_EQ(NtxDeleteKey(h, Numbered(r).c_str(), r), r == 33 ? kStatusNoEntry : 0);
  EXPECT_TRUE(IndexIsSound(h));
  const std::vector<uint8_t> file = Flushed(h);
  const uint32_t root = Get32(file, 4);
  EXPECT_EQ(PageKeys(file, PageChild(file, root, 1), 20), std::vector<std::string>{Key(Numbered(17), 20)});
  EXPECT_EQ(PageKeys(file, root, 20), std::vector<std::string>{Key(Numbered(16) + "B", 20)});
  EXPECT_EQ(PageKeys(file, PageChild(file, root, 0), 20).size(), 31u);
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(UpdateTest, MergeCollapsesRootAndFreedPagesAreReused) {
  const int32_t h = Ascending33();
  for (uint32_t r = 1; r <= 16; ++r) ASSERT_EQ(NtxDeleteKey(h, Numbered(r).c_str(), r), 0);
  EXPECT_TRUE(IndexIsSound(h));
  std::vector<uint8_t> file = Flushed(h);
  // The right page went into the left one; the emptied root gave way to it.
  EXPECT_EQ(Get32(file, 4), 2048u);
  EXPECT_EQ(PageKeys(file, 2048, 20).size(), 17u);
  EXPECT_EQ(Get32(file, 8), 3072u);       // freed last: the old root
  EXPECT_EQ(Get32(file, 3072), 1024u);    // then the merged right page
  EXPECT_EQ(Get32(file, 1024), 0u);
  NtxCheckReport report;
  EXPECT_TRUE(IndexIsSound(h, &report));
  EXPECT_EQ(report.freePages, 2u);
  EXPECT_EQ(report.treePages, 1u);
  // The next split takes the freed pages (new left page, then new root) instead of growing the
  // file.
  for (uint32_t r = 100; r < 116; ++r) ASSERT_EQ(NtxAddKey(h, Numbered(r).c_str(), r), 0);
  file = Flushed(h);
  EXPECT_EQ(file.size(), 4u * 1024);
  EXPECT_EQ(Get32(file, 8), 0u);
  EXPECT_EQ(Get32(file, 4), 1024u);
  EXPECT_EQ(PageChild(file, 1024, 0), 3072u);
  EXPECT_EQ(PageChild(file, 1024, 1), 2048u);
  EXPECT_TRUE(IndexIsSound(h));
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(UpdateTest, DeletingFromTheLastChildCollapsesTheRoot) {
  const int32_t h = Ascending33();
  for (uint32_t r = 33; r >= 18; --r) ASSERT_EQ(NtxDeleteKey(h, Numbered(r).c_str(), r), kStatusNoEntry);
  const std::vector<uint8_t> file = Flushed(h);
  EXPECT_EQ(Get32(file, 4), 2048u);  // the remaining child is the root
  EXPECT_EQ(PageKeys(file, 2048, 20).size(), 17u);
  NtxCheckReport report;
  EXPECT_TRUE(IndexIsSound(h, &report));
  EXPECT_EQ(report.freePages, 2u);
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(UpdateTest, DeleteStatuses) {
  const int32_t h = CreateOpen("d.ntx", 10);
  EXPECT_EQ(NtxDeleteKey(h, "A", 1), kStatusEmpty);
  ASSERT_EQ(NtxAddKey(h, "A", 1), 0);
  ASSERT_EQ(NtxAddKey(h, "B", 2), 0);
  EXPECT_EQ(NtxDeleteKey(h, "A", 2), kStatusNotFound);
  EXPECT_EQ(NtxDeleteKey(h, "C", 1), kStatusNotFound);
  EXPECT_EQ(NtxDeleteKey(h, "A", 1), 0);
  EXPECT_EQ(NtxDeleteKey(h, "B", 2), kStatusNoEntry);  // nothing follows the deleted entry
  EXPECT_EQ(NtxDeleteKey(h, "B", 2), kStatusEmpty);
  EXPECT_TRUE(IndexIsSound(h));
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(UpdateTest, ChangesAreKeptAcrossCloseInBothWriteModes) {
  for (uint32_t mode : {0u, static_cast<uint32_t>(kNtxModeDirect), static_cast<uint32_t>(kNtxModeCommit)}) {
    SCOPED_TRACE(mode);
    const std::string name = "m" + std::to_string(mode) + ".ntx";
    char expression[] = "K";
    ASSERT_EQ(NtxCreate(dir.File(name).c_str(), 'C', expression, 10, 0), 0);
    int32_t h = -1;
    ASSERT_EQ(NtxOpen(&h, dir.File(name).c_str(), mode), 0);
    // Committed writes are slow on real disks: enough keys for a few levels of splits only.
    for (uint32_t r = 1; r <= 150; ++r) ASSERT_EQ(NtxAddKey(h, Numbered((r * 7919) % 1000).c_str(), r), 0);
    for (uint32_t r = 1; r <= 150; r += 3) ASSERT_GE(NtxDeleteKey(h, Numbered((r * 7919) % 1000).c_str(), r), 0);
    ASSERT_EQ(NtxClose(h), 0);
    ASSERT_EQ(NtxOpen(&h, dir.File(name).c_str(), 0), 0);
    EXPECT_TRUE(IndexIsSound(h));
    EXPECT_EQ(WalkForward(h).size(), 150u - 50u);
    EXPECT_EQ(NtxClose(h), 0);
  }
}

}  // namespace
