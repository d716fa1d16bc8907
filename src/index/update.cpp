// Insertion and deletion of entries, with split, merge, borrow and the free-page list.
//
// B-tree invariants kept here (m = maximum items, h = m / 2):
//  1. Every page below the root holds 1 to m keys; the root holds 0 to m.
//  2. All leaves lie at one depth; an internal page with n keys has n + 1 children.
//  3. Keys are in order; entries with equal keys keep their insertion order (a new entry goes
//     after every entry with the same key).
//  4. A page is rebalanced only when its last key is removed (merge when the sibling has room,
//     else borrow one key through the parent).
//
// Free-page list: this engine links a free page through its first 4 bytes; other writers link
// it through the child field of the item that slot entry 0 locates, with an item count of 0.
// A released page is written so that both readings give the same link: the link goes into the
// first 4 bytes and also at the page offset that its upper 16 bits name (which is what the other
// reading takes as slot entry 0) whenever that offset is 4 or more and inside the page. When the
// upper half is 1 to 3 or points past the page, no layout serves both readers and the page is
// left off the list (unused until the next rebuild). Before a page is taken from the list, the
// whole list must resolve (page by page, in either layout) to a chain of distinct pages inside
// the file; a list that does not is no longer reused (the file grows instead) until the live
// fields are read again.
#include "index/update.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "index/keys.h"
#include "index/ntx_file.h"
#include "index/search.h"
#include "table/io.h"

namespace {

struct PendingItem {
  uint8_t key[kNtxMaxKeySize + 1] = {};
  uint32_t recno = 0;
  uint32_t left = 0;
  uint32_t right = 0;
  bool pending = false;
};

// Admission of a change: read-only refused; a shared index needs the update lock, which
// automatic locking takes for the one operation (*took), waiting for readers and writers that
// hold it for a moment.
int32_t Admit(NtxIndex& index, bool* took) {
  *took = false;
  if (index.Has(kIndexReadOnly)) return SetEngineError(kErrReadOnly);
  if (!index.Has(kIndexShared) || index.lockState == kLockStateUpdate) return kEngineOk;
  if (!index.Has(kIndexAutoLock)) return SetEngineError(kErrMustLock);
  const int32_t rc = TakeUpdateLock(index, UpdateLockWait::kAnyHolder);
  if (rc < 0) return rc;
  *took = true;
  return kEngineOk;
}

// The key as stored: its first key size bytes unchanged, a shorter key padded with spaces.
void PrepareKey(const NtxIndex& index, const char* key, uint32_t length, uint8_t* out) {
  const uint32_t keySize = index.geometry.keySize;
  if (length > keySize) length = keySize;
  std::memcpy(out, key, length);
  std::memset(out + length, ' ', keySize - length);
  out[keySize] = 0;
}

void MarkModified(NtxIndex& index, uint32_t pageOffset) {
  auto it = index.cache.index.find(pageOffset);
  if (it == index.cache.index.end()) return;
  CacheEntry& entry = index.cache.entries[it->second];
  entry.state = static_cast<uint8_t>((entry.state | kCacheModified | kCacheInUse) & ~kCacheFreePage);
  if (!index.Has(kIndexDirectWrite)) index.needsFlush = 1;
}

NtxPageView ViewOf(NtxIndex& index, uint8_t* page) { return NtxPageView(page, index.geometry); }

// Writes one item (child, record number, key) at a position of a page.
void PutItem(NtxPageView& view, uint32_t position, uint32_t child, uint32_t recno, const uint8_t* key) {
  view.SetChild(position, child);
  view.SetRecordNumber(position, recno);
  view.SetKey(position, key);
}

// A link item: only its child counts; the rest is cleared.
void PutLink(NtxPageView& view, uint32_t position, uint32_t child) {
  std::memset(view.Item(position), 0, view.geometry().itemSize);
  view.SetChild(position, child);
}

// Splits the full page of `level` around the pending item placed at position p.
int32_t SplitPage(NtxIndex& index, int32_t level, uint32_t p, PendingItem& item) {
  const NtxGeometry& geo = index.geometry;
  const uint32_t m = geo.maxItems;
  const uint32_t h = geo.halfPage;
  const uint32_t size = geo.itemSize;
  const uint32_t pageP = index.stack[level].page;
  // The 2h + 1 keys in order, whole items, with the pending one at p.
  uint8_t items[kNtxPageSize];
  uint32_t linkChild = 0;
  {
    NtxPageView view = ViewOf(index, CurrentPage(index));
    for (uint32_t j = 0, from = 0; j <= m; ++j) {
      uint8_t* out = items + j * size;
      if (j == p) {
        NtxPut32(out, item.left);
        NtxPut32(out + 4, item.recno);
        std::memcpy(out + kNtxItemHeaderSize, item.key, geo.keySize);
      } else {
        std::memcpy(out, view.Item(from++), size);
      }
    }
    linkChild = view.Child(m);
    if (p == m) {
      linkChild = item.right;
    } else {
      NtxPut32(items + (p + 1) * size, item.right);
    }
  }
  uint32_t pageN = 0;
  int32_t rc = PageAllocate(index, &pageN);
  if (rc < 0) return rc;
  rc = PageFetch(index, pageP);
  if (rc < 0) return rc;
  uint8_t* bytesN = CachedPage(index, pageN);
  if (!bytesN) return SetEngineError(kErrPageNotLoaded);
  NtxPageView viewP = ViewOf(index, CurrentPage(index));
  NtxPageView viewN = ViewOf(index, bytesN);

  viewN.InitFresh();
  for (uint32_t j = 0; j < h; ++j) std::memcpy(viewN.Item(j), items + j * size, size);
  PutLink(viewN, h, NtxGet32(items + h * size));
  viewN.SetCount(static_cast<uint16_t>(h));

  viewP.InitFresh();
  for (uint32_t j = 0; j < h; ++j) std::memcpy(viewP.Item(j), items + (h + 1 + j) * size, size);
  PutLink(viewP, h, linkChild);
  viewP.SetCount(static_cast<uint16_t>(h));

  const uint8_t* up = items + h * size;
  item.recno = NtxGet32(up + 4);
  std::memcpy(item.key, up + kNtxItemHeaderSize, geo.keySize);
  item.left = pageN;
  item.right = pageP;
  index.stack[level] = p <= h ? PositionEntry{pageN, static_cast<int16_t>(p)}
                              : PositionEntry{pageP, static_cast<int16_t>(p - h - 1)};
  rc = PageTouch(index, pageN);
  if (rc == kEngineOk) rc = PageTouch(index, pageP);
  return rc;
}

// Inserts the pending item into the page of `level` (the current page) at that level's index.
int32_t InsertIntoPage(NtxIndex& index, int32_t level, PendingItem& item) {
  NtxPageView view = ViewOf(index, CurrentPage(index));
  const uint32_t n = view.Count();
  const int32_t at = index.stack[level].item;
  if (at < 0 || static_cast<uint32_t>(at) > n) return SetEngineError(kErrCorrupted);
  const uint32_t p = static_cast<uint32_t>(at);
  if (n < index.geometry.maxItems) {
    view.OpenSlot(p);
    PutItem(view, p, item.left, item.recno, item.key);
    view.SetChild(p + 1, item.right);
    view.SetCount(static_cast<uint16_t>(n + 1));
    item.pending = false;
    return PageTouch(index, index.stack[level].page);
  }
  return SplitPage(index, level, p, item);
}

// The tree grew by one level: a new root holding the pending key.
int32_t GrowRoot(NtxIndex& index, PendingItem& item) {
  if (index.depth + 1 >= index.stackLength()) return SetEngineError(kErrCorrupted);
  uint32_t root = 0;
  int32_t rc = PageAllocate(index, &root);
  if (rc < 0) return rc;
  for (int32_t d = index.depth; d >= 0; --d) index.stack[d + 1] = index.stack[d];
  ++index.depth;
  index.stack[0] = PositionEntry{root, static_cast<int16_t>(index.stack[1].page == item.left ? 0 : 1)};
  NtxPageView view = ViewOf(index, CurrentPage(index));
  PutItem(view, 0, item.left, item.recno, item.key);
  PutLink(view, 1, item.right);
  view.SetCount(1);
  item.pending = false;
  rc = PageTouch(index, root);
  if (rc < 0) return rc;
  index.rootPage = root;
  return kEngineOk;
}

int32_t AddKey(NtxIndex& index, const char* key, uint32_t length, uint32_t recno) {
  PendingItem item;
  PrepareKey(index, key, length, item.key);
  item.recno = recno;
  uint8_t search[kNtxMaxKeySize + 1];
  std::memcpy(search, item.key, sizeof search);
  uint32_t found = recno;
  const int32_t mode = index.Unique() ? kSeekPrefix : (index.Descending() ? kSeekBefore : kSeekAfter);
  // The whole stored key is compared, zero bytes included.
  const int32_t st = TreeSearchOver(index, search, &found, mode, index.geometry.keySize);
  if (st < 0) return st;
  if (index.Unique() && st == kEngineOk) return kStatusUniqueRefused;
  if (st != kStatusEmpty) {
    int32_t rc = PageFetch(index, index.stack[index.depth].page);
    if (rc < 0) return rc;
    NtxPageView view = ViewOf(index, CurrentPage(index));
    const int32_t at = index.stack[index.depth].item;
    if (at >= 0 && at < view.Count() && view.Child(static_cast<uint32_t>(at)) != 0) {
      rc = MovePrevious(index, nullptr, nullptr);
      if (rc < 0) return rc;
      ++index.stack[index.depth].item;
    } else if (st == kStatusLast) {
      ++index.stack[index.depth].item;
    }
  }
  item.pending = true;
  for (int32_t level = index.depth; item.pending && level >= 0; --level) {
    int32_t rc = PageFetch(index, index.stack[level].page);
    if (rc == kEngineOk) rc = InsertIntoPage(index, level, item);
    if (rc < 0) return rc;
  }
  return item.pending ? GrowRoot(index, item) : kEngineOk;
}

// Merges the emptied page with its sibling: the right page of the two goes into the left one
// with the separator between them, and is released.
int32_t Merge(NtxIndex& index, int32_t level, uint32_t pageE, uint32_t pageS, bool siblingLeft,
              bool* underflow) {
  PositionEntry& up = index.stack[level - 1];
  if (siblingLeft) --up.item;
  const uint32_t si = static_cast<uint32_t>(up.item);
  const uint32_t left = siblingLeft ? pageS : pageE;
  const uint32_t right = siblingLeft ? pageE : pageS;
  uint8_t* bytesL = CachedPage(index, left);
  uint8_t* bytesR = CachedPage(index, right);
  uint8_t* bytesU = CachedPage(index, up.page);
  if (!bytesL || !bytesR || !bytesU) return SetEngineError(kErrPageNotLoaded);
  NtxPageView viewL = ViewOf(index, bytesL);
  NtxPageView viewR = ViewOf(index, bytesR);
  NtxPageView parent = ViewOf(index, bytesU);
  const uint32_t lc = viewL.Count();
  const uint32_t rightCount = viewR.Count();
  if (lc + rightCount + 1 > index.geometry.maxItems || si + 1 > parent.Count()) {
    return SetEngineError(kErrCorrupted);
  }
  viewL.SetRecordNumber(lc, parent.RecordNumber(si));
  viewL.SetKey(lc, parent.Key(si));
  for (uint32_t j = 0; j <= rightCount; ++j) {
    std::memcpy(viewL.Item(lc + 1 + j), viewR.Item(j), index.geometry.itemSize);
  }
  viewL.SetCount(static_cast<uint16_t>(lc + rightCount + 1));
  parent.SetChild(si, 0);
  parent.SetChild(si + 1, left);
  *underflow = true;
  int32_t result = PageTouch(index, left);
  if (result == kEngineOk) result = PageTouch(index, up.page);
  if (result == kEngineOk) result = PageRelease(index, right);
  return result;
}

// Moves one key from the full sibling through the parent into the emptied page.
int32_t Borrow(NtxIndex& index, int32_t level, uint32_t pageE, uint32_t pageS, bool siblingLeft) {
  const PositionEntry& up = index.stack[level - 1];
  uint8_t* bytesE = CachedPage(index, pageE);
  uint8_t* bytesS = CachedPage(index, pageS);
  uint8_t* bytesU = CachedPage(index, up.page);
  if (!bytesE || !bytesS || !bytesU) return SetEngineError(kErrPageNotLoaded);
  NtxPageView viewE = ViewOf(index, bytesE);
  NtxPageView viewS = ViewOf(index, bytesS);
  NtxPageView parent = ViewOf(index, bytesU);
  const uint32_t sc = viewS.Count();
  if (sc == 0) return SetEngineError(kErrCorrupted);
  if (siblingLeft) {
    const uint32_t si = static_cast<uint32_t>(up.item) - 1;
    viewE.OpenSlot(0);
    PutItem(viewE, 0, viewS.Child(sc), parent.RecordNumber(si), parent.Key(si));
    viewE.SetCount(1);
    parent.SetRecordNumber(si, viewS.RecordNumber(sc - 1));
    parent.SetKey(si, viewS.Key(sc - 1));
    viewS.SetCount(static_cast<uint16_t>(sc - 1));
  } else {
    const uint32_t si = static_cast<uint32_t>(up.item);
    viewE.SetRecordNumber(0, parent.RecordNumber(si));
    viewE.SetKey(0, parent.Key(si));
    viewE.SetCount(1);
    PutLink(viewE, 1, viewS.Child(0));
    parent.SetRecordNumber(si, viewS.RecordNumber(0));
    parent.SetKey(si, viewS.Key(0));
    viewS.CloseSlot(0);
    viewS.SetCount(static_cast<uint16_t>(sc - 1));
  }
  int32_t rc = PageTouch(index, pageS);
  if (rc == kEngineOk) rc = PageTouch(index, up.page);
  if (rc == kEngineOk) rc = PageTouch(index, pageE);
  return rc;
}

// The page of `level` (> 0) lost its last key.
int32_t Rebalance(NtxIndex& index, int32_t level, bool* underflow) {
  const uint32_t pageE = index.stack[level].page;
  const PositionEntry up = index.stack[level - 1];
  int32_t rc = PageFetch(index, up.page);
  if (rc < 0) return rc;
  NtxPageView parent = ViewOf(index, CurrentPage(index));
  const int32_t pc = parent.Count();
  if (up.item < 0 || up.item > pc || pc == 0) return SetEngineError(kErrCorrupted);
  const bool siblingLeft = up.item == pc;
  const uint32_t pageS = parent.Child(static_cast<uint32_t>(siblingLeft ? up.item - 1 : up.item + 1));
  if (pageS == pageE || pageS == up.page) return SetEngineError(kErrCorrupted);
  rc = PageFetch(index, pageS);
  if (rc < 0) return rc;
  if (!CachedPage(index, pageE)) return SetEngineError(kErrPageNotLoaded);
  const uint32_t sc = NtxPageView(CurrentPage(index), index.geometry).Count();
  if (sc < index.geometry.maxItems) return Merge(index, level, pageE, pageS, siblingLeft, underflow);
  return Borrow(index, level, pageE, pageS, siblingLeft);
}

// Removes the item at the index of *level (its page is the current page). An internal item is
// first replaced by its in-order predecessor, which is then removed from its leaf; *level then
// names the leaf's level.
int32_t RemoveItem(NtxIndex& index, int32_t* level, bool* underflow) {
  *underflow = false;
  int32_t L = *level;
  uint32_t page = index.stack[L].page;
  NtxPageView view = ViewOf(index, CurrentPage(index));
  const int32_t at = index.stack[L].item;
  if (at < 0 || at >= view.Count()) return SetEngineError(kErrCorrupted);
  uint32_t i = static_cast<uint32_t>(at);
  int32_t rc;
  if (view.Child(i) != 0) {
    int32_t d = L;
    uint32_t child = view.Child(i);
    uint32_t leafCount = 0;
    while (child != 0) {
      if (d + 1 >= index.stackLength()) return SetEngineError(kErrCorrupted);
      rc = PageFetch(index, child);
      if (rc < 0) return rc;
      ++d;
      NtxPageView below = ViewOf(index, CurrentPage(index));
      leafCount = below.Count();
      if (leafCount == 0) return SetEngineError(kErrCorrupted);
      index.stack[d] = PositionEntry{child, static_cast<int16_t>(leafCount)};
      child = below.Child(leafCount);
    }
    --index.stack[d].item;
    const uint32_t leaf = index.stack[d].page;
    NtxPageView leafView = ViewOf(index, CurrentPage(index));
    uint8_t key[kNtxMaxKeySize];
    std::memcpy(key, leafView.Key(leafCount - 1), index.geometry.keySize);
    const uint32_t recno = leafView.RecordNumber(leafCount - 1);
    rc = PageFetch(index, page);
    if (rc < 0) return rc;
    view = ViewOf(index, CurrentPage(index));
    view.SetRecordNumber(i, recno);
    view.SetKey(i, key);
    rc = PageTouch(index, page);
    if (rc == kEngineOk) rc = PageFetch(index, leaf);
    if (rc < 0) return rc;
    L = d;
    *level = L;
    page = leaf;
    i = leafCount - 1;
    view = ViewOf(index, CurrentPage(index));
  }
  view.CloseSlot(i);
  view.SetCount(static_cast<uint16_t>(view.Count() - 1));
  if (L > 0 && view.Count() == 0) return Rebalance(index, L, underflow);
  return PageTouch(index, page);
}

int32_t DeleteKey(NtxIndex& index, const char* key, uint32_t length, uint32_t recno) {
  uint8_t search[kNtxMaxKeySize + 1];
  PrepareKey(index, key, length, search);
  uint32_t found = recno;
  int32_t st = TreeSearch(index, search, &found, kSeekEntry);
  if (st < 0) return st;
  if (st == kStatusLast) st = kStatusNotFound;
  if (st == kStatusNotFound || st == kStatusEmpty) return st;

  // Whether an entry follows the one to delete decides between 0 and 203.
  const std::vector<PositionEntry> path = index.stack;
  const int16_t depth = index.depth;
  const int32_t next = MoveNext(index, nullptr, nullptr);
  if (next < 0) return next;
  const bool wasLast = next == kStatusLast;
  index.stack = path;
  index.depth = depth;

  bool underflow = true;
  for (int32_t level = index.depth; underflow && level >= 0; --level) {
    int32_t rc = PageFetch(index, index.stack[level].page);
    if (rc == kEngineOk) rc = RemoveItem(index, &level, &underflow);
    if (rc < 0) return rc;
  }
  int32_t rc = PageFetch(index, index.rootPage);
  if (rc < 0) return rc;
  NtxPageView root = ViewOf(index, CurrentPage(index));
  if (root.Count() == 0 && root.Child(0) != 0) {
    const uint32_t oldRoot = index.rootPage;
    index.rootPage = root.Child(0);
    rc = PageRelease(index, oldRoot);
    if (rc < 0) return rc;
  }
  return wasLast ? kStatusNoEntry : kEngineOk;
}

// Ends a change: direct write records the live fields, a lock taken by admission is released,
// the cache of a shared index is dropped, and the position is cleared (it is not meant to be
// continued from).
int32_t FinishChange(NtxIndex& index, int32_t rc, bool changed, bool tookLock) {
  if (rc >= 0 && changed && index.Has(kIndexDirectWrite)) {
    const int32_t written = WriteLiveFields(index);
    if (written < 0) rc = written;
  }
  if (tookLock) {
    const int32_t released = ReleaseUpdateLock(index);
    if (rc >= 0 && released < 0) rc = released;
  }
  DropCache(index);
  index.depth = -1;
  return SetEngineError(rc);
}

}  // namespace

int32_t NtxAddKey(int32_t engineHandle, const char* key, uint32_t length, uint32_t recno) {
  NtxIndex* index = SelectIndex(engineHandle);
  if (!index) return Engine().engineError;
  if (!key) return SetEngineError(kErrNullParameter);
  bool took = false;
  int32_t rc = Admit(*index, &took);
  if (rc < 0) return rc;
  rc = AddKey(*index, key, length, recno);
  return FinishChange(*index, rc, rc == kEngineOk, took);
}

int32_t NtxAddKey(int32_t engineHandle, const char* text, uint32_t recno) {
  const NtxIndex* index = SelectIndex(engineHandle);
  if (!index) return Engine().engineError;
  if (!text) return SetEngineError(kErrNullParameter);
  return NtxAddKey(engineHandle, text, TextKeyLength(*index, text), recno);
}

int32_t NtxDeleteKey(int32_t engineHandle, const char* key, uint32_t length, uint32_t recno) {
  NtxIndex* index = SelectIndex(engineHandle);
  if (!index) return Engine().engineError;
  if (!key) return SetEngineError(kErrNullParameter);
  bool took = false;
  int32_t rc = Admit(*index, &took);
  if (rc < 0) return rc;
  rc = DeleteKey(*index, key, length, recno);
  return FinishChange(*index, rc, rc == kEngineOk || rc == kStatusNoEntry, took);
}

int32_t NtxDeleteKey(int32_t engineHandle, const char* text, uint32_t recno) {
  const NtxIndex* index = SelectIndex(engineHandle);
  if (!index) return Engine().engineError;
  if (!text) return SetEngineError(kErrNullParameter);
  return NtxDeleteKey(engineHandle, text, TextKeyLength(*index, text), recno);
}

int32_t ResolveFreeLink(const NtxIndex& index, const uint8_t* page, uint32_t* link) {
  auto valid = [&index](uint32_t p) { return p == 0 || ValidPageOffset(index, p); };
  const uint32_t own = NtxGet32(page);
  const bool ownValid = valid(own);
  bool otherValid = false;
  uint32_t other = 0;
  const uint32_t slot0 = NtxGet16(page + 2);
  if (NtxGet16(page) == 0 && slot0 + 4 <= kNtxPageSize) {
    other = NtxGet32(page + slot0);
    otherValid = valid(other);
  }
  if (ownValid && otherValid && own != other) return kErrCorrupted;
  if (ownValid) {
    *link = own;
    return kEngineOk;
  }
  if (otherValid) {
    *link = other;
    return kEngineOk;
  }
  return kErrCorrupted;
}

int32_t PeekPage(NtxIndex& index, uint32_t pageOffset, uint8_t* out) {
  if (!ValidPageOffset(index, pageOffset)) return SetEngineError(kErrReposition);
  if (const uint8_t* cached = CachedPage(index, pageOffset)) {
    std::memcpy(out, cached, kNtxPageSize);
    return kEngineOk;
  }
  int32_t rc = IoSeek(index.file, pageOffset);
  if (rc == kEngineOk) rc = IoRead(index.file, out, kNtxPageSize);
  return rc;
}

int32_t ReadFreeChain(NtxIndex& index, std::vector<uint32_t>* chain) {
  chain->clear();
  std::unordered_set<uint32_t> seen;
  const uint32_t pages = index.fileLength / kNtxPageSize;
  uint8_t page[kNtxPageSize];
  for (uint32_t p = index.freeList; p != 0;) {
    if (!ValidPageOffset(index, p) || !seen.insert(p).second || chain->size() >= pages) {
      return kErrCorrupted;
    }
    const int32_t rc = PeekPage(index, p, page);
    if (rc < 0) return rc;
    uint32_t link = 0;
    if (ResolveFreeLink(index, page, &link) < 0) return kErrCorrupted;
    chain->push_back(p);
    p = link;
  }
  return kEngineOk;
}

int32_t PageAllocate(NtxIndex& index, uint32_t* pageOffset) {
  *pageOffset = 0;
  if (index.freeList != 0 && !index.freeListUnusable && !index.freeChainVerified) {
    const int32_t rc = ReadFreeChain(index, &index.verifiedFreeChain);
    if (rc == kErrCorrupted) {
      index.freeListUnusable = true;
      index.verifiedFreeChain.clear();
    } else if (rc < 0) {
      return rc;
    } else {
      index.freeChainVerified = true;
    }
  }
  std::vector<uint32_t>& chain = index.verifiedFreeChain;
  uint32_t page = 0;
  if (index.freeList != 0 && index.freeChainVerified && !chain.empty() && chain.front() == index.freeList) {
    page = index.freeList;
    const int32_t rc = PageClaim(index, page, true);
    if (rc < 0) return rc;
    chain.erase(chain.begin());
    index.freeList = chain.empty() ? 0 : chain.front();
  } else {
    // Appended pages start at the next page boundary, also after a short last page.
    const uint64_t end = (uint64_t{index.fileLength} + kNtxPageSize - 1) / kNtxPageSize * kNtxPageSize;
    if (end + kNtxPageSize > 0xFFFFFFFFull) return SetEngineError(kErrWriteFailure);
    page = static_cast<uint32_t>(end);
    const int32_t grown = IoTruncate(index.file, page + kNtxPageSize);
    if (grown < 0) return grown;
    index.fileLength = page + kNtxPageSize;
    const int32_t rc = PageClaim(index, page, false);
    if (rc < 0) return rc;
  }
  if (index.Has(kIndexDirectWrite)) {
    const int32_t rc = WriteFreeListHead(index);
    if (rc < 0) return rc;
  }
  MarkModified(index, page);
  NtxPageView(CurrentPage(index), index.geometry).InitFresh();
  *pageOffset = page;
  return kEngineOk;
}

int32_t PageRelease(NtxIndex& index, uint32_t pageOffset) {
  if (index.freeListUnusable) return kEngineOk;  // never extend a list judged unsound
  const uint32_t head = index.freeList;
  const uint32_t otherSlot = head >> 16;
  if ((otherSlot >= 1 && otherSlot <= 3) || otherSlot + 4 > kNtxPageSize) return kEngineOk;
  int32_t rc = PageClaim(index, pageOffset, true);
  if (rc < 0) return rc;
  uint8_t* page = CurrentPage(index);
  NtxPut32(page, head);
  if (otherSlot >= 4) NtxPut32(page + otherSlot, head);
  MarkFreePage(index, pageOffset);
  rc = PageTouch(index, pageOffset);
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
