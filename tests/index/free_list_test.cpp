// The free-page list: both layouts, the dual form of released pages, where released pages are
// placed, how a list is read when its layouts differ, churn, and the item count of a reused page.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ntx_test_util.h"

namespace {

// The two readers of a free page's link: this engine's and the format description's (the first
// 4 bytes), and the other writers' (the child field of the item slot entry 0 locates).
uint32_t FirstBytesLink(const std::vector<uint8_t>& page) { return Get32(page, 0); }
uint32_t SlotZeroLink(const std::vector<uint8_t>& page) { return Get32(page, Get16(page, 2)); }

// Crafted free-page lists on an index of key size 10 (m = 50; slot entry 0 of a fresh page is
// 2 + 2 * 51 = 104).
class FreeListTest : public IndexTest {
 protected:
  static constexpr uint32_t kSlot0 = 104;

  // A created index grown to `pages` pages (header included); page bytes from the callback.
  std::string Crafted(uint32_t pages, uint32_t freeHead, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& contents) {
    char expression[] = "K";
    const std::string path = dir.File("f.ntx");
    EXPECT_EQ(NtxCreate(path.c_str(), 'C', expression, 10, 0), 0);
    std::vector<uint8_t> head = ReadFileBytes(path);
    Put32(head, 8, freeHead);
    WriteFileBytes(path, head);
    std::filesystem::resize_file(path, uintmax_t{pages} * 1024);  // sparse: large files stay cheap
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [page, bytes] : contents) {
      out.seekp(page);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
  }
  // A free page as this engine writes it: the link in the first 4 bytes.
  static std::vector<uint8_t> OwnFree(uint32_t link) {
    std::vector<uint8_t> page(1024, 0);
    Put32(page, 0, link);
    return page;
  }
  // A free page as the other writers keep it: count 0, a fresh slot table, the link in the
  // child field of the item slot entry 0 locates.
  static std::vector<uint8_t> OtherFree(uint32_t link) {
    std::vector<uint8_t> page(1024, 0);
    for (uint32_t i = 0; i <= 50; ++i) Put16(page, 2 + 2 * i, static_cast<uint16_t>(kSlot0 + i * 18));
    Put32(page, kSlot0, link);
    return page;
  }
  // File offsets in kilobytes: page n lies at K(n).
  static constexpr uint32_t K(uint32_t kilobytes) { return kilobytes * 1024; }
  // One page of a (possibly large, sparse) file.
  static std::vector<uint8_t> PageAt(const std::string& path, uint32_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<uint8_t> page(1024, 0);
    in.read(reinterpret_cast<char*>(page.data()), 1024);
    return page;
  }
  std::vector<uint32_t> Allocate(int32_t h, int n) {
    std::vector<uint32_t> pages;
    for (int i = 0; i < n; ++i) {
      uint32_t p = 0;
      EXPECT_EQ(PageAllocate(*FindIndex(h), &p), 0);
      pages.push_back(p);
    }
    return pages;
  }
};

TEST_F(FreeListTest, MixedChainIsFollowedInBothLayouts) {
  const std::string path = Crafted(8, 5 * 1024,
                                   {{5 * 1024, OtherFree(3 * 1024)}, {3 * 1024, OwnFree(6 * 1024)}, {6 * 1024, OtherFree(0)}});
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
  EXPECT_EQ(Allocate(h, 4), (std::vector<uint32_t>{5 * 1024, 3 * 1024, 6 * 1024, 8 * 1024}));
  EXPECT_EQ(FindIndex(h)->freeList, 0u);
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(FreeListTest, ListsThatDoNotResolveAreNotReused) {
  struct Case {
    const char* what;
    uint32_t pages;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> contents;
  };
  const Case cases[] = {
      {"link outside the file", 8, {{5 * 1024, OwnFree(40 * 1024)}}},
      {"link off a page boundary", 8, {{5 * 1024, OwnFree(3 * 1024 + 10)}}},
      {"cycle", 8, {{5 * 1024, OwnFree(3 * 1024)}, {3 * 1024, OtherFree(5 * 1024)}}},
      {"self link", 8, {{5 * 1024, OwnFree(5 * 1024)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Crafted(c.pages, 5 * 1024, c.contents);
    int32_t h = -1;
    ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
    EXPECT_EQ(Allocate(h, 2), (std::vector<uint32_t>{c.pages * 1024, c.pages * 1024 + 1024}));
    EXPECT_EQ(FindIndex(h)->freeList, 5u * 1024);  // left as it was
    NtxCheckReport report;
    EXPECT_EQ(NtxCheck(h, &report), kErrCorrupted);
    ASSERT_EQ(NtxClose(h), 0);
  }
}

TEST_F(FreeListTest, ReleasedPagesReadTheSameInBothLayouts) {
  // 300 pages: a head at page 300 has 4 in its upper half (300 * 1024 = 0x4B000).
  const std::string path = Crafted(302, 0, {});
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
  NtxIndex& index = *FindIndex(h);
  ASSERT_EQ(PageRelease(index, 300 * 1024), 0);
  ASSERT_EQ(PageRelease(index, 10 * 1024), 0);
  ASSERT_EQ(NtxFlush(h), 0);
  const std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(Get32(file, 8), 10u * 1024);
  const size_t page = 10 * 1024;
  EXPECT_EQ(Get32(file, page), 300u * 1024);                      // this engine's reading
  EXPECT_EQ(Get16(file, page + 2), 4);                            // slot entry 0 for the others ...
  EXPECT_EQ(Get32(file, page + Get16(file, page + 2)), 300u * 1024);  // ... locates the same link
  EXPECT_EQ(Get32(file, 300 * 1024), 0u);
  NtxCheckReport report;
  EXPECT_TRUE(IndexIsSound(h, &report));
  EXPECT_EQ(report.freePages, 2u);
  EXPECT_EQ(Allocate(h, 3), (std::vector<uint32_t>{10 * 1024, 300 * 1024, 302 * 1024}));
  EXPECT_EQ(NtxClose(h), 0);
}

TEST_F(FreeListTest, DualFormReadsTheSameForBothReaders) {
  struct Case {
    uint32_t link;
    bool fits;
  };
  const Case cases[] = {
      {0, true},          {K(1), true},           {K(63), true},   // upper half 0: the first 4 bytes
      {K(64), false},     {K(128), false},        {K(191), false},  // 1, 2: overlap the link itself
      {K(192), true},     {K(255), true},                           // 3: bytes 3..6
      {K(256), true},     {1020u * 65536 + K(63), true},            // 4 .. 1020: a second copy
      {1021u * 65536, false}, {0xFFFFFC00u, false},                 // past the page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(FreeLinkFitsBothLayouts(c.link), c.fits);
    if (!c.fits) continue;
    std::vector<uint8_t> page(1024, 0xAB);  // what the page held before
    WriteFreeLink(page.data(), c.link);
    EXPECT_EQ(FirstBytesLink(page), c.link);
    EXPECT_EQ(SlotZeroLink(page), c.link);
  }
}

// Where released pages go, read back by a second process with its own handle.
TEST_F(FreeListTest, ReleasedPagesArePlacedWhereBothLayoutsCanNameThem) {
  struct Case {
    const char* what;
    uint32_t pages;
    uint32_t head;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> contents;
    std::vector<uint32_t> otherLayoutPages;  // crafted pages the release does not rewrite
    std::vector<uint32_t> released;
    std::vector<uint32_t> chain;             // the list on disk afterwards
    std::vector<uint32_t> keptAside;         // released pages no link can name
  };
  const uint32_t farHead = 1021u * 65536;  // upper half 1021: past the page
  const Case cases[] = {
      {"the head fits: the page goes to the head", 8, K(3), {{K(3), OwnFree(0)}}, {}, {K(5)}, {K(5), K(3)}, {}},
      {"the head does not fit: after the head", 72, K(70), {{K(70), OwnFree(0)}}, {}, {K(5)}, {K(70), K(5)}, {}},
      {"after the first page whose link fits", 132, K(70),
       {{K(70), OtherFree(K(130))}, {K(130), OtherFree(K(6))}, {K(6), OtherFree(0)}}, {K(70), K(6)},
       {K(5)}, {K(70), K(130), K(5), K(6)}, {}},
      {"a page no link can name is kept aside, later releases are placed", 102, K(70),
       {{K(70), OwnFree(0)}}, {}, {K(100), K(5)}, {K(70), K(5)}, {K(100)}},
      {"pages from 192 KB up to 256 KB can be named", 202, K(70), {{K(70), OwnFree(0)}}, {}, {K(200)},
       {K(70), K(200)}, {}},
      {"a head past what a page can name", farHead / 1024 + 2, farHead, {{farHead, OwnFree(0)}}, {}, {K(5)},
       {farHead, K(5)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Crafted(c.pages, c.head, c.contents);
    int32_t h = -1;
    ASSERT_EQ(NtxOpen(&h, path.c_str(), kNtxModeShared | kNtxModeCommit), 0);
    ASSERT_EQ(NtxLock(h), 0);
    for (uint32_t page : c.released) ASSERT_EQ(PageRelease(*FindIndex(h), page), 0);
    ASSERT_EQ(NtxUnlock(h), 0);

    // On disk: the header names the first page, each page names the next for both readers.
    EXPECT_EQ(Get32(ReadFileBytes(path, 12), 8), c.chain.front());
    for (size_t i = 0; i < c.chain.size(); ++i) {
      const uint32_t next = i + 1 < c.chain.size() ? c.chain[i + 1] : 0;
      const std::vector<uint8_t> page = PageAt(path, c.chain[i]);
      EXPECT_EQ(SlotZeroLink(page), next) << c.chain[i];
      const bool other = std::find(c.otherLayoutPages.begin(), c.otherLayoutPages.end(), c.chain[i]) != c.otherLayoutPages.end();
      if (!other) {
        EXPECT_EQ(FirstBytesLink(page), next) << c.chain[i];
      }
    }
    for (uint32_t page : c.keptAside) EXPECT_EQ(PageAt(path, page), std::vector<uint8_t>(1024, 0)) << "written";
    NtxCheckReport report;
    EXPECT_TRUE(IndexIsSound(h, &report));
    EXPECT_EQ(report.freePages, c.chain.size());
    EXPECT_EQ(report.unusedPages, c.pages - 2 - c.chain.size());  // header and root aside

    // A second process reads the same list: its allocations follow the chain, then the file grows.
    const int child = InChild([&] {
      int32_t other = -1;
      if (NtxOpen(&other, path.c_str(), kNtxModeShared | kNtxModeCommit) != 0 || NtxLock(other) != 0) return 2;
      std::vector<uint32_t> expected = c.chain;
      expected.push_back(c.pages * 1024);
      const bool same = Allocate(other, static_cast<int>(expected.size())) == expected;
      return NtxUnlock(other) == 0 && NtxClose(other) == 0 && same ? 0 : 1;
    });
    EXPECT_EQ(child, 0);
    // The releasing handle allocates the pages it kept aside before anything else.
    ASSERT_EQ(NtxLock(h), 0);
    for (auto it = c.keptAside.rbegin(); it != c.keptAside.rend(); ++it) EXPECT_EQ(Allocate(h, 1).front(), *it);
    ASSERT_EQ(NtxUnlock(h), 0);
    ASSERT_EQ(NtxClose(h), 0);
  }
}

// Lists whose pages read differently in the two layouts: the reading whose chain runs through
// distinct pages inside the file that are not tree pages wins.
TEST_F(FreeListTest, ListsWhoseLayoutsDifferAreDecidedByStructure) {
  // A page of the other layout (fresh slot table, entry 0 = 104) reads 104 << 16 in its first
  // 4 bytes: page 6656 of a file of 6700 pages.
  const uint32_t far = 104u * 65536;
  ASSERT_EQ(far, K(6656));
  std::vector<uint8_t> zeroedSingle = OwnFree(K(256));  // count 0 and slot entry 0 = 4 as well
  struct Case {
    const char* what;
    uint32_t pages;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> contents;
    std::vector<uint32_t> chain;  // empty: the list is left alone
  };
  const Case cases[] = {
      {"a single-layout link that is a multiple of 64 KB", 300, {{K(5), zeroedSingle}, {K(256), OwnFree(0)}},
       {K(5), K(256)}},
      {"the other reading names a tree page", 6700, {{K(5), OtherFree(K(1))}, {far, OwnFree(0)}}, {K(5), far}},
      {"the first bytes name a page outside the file", 300, {{K(5), OtherFree(K(3))}, {K(3), OwnFree(0)}},
       {K(5), K(3)}},
      {"both readings sound and different", 6700, {{K(5), OtherFree(K(3))}, {K(3), OwnFree(0)}, {far, OwnFree(0)}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Crafted(c.pages, K(5), c.contents);
    int32_t h = -1;
    ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
    NtxCheckReport report;
    EXPECT_TRUE(IndexIsSound(h, &report));  // a note at most, never a fault
    EXPECT_EQ(report.notes.size(), c.chain.empty() ? 1u : 0u);
    EXPECT_EQ(report.freePages, c.chain.empty() ? 3u : c.chain.size());
    std::vector<uint32_t> expected = c.chain;
    expected.push_back(c.pages * 1024);
    EXPECT_EQ(Allocate(h, static_cast<int>(expected.size())), expected);
    if (c.chain.empty()) {
      // Left alone: neither reused nor extended; a released page is kept aside.
      EXPECT_EQ(FindIndex(h)->freeList, K(5));
      ASSERT_EQ(PageRelease(*FindIndex(h), c.pages * 1024), 0);
      EXPECT_EQ(FindIndex(h)->freeList, K(5));
    }
    ASSERT_EQ(NtxClose(h), 0);
  }
}

// A page taken from the list carries its link in its first bytes; the item count overwrites
// both of them.
TEST_F(FreeListTest, AReusedPageGetsItsWholeItemCount) {
  // Links whose second byte is not 0: 0x0C00 and 0x1800.
  const std::string path = Crafted(8, K(5), {{K(5), OwnFree(K(3))}, {K(3), OwnFree(K(6))}, {K(6), OwnFree(0)}});
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
  for (uint32_t r = 1; r <= 51; ++r) {  // m = 50: the 51st key splits the root
    char key[16];
    std::snprintf(key, sizeof key, "K%05u", r);
    ASSERT_EQ(NtxAddKey(h, key, r), 0);
  }
  ASSERT_EQ(NtxFlush(h), 0);
  const std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(Get32(file, 4), K(3));     // the new root came from the list ...
  EXPECT_EQ(Get16(file, K(3)), 1);     // ... with one key, counted in both bytes
  EXPECT_EQ(Get16(file, K(5)), 25);    // the new left page as well
  EXPECT_TRUE(IndexIsSound(h));
  ASSERT_EQ(NtxClose(h), 0);
}

TEST_F(FreeListTest, CheckerReportsAnItemCountWithAHighByte) {
  const std::string path = Crafted(2, 0, {});
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
  ASSERT_EQ(NtxAddKey(h, "ONE", 1), 0);
  ASSERT_EQ(NtxClose(h), 0);
  std::vector<uint8_t> file = ReadFileBytes(path);
  file[K(1) + 1] = 0x08;  // a reader of the whole word sees 2049 keys
  WriteFileBytes(path, file);
  ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
  NtxCheckReport report;
  EXPECT_EQ(NtxCheck(h, &report), kErrCorrupted);
  ASSERT_EQ(report.problems.size(), 1u);
  EXPECT_NE(report.problems[0].find("high byte is 8"), std::string::npos) << report.problems[0];
  ASSERT_EQ(NtxClose(h), 0);
}

// Eight cycles of inserting and deleting the same 20,000 random keys, in a second process with
// its own handle: released pages are reused, so the file stays near its size after the first
// insertion (over 256 KB), and only pages that no link can name stay off the list.
TEST_F(FreeListTest, ChurnReusesReleasedPages) {
  char expression[] = "K";
  const std::string path = dir.File("churn.ntx");
  ASSERT_EQ(NtxCreate(path.c_str(), 'C', expression, 10, 0), 0);
  const int child = InChild([&] {
    std::mt19937 random(11);
    std::vector<Entry> entries;
    for (uint32_t r = 1; r <= 20000; ++r) {
      std::string k;
      for (int j = 0; j < 10; ++j) k.push_back(static_cast<char>('A' + random() % 26));
      entries.emplace_back(k, r);
    }
    int32_t h = -1;
    if (NtxOpen(&h, path.c_str(), 0) != 0) return 2;
    uint32_t firstSize = 0;
    for (int cycle = 0; cycle < 8; ++cycle) {
      for (const Entry& e : entries) {
        if (NtxAddKey(h, e.first.c_str(), e.second) != 0) return 3;
      }
      if (cycle == 0) firstSize = FindIndex(h)->fileLength;
      std::shuffle(entries.begin(), entries.end(), random);
      for (const Entry& e : entries) {
        if (NtxDeleteKey(h, e.first.c_str(), e.second) < 0) return 4;
      }
    }
    std::printf("churn: %u pages after the first insertion, %u after 8 cycles\n", firstSize / 1024,
                FindIndex(h)->fileLength / 1024);
    std::fflush(stdout);
    const bool near = FindIndex(h)->fileLength <= firstSize + firstSize / 10;
    return NtxClose(h) == 0 && near && firstSize > K(256) ? 0 : 1;
  });
  EXPECT_EQ(child, 0);
  int32_t h = -1;
  ASSERT_EQ(NtxOpen(&h, path.c_str(), 0), 0);
  NtxCheckReport report;
  EXPECT_TRUE(IndexIsSound(h, &report));
  EXPECT_EQ(report.keys, 0u);
  // Off every list now that the child is gone: at most the pages that no link can name.
  uint32_t unnameable = 0;
  for (uint32_t page = 1; page < FindIndex(h)->fileLength / 1024; ++page) unnameable += !FreeLinkFitsBothLayouts(K(page));
  EXPECT_LE(report.unusedPages, unnameable);
  EXPECT_GT(report.freePages, 0u);
  ASSERT_EQ(NtxClose(h), 0);
}

}  // namespace
