// check on free-page lists written in either layout: a sound list in the single layout of the
// format description is no fault, a list whose two readings are both sound but differ is a
// note, and pages on neither the tree nor a list are counted as unused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "index/ntx_format.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

constexpr uint32_t K(uint32_t kilobytes) { return kilobytes * 1024; }

// An empty index of key size 10 (m = 50) grown to `pages` pages, with its free-page list head.
std::string EmptyIndex(uint32_t pages, uint32_t freeHead) {
  NtxHeader header;
  header.keySize = 10;
  header.itemSize = 18;
  header.maxItems = NtxMaxItemsFor(10);
  header.halfPage = static_cast<uint16_t>(header.maxItems / 2);
  header.freeList = freeHead;
  header.expression[0] = 'K';
  std::string bytes(size_t{pages} * kNtxPageSize, '\0');
  EncodeNtxHeader(header, reinterpret_cast<uint8_t*>(bytes.data()));
  NtxGeometry geometry{header.keySize, header.itemSize, header.maxItems, header.halfPage};
  NtxBuildFreshPage(reinterpret_cast<uint8_t*>(bytes.data()) + kNtxPageSize, geometry);
  return bytes;
}

void Put32(std::string& bytes, uint32_t at, uint32_t value) {
  NtxPut32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

// A free page as other writers keep it: count 0, a fresh slot table, the link at slot 0's item.
void OtherLayoutPage(std::string& bytes, uint32_t page, uint32_t link) {
  uint8_t* p = reinterpret_cast<uint8_t*>(bytes.data()) + page;
  NtxGeometry geometry{10, 18, NtxMaxItemsFor(10), static_cast<uint16_t>(NtxMaxItemsFor(10) / 2)};
  NtxBuildFreshPage(p, geometry);
  NtxPut32(p + geometry.ItemsStart(), link);
}

bool HasLineStarting(const std::string& out, const std::string& start) {
  for (const std::string& line : Lines(out)) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST(FreeListCheck, SingleLayoutListIsSoundAndUnusedPagesAreCounted) {
  TestDir dir;
  // Page 5 links to page 256 (0x40000: its first 4 bytes also read as count 0, slot entry 4).
  std::string bytes = EmptyIndex(300, K(5));
  Put32(bytes, K(5), K(256));
  const std::string path = dir.File("single.ntx");
  WriteFileBytes(path, bytes);
  const ToolResult r = RunClipdb({"check", path});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(HasLineStarting(r.out, "fault:")) << r.out;
  EXPECT_NE(r.out.find("1 tree pages, 2 free pages, 296 unused pages"), std::string::npos) << r.out;
}

TEST(FreeListCheck, ListReadingDifferentlyInBothLayoutsIsANote) {
  TestDir dir;
  // Page 5 in the other layout links to page 3; its first 4 bytes read 104 << 16, page 6656,
  // which is a free-looking page too: both readings are sound.
  std::string bytes = EmptyIndex(6700, K(5));
  OtherLayoutPage(bytes, K(5), K(3));
  const std::string path = dir.File("ambiguous.ntx");
  WriteFileBytes(path, bytes);
  const ToolResult r = RunClipdb({"check", path});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(HasLineStarting(r.out, "fault:")) << r.out;
  EXPECT_TRUE(HasLineStarting(r.out, "note: the free-page list reads as")) << r.out;
  EXPECT_NE(r.out.find("3 free pages"), std::string::npos) << r.out;
}

}  // namespace
