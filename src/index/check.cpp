#include "index/check.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "index/free_list.h"
#include "index/keys.h"
#include "index/ntx_file.h"
#include "index/page_cache.h"

namespace {

enum PageUse : uint8_t { kUnseen = 0, kTree = 1, kFree = 2, kOnPath = 3 };

struct Checker {
  NtxIndex& index;
  NtxCheckReport& report;
  std::vector<uint8_t> use;  // per page number (offset / 1024)
  int32_t leafDepth = -1;
  int32_t ioError = 0;

  // The entry visited last in key order (the walk visits a page's keys between its subtrees).
  std::vector<uint8_t> previousKey;
  uint32_t previousRecno = 0;
  bool hasPrevious = false;

  static std::string Line(const char* format, uint32_t a, uint32_t b) {
    char line[160];
    std::snprintf(line, sizeof line, format, a, b);
    return line;
  }
  void Problem(const char* format, uint32_t a, uint32_t b = 0) { report.problems.push_back(Line(format, a, b)); }
  void Misplaced(const char* format, uint32_t a, uint32_t b = 0) {
    report.misplaced.push_back(Line(format, a, b));
  }

  // The same entry twice in a row in key order (what an interrupted move of a key leaves).
  void Visit(const uint8_t* key, uint32_t recno, uint32_t offset, uint32_t i) {
    const uint32_t size = index.geometry.keySize;
    if (hasPrevious && previousRecno == recno && std::memcmp(previousKey.data(), key, size) == 0) {
      Misplaced("page %u: key %u repeats the entry before it", offset, i);
    }
    previousKey.assign(key, key + size);
    previousRecno = recno;
    hasPrevious = true;
  }

  // Slot table entries 0..m: distinct slots of the page.
  bool SlotsArePermutation(const uint8_t* page, uint32_t offset) {
    const NtxGeometry& geo = index.geometry;
    std::vector<bool> taken(geo.maxItems + 1u, false);
    for (uint32_t i = 0; i <= geo.maxItems; ++i) {
      const uint32_t slot = NtxGet16(page + 2 + 2 * i);
      if (slot < geo.ItemsStart() || (slot - geo.ItemsStart()) % geo.itemSize != 0 ||
          (slot - geo.ItemsStart()) / geo.itemSize > geo.maxItems) {
        Problem("page %u: slot table entry %u is not a slot of the page", offset, i);
        return false;
      }
      const uint32_t n = (slot - geo.ItemsStart()) / geo.itemSize;
      if (taken[n]) {
        Problem("page %u: slot table entry %u repeats a slot", offset, i);
        return false;
      }
      taken[n] = true;
    }
    return true;
  }

  bool InOrder(const uint8_t* a, const uint8_t* b) {
    return CompareKeys(index, a, b, index.geometry.keySize) <= 0;
  }

  // Checks the subtree at `offset`; its keys must lie between low and high (null: unbounded).
  void Walk(uint32_t offset, int32_t level, const uint8_t* low, const uint8_t* high) {
    if (!ValidPageOffset(index, offset)) {
      Problem("child page %u is outside the file or not on a page boundary", offset);
      return;
    }
    if (level >= index.stackLength()) {
      Problem("page %u lies deeper than any sound tree (level %u)", offset, static_cast<uint32_t>(level));
      return;
    }
    uint8_t& mark = use[offset / kNtxPageSize];
    if (mark == kOnPath) {
      Problem("page %u is reached again below itself", offset);
      return;
    }
    if (mark == kTree) {
      Misplaced("page %u is reached more than once", offset);
      return;
    }
    mark = kOnPath;  // until its subtree is walked: a page met again meanwhile closes a cycle
    WalkPage(offset, level, low, high);
    use[offset / kNtxPageSize] = kTree;
  }

  void WalkPage(uint32_t offset, int32_t level, const uint8_t* low, const uint8_t* high) {
    ++report.treePages;
    uint8_t page[kNtxPageSize];
    const int32_t rc = PeekPage(index, offset, page);
    if (rc < 0) {
      ioError = rc;
      return;
    }
    const NtxGeometry& geo = index.geometry;
    // Readers that take the count as a word would see a count above any page's.
    if (page[1] != 0) Problem("page %u: the item count's high byte is %u, not 0", offset, page[1]);
    if (page[0] > geo.maxItems) {
      Problem("page %u: item count %u is above the maximum", offset, page[0]);
      return;
    }
    if (!SlotsArePermutation(page, offset)) return;
    NtxPageView view(page, geo);
    const uint32_t count = view.Count();
    if (level > 0 && count == 0) Problem("page %u below the root holds no key", offset);
    report.keys += count;
    const bool leaf = view.Child(0) == 0;
    for (uint32_t i = 0; i <= count; ++i) {
      if ((view.Child(i) == 0) != leaf) {
        Problem("page %u mixes leaf and internal items (item %u)", offset, i);
        return;
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (low && !InOrder(low, view.Key(i))) Misplaced("page %u: key %u sorts before its lower bound", offset, i);
      if (high && !InOrder(view.Key(i), high)) Misplaced("page %u: key %u sorts after its upper bound", offset, i);
      if (i + 1 < count && !InOrder(view.Key(i), view.Key(i + 1))) {
        Problem("page %u: keys %u and the next are out of order", offset, i);
      }
    }
    if (leaf) {
      for (uint32_t i = 0; i < count; ++i) Visit(view.Key(i), view.RecordNumber(i), offset, i);
      if (leafDepth < 0) leafDepth = level;
      if (leafDepth != level) Problem("leaf page %u lies at another depth (%u)", offset, static_cast<uint32_t>(level));
      return;
    }
    // Keys of the page bound its subtrees; copies, since the walk reads other pages.
    std::vector<uint8_t> keys(page + 0, page + kNtxPageSize);
    NtxPageView copy(keys.data(), geo);
    for (uint32_t i = 0; i <= count && ioError == 0; ++i) {
      const uint8_t* below = i == 0 ? low : copy.Key(i - 1);
      const uint8_t* above = i == count ? high : copy.Key(i);
      Walk(copy.Child(i), level + 1, below, above);
      if (i < count) Visit(copy.Key(i), copy.RecordNumber(i), offset, i);
    }
  }

  // The free-page list as the engine reads it (free_list.h), with the tree pages marked.
  void WalkFreeList() {
    FreeListReading reading;
    const int32_t rc = ReadFreeList(index, &use, &reading);
    if (rc < 0) {
      ioError = rc;
      return;
    }
    if (reading.verdict == FreeListVerdict::kDamaged) report.problems.push_back(reading.problem);
    if (reading.verdict == FreeListVerdict::kAmbiguous) report.notes.push_back(reading.problem);
    for (const std::vector<uint32_t>* chain : {&reading.chain, &reading.otherChain}) {
      for (uint32_t p : *chain) {
        uint8_t& mark = use[p / kNtxPageSize];
        if (mark == kUnseen) ++report.freePages;
        mark = kFree;
      }
    }
  }
};

}  // namespace

int32_t NtxCheck(int32_t engineHandle, NtxCheckReport* report) {
  NtxIndex* index = SelectIndex(engineHandle);
  if (!index) return Engine().engineError;
  if (!report) return SetEngineError(kErrNullParameter);
  *report = NtxCheckReport{};
  int32_t rc = RefreshIfStale(*index);
  if (rc < 0) return SetEngineError(rc);
  Checker checker{*index, *report, {}, -1, 0, {}, 0, false};
  // A partial page at the end of the file still has a number (the walk may reach it).
  const uint32_t pages = (index->fileLength + kNtxPageSize - 1) / kNtxPageSize;
  checker.use.assign(pages, kUnseen);
  checker.Walk(index->rootPage, 0, nullptr, nullptr);
  if (checker.ioError == 0) checker.WalkFreeList();
  if (checker.ioError < 0) return SetEngineError(checker.ioError);
  report->depth = checker.leafDepth < 0 ? 0 : checker.leafDepth;
  for (uint32_t p = 1; p < pages; ++p) {
    if (checker.use[p] == kUnseen) ++report->unusedPages;
  }
  const bool sound = report->problems.empty() && report->misplaced.empty();
  return SetEngineError(sound ? kEngineOk : kErrCorrupted);
}
