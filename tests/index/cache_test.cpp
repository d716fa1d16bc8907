// Page cache: reads once while cached, evicts the least recently used page (writing it first
// when modified), buffer counts.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ntx_test_util.h"
#include "table/io.h"

namespace {

// Records the page reads and writes of the index file (1024-byte transfers at their offsets).
class RecordingBackend : public IoBackend {
 public:
  ssize_t Read(int fd, void* buffer, size_t count) override {
    if (count == 1024) reads.push_back(position);
    return IoBackend::Read(fd, buffer, count);
  }
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (count == 1024) writes.push_back(position);
    return IoBackend::Write(fd, buffer, count);
  }
  off_t Seek(int fd, off_t offset, int whence) override {
    const off_t at = IoBackend::Seek(fd, offset, whence);
    if (whence == SEEK_SET) position = offset;
    return at;
  }
  off_t position = 0;
  std::vector<off_t> reads;
  std::vector<off_t> writes;
};

class CacheTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    // An index of several pages, closed and opened again with an empty cache.
    const int32_t h = CreateOpen("c.ntx", 20);
    for (uint32_t r = 1; r <= 120; ++r) {
      char key[16];
      std::snprintf(key, sizeof key, "K%04u", r);
      ASSERT_EQ(NtxAddKey(h, key, r), 0);
    }
    ASSERT_EQ(NtxClose(h), 0);
    ASSERT_EQ(NtxOpen(&handle, dir.File("c.ntx").c_str(), 0), 0);
    previous = IoSetBackend(&backend);
  }
  void TearDown() override {
    IoSetBackend(previous);
    IndexTest::TearDown();
  }
  NtxIndex& Index() { return *FindIndex(handle); }

  RecordingBackend backend;
  IoBackend* previous = nullptr;
  int32_t handle = -1;
};

TEST_F(CacheTest, APageFetchedTwiceIsReadOnce) {
  ASSERT_EQ(PageFetch(Index(), 1024), 0);
  ASSERT_EQ(PageFetch(Index(), 2048), 0);
  ASSERT_EQ(PageFetch(Index(), 1024), 0);
  EXPECT_EQ(backend.reads, (std::vector<off_t>{1024, 2048}));
  EXPECT_EQ(CurrentPage(Index()), CachedPage(Index(), 1024));
  // A whole seek reads each page of its path once, and a second seek of the same key none.
  char key[21] = "K0050";
  uint32_t recno = 0;
  ASSERT_EQ(NtxSeek(handle, key, &recno, kSeekEqual), 0);
  const size_t afterFirst = backend.reads.size();
  std::strcpy(key, "K0050");
  ASSERT_EQ(NtxSeek(handle, key, &recno, kSeekEqual), 0);
  EXPECT_EQ(backend.reads.size(), afterFirst);
}

TEST_F(CacheTest, FourthPageEvictsTheLeastRecentlyUsedWritingItFirst) {
  int32_t count = 3;
  ASSERT_EQ(NtxSetBuffers(handle, &count, 0), 0);
  NtxIndex& index = Index();
  ASSERT_EQ(PageFetch(index, 1024), 0);
  CurrentPage(index)[1000] ^= 1;  // a change in the unused tail of the page
  ASSERT_EQ(PageTouch(index, 1024), 0);
  ASSERT_EQ(PageFetch(index, 2048), 0);
  ASSERT_EQ(PageFetch(index, 3072), 0);
  EXPECT_TRUE(backend.writes.empty());
  ASSERT_EQ(PageFetch(index, 4096), 0);
  EXPECT_EQ(backend.writes, (std::vector<off_t>{1024}));
  EXPECT_EQ(backend.reads, (std::vector<off_t>{1024, 2048, 3072, 4096}));
  EXPECT_EQ(CachedPage(index, 1024), nullptr);
  EXPECT_EQ(index.cache.pagesLoaded, 3);
  // A clean page is evicted without a write; using a page keeps it.
  ASSERT_EQ(PageFetch(index, 2048), 0);
  ASSERT_EQ(PageFetch(index, 1024), 0);  // evicts 3072, the least recently used
  EXPECT_EQ(backend.writes.size(), 1u);
  EXPECT_EQ(CachedPage(index, 3072), nullptr);
  EXPECT_NE(CachedPage(index, 2048), nullptr);
  EXPECT_EQ(PageTouch(index, 3072), kErrPageNotLoaded);
  EXPECT_EQ(PageTouch(index, 1000), kErrReposition);
  EXPECT_EQ(PageFetch(index, 1536), kErrReposition);
  EXPECT_EQ(PageFetch(index, 1024 * 1024), kErrReposition);
  EXPECT_EQ(PageFetch(index, 0), kErrReposition);
}

TEST_F(CacheTest, SetBuffers) {
  int32_t count = 0;
  ASSERT_EQ(NtxSetBuffers(handle, &count, 1), 0);
  EXPECT_EQ(count, 10);
  count = 2;
  EXPECT_EQ(NtxSetBuffers(handle, &count, 0), kErrInvalidCommand);
  count = 12;
  EXPECT_EQ(NtxSetBuffers(handle, &count, 2), kErrInvalidCommand);
  ASSERT_EQ(NtxSetBuffers(handle, &count, 0), 0);
  EXPECT_EQ(Index().cache.entries.size(), 12u);
  EXPECT_EQ(Index().cache.bufferCount, 12);
  count = 0x10005;  // only the low 16 bits count
  ASSERT_EQ(NtxSetBuffers(handle, &count, 0), 0);
  ASSERT_EQ(NtxSetBuffers(handle, &count, 1), 0);
  EXPECT_EQ(count, 5);
  // Shrinking writes modified pages first and keeps the index usable.
  ASSERT_EQ(NtxAddKey(handle, "NEW", 500), 0);
  count = 3;
  ASSERT_EQ(NtxSetBuffers(handle, &count, 0), 0);
  EXPECT_LE(Index().cache.pagesLoaded, 3);
  EXPECT_EQ(WalkForward(handle).size(), 121u);
  EXPECT_TRUE(IndexIsSound(handle));
}

TEST_F(CacheTest, DirectWriteIndexKeepsThreeBuffers) {
  int32_t direct = -1;
  ASSERT_EQ(NtxClose(handle), 0);
  ASSERT_EQ(NtxOpen(&direct, dir.File("c.ntx").c_str(), kNtxModeDirect), 0);
  handle = direct;
  int32_t count = 0;
  ASSERT_EQ(NtxSetBuffers(handle, &count, 1), 0);
  EXPECT_EQ(count, 3);
  count = 20;
  EXPECT_EQ(NtxSetBuffers(handle, &count, 0), 0);
  ASSERT_EQ(NtxSetBuffers(handle, &count, 1), 0);
  EXPECT_EQ(count, 3);
  // Direct write: a touched page is written at once.
  backend.writes.clear();
  ASSERT_EQ(NtxAddKey(handle, "NEW", 500), 0);
  EXPECT_FALSE(backend.writes.empty());
  EXPECT_EQ(Index().needsFlush, 0);
}

}  // namespace
