#include "index/free_list.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "index/ntx_file.h"
#include "index/page_cache.h"
#include "table/io.h"

namespace {

// Upper halves of a link (link >> 16) and where the other layout then reads it.
constexpr uint32_t kOverlappingSlot = 3;  // bytes 3..6: shares byte 3 with the link
constexpr uint32_t kFirstSeparateSlot = 4;
constexpr uint32_t kLastSeparateSlot = kNtxPageSize - 4;
static_assert(kLastSeparateSlot == 1020);

enum class Prefer : uint8_t { kOwnLayout, kOtherLayout };

// The two readings of one free page's link.
struct PageLinks {
  uint32_t own = 0;        // the first 4 bytes
  bool hasOther = false;   // the page is one of the other layout
  uint32_t other = 0;      // the child field of the item slot entry 0 locates
};

// Count 0 and a slot table that is a permutation of the item slots: a page of the other layout.
bool IsOtherLayoutPage(const uint8_t* page, const NtxGeometry& geo) {
  if (NtxGet16(page) != 0) return false;
  bool taken[kNtxPageSize / kNtxItemHeaderSize] = {};  // more slots than any page has
  static_assert(kNtxPageSize / kNtxItemHeaderSize > 91);
  for (uint32_t i = 0; i <= geo.maxItems; ++i) {
    const uint32_t slot = NtxGet16(page + 2 + 2 * i);
    if (slot < geo.ItemsStart() || (slot - geo.ItemsStart()) % geo.itemSize != 0) return false;
    const uint32_t n = (slot - geo.ItemsStart()) / geo.itemSize;
    if (n > geo.maxItems || taken[n]) return false;
    taken[n] = true;
  }
  return true;
}

PageLinks ReadPageLinks(const uint8_t* page, const NtxGeometry& geo) {
  PageLinks links;
  links.own = NtxGet32(page);
  if (IsOtherLayoutPage(page, geo)) {
    links.hasOther = true;
    links.other = NtxGet32(page + NtxGet16(page + 2));
  }
  return links;
}

bool NamesPage(const NtxIndex& index, uint32_t link) { return link == 0 || ValidPageOffset(index, link); }

// The link one reading takes from a page; false when it names no page in either layout.
bool ChooseLink(const NtxIndex& index, const PageLinks& links, Prefer prefer, uint32_t* link) {
  const bool own = NamesPage(index, links.own);
  const bool other = links.hasOther && NamesPage(index, links.other);
  if (prefer == Prefer::kOtherLayout && other) {
    *link = links.other;
  } else if (own) {
    *link = links.own;
  } else if (other) {
    *link = links.other;
  } else {
    return false;
  }
  return true;
}

struct Walk {
  bool passed = true;
  std::vector<uint32_t> chain;
  std::string problem;

  bool operator==(const Walk& o) const { return passed == o.passed && chain == o.chain; }
};

std::string Described(const char* format, uint32_t page) {
  char line[128];
  std::snprintf(line, sizeof line, format, page);
  return line;
}

// Follows one reading from the head.
int32_t FollowReading(NtxIndex& index, Prefer prefer, const std::vector<uint8_t>* tree, Walk* out) {
  *out = Walk{};
  std::unordered_set<uint32_t> seen;
  uint8_t page[kNtxPageSize];
  auto fail = [out](std::string problem) {
    out->passed = false;
    out->problem = std::move(problem);
    return kEngineOk;
  };
  for (uint32_t p = index.freeList; p != 0;) {
    if (!ValidPageOffset(index, p)) return fail(Described("free page %u is outside the file or not on a page boundary", p));
    const uint32_t number = p / kNtxPageSize;
    if (!seen.insert(p).second) return fail(Described("free page %u appears twice in the free-page list", p));
    if (tree && number < tree->size() && (*tree)[number] != 0) {
      return fail(Described("free page %u is also a tree page", p));
    }
    out->chain.push_back(p);
    const int32_t rc = PeekPage(index, p, page);
    if (rc < 0) return rc;
    uint32_t link = 0;
    if (!ChooseLink(index, ReadPageLinks(page, index.geometry), prefer, &link)) {
      return fail(Described("free page %u links to no page of the file in either layout", p));
    }
    p = link;
  }
  return kEngineOk;
}

// Marks every page reachable from the root (per page number). The tree may be in the middle of
// a change (a merge leaves a separator without child until it is removed): children that are 0
// are skipped, and only what a safe read needs is checked. -206 when a page lies outside the
// file, is reached twice or too deep, or has a count or slot offset outside the page.
int32_t MarkTreePages(NtxIndex& index, std::vector<uint8_t>* marks) {
  const NtxGeometry& geo = index.geometry;
  marks->assign(index.fileLength / kNtxPageSize + 1, 0);
  struct Pending {
    uint32_t page;
    int32_t level;
  };
  std::vector<Pending> todo{{index.rootPage, 0}};
  uint8_t page[kNtxPageSize];
  while (!todo.empty()) {
    const Pending at = todo.back();
    todo.pop_back();
    if (!ValidPageOffset(index, at.page) || at.level >= index.stackLength()) return kErrCorrupted;
    uint8_t& mark = (*marks)[at.page / kNtxPageSize];
    if (mark != 0) return kErrCorrupted;
    mark = 1;
    const int32_t rc = PeekPage(index, at.page, page);
    if (rc < 0) return rc;
    NtxPageView view(page, geo);
    if (view.Count() > geo.maxItems) return kErrCorrupted;
    for (uint32_t i = 0; i <= view.Count(); ++i) {
      if (view.Slot(i) < geo.ItemsStart() || view.Slot(i) > kNtxPageSize - geo.itemSize) return kErrCorrupted;
      if (view.Child(i) != 0) todo.push_back(Pending{view.Child(i), at.level + 1});
    }
  }
  return kEngineOk;
}

void Damaged(FreeListReading* out, std::string problem) {
  out->verdict = FreeListVerdict::kDamaged;
  out->chain.clear();
  out->problem = std::move(problem);
}

// --- Placement -----------------------------------------------------------------------------

void MarkModified(NtxIndex& index, uint32_t pageOffset) {
  auto it = index.cache.index.find(pageOffset);
  if (it == index.cache.index.end()) return;
  CacheEntry& entry = index.cache.entries[it->second];
  entry.state = static_cast<uint8_t>((entry.state | kCacheModified | kCacheInUse) & ~kCacheFreePage);
  if (!index.Has(kIndexDirectWrite)) index.needsFlush = 1;
}

// Reads the list once per reading of the live fields; a list that is not sound is left alone.
int32_t VerifyFreeList(NtxIndex& index) {
  if (index.freeChainVerified || index.freeListUnusable) return kEngineOk;
  FreeListReading reading;
  const int32_t rc = ReadFreeList(index, nullptr, &reading);
  if (rc < 0) return rc;
  if (reading.verdict != FreeListVerdict::kSound) {
    index.freeListUnusable = true;
    index.verifiedFreeChain.clear();
    return kEngineOk;
  }
  index.verifiedFreeChain = std::move(reading.chain);
  index.freeChainVerified = true;
  return kEngineOk;
}

// Writes a free page's link in the dual form, in place: into the cached copy when the page is
// cached, else straight into the file. Nothing is evicted, so a release in the middle of a tree
// change never makes the cache write out and read back a page that the change still holds.
int32_t WriteFreePage(NtxIndex& index, uint32_t pageOffset, uint32_t link) {
  if (uint8_t* cached = CachedPage(index, pageOffset)) {
    WriteFreeLink(cached, link);
    MarkFreePage(index, pageOffset);
    return PageTouch(index, pageOffset);
  }
  if (index.Has(kIndexReadOnly)) return SetEngineError(kErrReadOnly);
  uint8_t bytes[kNtxPageSize];
  int32_t rc = PeekPage(index, pageOffset, bytes);
  if (rc < 0) return rc;
  WriteFreeLink(bytes, link);
  const uint32_t upper = link >> 16;
  const uint32_t length = upper == 0 ? 4 : upper + 4;  // from the first 4 bytes to the copy
  rc = IoSeek(index.file, pageOffset);
  if (rc == kEngineOk) rc = IoWrite(index.file, bytes, length, index.commit);
  return rc;
}

void KeepAside(NtxIndex& index, uint32_t pageOffset) {
  MarkFreePage(index, pageOffset);
  index.parkedPages.push_back(pageOffset);
}

int32_t PushAtHead(NtxIndex& index, uint32_t pageOffset) {
  const uint32_t head = index.freeList;
  const int32_t rc = WriteFreePage(index, pageOffset, head);
  if (rc < 0) return rc;
  index.freeList = pageOffset;
  if (head == 0) {
    index.freeChainVerified = true;  // the list was empty: the new chain is this page alone
    index.verifiedFreeChain.clear();
  }
  if (index.freeChainVerified) index.verifiedFreeChain.insert(index.verifiedFreeChain.begin(), pageOffset);
  if (index.Has(kIndexDirectWrite)) return WriteFreeListHead(index);
  index.needsFlush = 1;
  return kEngineOk;
}

// Puts the page after the first list page whose link fits (the verified chain starts at the
// head and the page fits). The page is written first: a failure between the two writes leaves
// it unused.
int32_t SpliceAfterFirstFit(NtxIndex& index, uint32_t pageOffset) {
  std::vector<uint32_t>& chain = index.verifiedFreeChain;
  size_t at = 0;
  while (at + 1 < chain.size() && !FreeLinkFitsBothLayouts(chain[at + 1])) ++at;
  const uint32_t next = at + 1 < chain.size() ? chain[at + 1] : 0;
  int32_t rc = WriteFreePage(index, pageOffset, next);
  if (rc == kEngineOk) rc = WriteFreePage(index, chain[at], pageOffset);
  if (rc < 0) return rc;
  chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(at + 1), pageOffset);
  return kEngineOk;
}

int32_t AppendPage(NtxIndex& index, uint32_t* pageOffset) {
  // Appended pages start at the next page boundary, also after a short last page.
  const uint64_t end = (uint64_t{index.fileLength} + kNtxPageSize - 1) / kNtxPageSize * kNtxPageSize;
  if (end + kNtxPageSize > 0xFFFFFFFFull) return SetEngineError(kErrWriteFailure);
  const uint32_t page = static_cast<uint32_t>(end);
  const int32_t grown = IoTruncate(index.file, page + kNtxPageSize);
  if (grown < 0) return grown;
  index.fileLength = page + kNtxPageSize;
  *pageOffset = page;
  return PageClaim(index, page, false);
}

int32_t TakeListHead(NtxIndex& index, uint32_t* pageOffset) {
  std::vector<uint32_t>& chain = index.verifiedFreeChain;
  const uint32_t page = index.freeList;
  const int32_t rc = PageClaim(index, page, true);
  if (rc < 0) return rc;
  chain.erase(chain.begin());
  index.freeList = chain.empty() ? 0 : chain.front();
  *pageOffset = page;
  return kEngineOk;
}

}  // namespace

bool FreeLinkFitsBothLayouts(uint32_t link) {
  const uint32_t upper = link >> 16;
  return upper == 0 || upper == kOverlappingSlot || (upper >= kFirstSeparateSlot && upper <= kLastSeparateSlot);
}

void WriteFreeLink(uint8_t* page, uint32_t link) {
  NtxPut32(page, link);
  const uint32_t upper = link >> 16;
  // Bytes 3..6 for u = 3: byte 3 is the link's own high byte (0), so both readings agree.
  if (upper == kOverlappingSlot || upper >= kFirstSeparateSlot) NtxPut32(page + upper, link);
}

int32_t ReadFreeList(NtxIndex& index, const std::vector<uint8_t>* treePages, FreeListReading* out) {
  *out = FreeListReading{};
  if (index.freeList == 0) return kEngineOk;
  Walk own;
  Walk other;
  int32_t rc = FollowReading(index, Prefer::kOwnLayout, treePages, &own);
  if (rc == kEngineOk) rc = FollowReading(index, Prefer::kOtherLayout, treePages, &other);
  if (rc < 0) return rc;
  if (!(own == other) && !treePages) {
    std::vector<uint8_t> marks;
    rc = MarkTreePages(index, &marks);
    if (rc == kErrCorrupted) {
      Damaged(out, "the layouts of the free-page list differ and the tree cannot be read to choose");
      return kEngineOk;
    }
    if (rc == kEngineOk) rc = FollowReading(index, Prefer::kOwnLayout, &marks, &own);
    if (rc == kEngineOk) rc = FollowReading(index, Prefer::kOtherLayout, &marks, &other);
    if (rc < 0) return rc;
  }
  if (own == other) {
    if (own.passed) {
      out->chain = std::move(own.chain);
    } else {
      Damaged(out, own.problem);
    }
  } else if (own.passed && other.passed) {
    out->verdict = FreeListVerdict::kAmbiguous;
    out->problem = "the free-page list reads as " + std::to_string(own.chain.size()) +
                   " pages in this engine's layout and as " + std::to_string(other.chain.size()) +
                   " other pages in the other layout, both sound; it is left alone, not reused";
    out->chain = std::move(own.chain);
    out->otherChain = std::move(other.chain);
  } else if (own.passed || other.passed) {
    out->chain = std::move(own.passed ? own.chain : other.chain);
  } else {
    Damaged(out, own.problem + " (this engine's layout); " + other.problem + " (the other layout)");
  }
  return kEngineOk;
}

int32_t PageAllocate(NtxIndex& index, uint32_t* pageOffset) {
  *pageOffset = 0;
  uint32_t page = 0;
  int32_t rc = kEngineOk;
  if (!index.parkedPages.empty()) {
    page = index.parkedPages.back();
    rc = PageClaim(index, page, false);
    if (rc == kEngineOk) index.parkedPages.pop_back();
  } else {
    rc = VerifyFreeList(index);
    if (rc < 0) return rc;
    const std::vector<uint32_t>& chain = index.verifiedFreeChain;
    const bool fromList = index.freeList != 0 && index.freeChainVerified && !chain.empty() &&
                          chain.front() == index.freeList;
    rc = fromList ? TakeListHead(index, &page) : AppendPage(index, &page);
  }
  if (rc < 0) return rc;
  if (index.Has(kIndexDirectWrite)) {
    rc = WriteFreeListHead(index);
    if (rc < 0) return rc;
  }
  MarkModified(index, page);
  NtxPageView(CurrentPage(index), index.geometry).InitFresh();
  *pageOffset = page;
  return kEngineOk;
}

int32_t PageRelease(NtxIndex& index, uint32_t pageOffset) {
  if (!ValidPageOffset(index, pageOffset)) return SetEngineError(kErrReposition);
  if (index.freeListUnusable) {
    KeepAside(index, pageOffset);  // never extend a list judged damaged or ambiguous
    return kEngineOk;
  }
  if (FreeLinkFitsBothLayouts(index.freeList)) return PushAtHead(index, pageOffset);
  if (!FreeLinkFitsBothLayouts(pageOffset)) {
    KeepAside(index, pageOffset);
    return kEngineOk;
  }
  const int32_t rc = VerifyFreeList(index);
  if (rc < 0) return rc;
  const std::vector<uint32_t>& chain = index.verifiedFreeChain;
  if (index.freeListUnusable || chain.empty() || chain.front() != index.freeList) {
    KeepAside(index, pageOffset);
    return kEngineOk;
  }
  return SpliceAfterFirstFit(index, pageOffset);
}
