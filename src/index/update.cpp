// Insertion and deletion of entries, with split, merge and borrow.
//
// B-tree invariants kept here (m = maximum items, h = m / 2):
//  1. Every page below the root holds 1 to m keys; the root holds 0 to m.
//  2. All leaves lie at one depth; an internal page with n keys has n + 1 children.
//  3. Keys are in order; entries with equal keys keep their insertion order (a new entry goes
//     after every entry with the same key).
//  4. A page is rebalanced only when its last key is removed (merge when the sibling has room,
//     else borrow one key through the parent).
//
// Write order (so that a crash after any write loses no key the change does not remove; the
// page cache keeps the order down to the file writes): a page that receives keys or a link is
// written before the page that gives them up, and a page leaves the tree before it goes on
// the free-page list. What a crash between two writes leaves is at worst an entry twice or out
// of its place, or a page on neither the tree nor the list, never a page the checks refuse:
//  - split: the new page, then the parent (or the new root and the header), then the shrunk
//    old page; up a chain of splits all new pages first, then the shrunk pages from the top;
//  - borrow: the emptied page with the separator, the parent with the new separator, then the
//    sibling that gave its key;
//  - merge: the left page with the separator and the right page's items, then the parent
//    without the separator (no parent is ever written with a separator whose child is 0);
//    after every tree page, the header when the root collapsed, and only then the released
//    pages go on the free-page list;
//  - internal key removal: the internal page with the predecessor, then the leaf without it.
//
// Pages come from and go to the free-page list through PageAllocate and PageRelease
// (free_list.h).
#include "index/update.h"

#include <cstring>
#include <vector>

#include "index/free_list.h"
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

// The new content of an old page of a split, written once the level above is written.
struct ShrunkPage {
  uint32_t page = 0;
  uint8_t bytes[kNtxPageSize];
};

// PageAllocate within a change. A page taken from the free-page list moves the list's head,
// which must be in the file before the page is written as a tree page: a buffered index then
// writes the change through.
int32_t AllocateForChange(NtxIndex& index, uint32_t* page) {
  if (index.freeList != 0) {
    const int32_t rc = PageChangeWriteThrough(index);
    if (rc < 0) return rc;
  }
  const uint32_t head = index.freeList;
  int32_t rc = PageAllocate(index, page);
  if (rc < 0) return rc;
  if (head == index.freeList) {
    PageMarkFresh(index, *page);  // appended
  } else if (!index.Has(kIndexDirectWrite)) {
    rc = WriteFreeListHead(index);
  }
  return rc;
}

// PageRelease of a page the tree no longer reaches, in a change that writes through.
int32_t ReleaseForChange(NtxIndex& index, uint32_t page) {
  const uint32_t head = index.freeList;
  int32_t rc = PageRelease(index, page);
  if (rc == kEngineOk && !index.Has(kIndexDirectWrite) && head != index.freeList) rc = WriteFreeListHead(index);
  return rc;
}

// Writes the shrunk pages of a chain of splits, from the top down, once the level above the
// chain is written.
int32_t WriteShrunkPages(NtxIndex& index, std::vector<ShrunkPage>& shrunk) {
  for (auto it = shrunk.rbegin(); it != shrunk.rend(); ++it) {
    int32_t rc = PageFetch(index, it->page);
    if (rc == kEngineOk) rc = PageChangeNext(index, it->page);
    if (rc < 0) return rc;
    std::memcpy(CurrentPage(index), it->bytes, kNtxPageSize);
    rc = PageTouch(index, it->page);
    if (rc < 0) return rc;
  }
  return kEngineOk;
}

// Splits the full page of `level` around the pending item placed at position p. The new page
// is written at once; the old page's new content waits in `shrunk`.
int32_t SplitPage(NtxIndex& index, int32_t level, uint32_t p, PendingItem& item, std::vector<ShrunkPage>& shrunk) {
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
  ShrunkPage& old = shrunk.emplace_back();
  old.page = pageP;
  std::memcpy(old.bytes, CurrentPage(index), kNtxPageSize);
  NtxPageView viewP = ViewOf(index, old.bytes);
  viewP.InitFresh();
  for (uint32_t j = 0; j < h; ++j) std::memcpy(viewP.Item(j), items + (h + 1 + j) * size, size);
  PutLink(viewP, h, linkChild);
  viewP.SetCount(static_cast<uint16_t>(h));

  uint32_t pageN = 0;
  int32_t rc = AllocateForChange(index, &pageN);
  if (rc == kEngineOk) rc = PageChangeNext(index, pageN);
  if (rc < 0) return rc;
  NtxPageView viewN = ViewOf(index, CurrentPage(index));
  viewN.InitFresh();
  for (uint32_t j = 0; j < h; ++j) std::memcpy(viewN.Item(j), items + j * size, size);
  PutLink(viewN, h, NtxGet32(items + h * size));
  viewN.SetCount(static_cast<uint16_t>(h));

  const uint8_t* up = items + h * size;
  item.recno = NtxGet32(up + 4);
  std::memcpy(item.key, up + kNtxItemHeaderSize, geo.keySize);
  item.left = pageN;
  item.right = pageP;
  index.stack[level] = p <= h ? PositionEntry{pageN, static_cast<int16_t>(p)}
                              : PositionEntry{pageP, static_cast<int16_t>(p - h - 1)};
  return PageTouch(index, pageN);
}

// Inserts the pending item into the page of `level` (the current page) at that level's index.
int32_t InsertIntoPage(NtxIndex& index, int32_t level, PendingItem& item, std::vector<ShrunkPage>& shrunk) {
  NtxPageView view = ViewOf(index, CurrentPage(index));
  const uint32_t n = view.Count();
  const int32_t at = index.stack[level].item;
  if (at < 0 || static_cast<uint32_t>(at) > n) return SetEngineError(kErrCorrupted);
  const uint32_t p = static_cast<uint32_t>(at);
  if (n < index.geometry.maxItems) {
    const int32_t rc = PageChangeNext(index, index.stack[level].page);
    if (rc < 0) return rc;
    view.OpenSlot(p);
    PutItem(view, p, item.left, item.recno, item.key);
    view.SetChild(p + 1, item.right);
    view.SetCount(static_cast<uint16_t>(n + 1));
    item.pending = false;
    return PageTouch(index, index.stack[level].page);
  }
  return SplitPage(index, level, p, item, shrunk);
}

// The tree grew by one level: a new root holding the pending key.
int32_t GrowRoot(NtxIndex& index, PendingItem& item) {
  if (index.depth + 1 >= index.stackLength()) return SetEngineError(kErrCorrupted);
  // The header names the new root before the old one shrinks.
  int32_t rc = PageChangeWriteThrough(index);
  if (rc < 0) return rc;
  uint32_t root = 0;
  rc = AllocateForChange(index, &root);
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
  return WriteTreeFields(index);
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
  std::vector<ShrunkPage> shrunk;
  for (int32_t level = index.depth; item.pending && level >= 0; --level) {
    int32_t rc = PageFetch(index, index.stack[level].page);
    if (rc == kEngineOk) rc = InsertIntoPage(index, level, item, shrunk);
    if (rc < 0) return rc;
  }
  const int32_t rc = item.pending ? GrowRoot(index, item) : kEngineOk;
  return rc < 0 ? rc : WriteShrunkPages(index, shrunk);
}

// Merges the emptied page with its sibling: the right page of the two goes into the left one
// with the separator between them, and is released once the parent is written (`released`).
// The parent is changed in the cache only: the level above removes the separator next and
// writes it then.
int32_t Merge(NtxIndex& index, int32_t level, uint32_t pageE, uint32_t pageS, bool siblingLeft,
              bool* underflow, std::vector<uint32_t>& released) {
  int32_t rc = PageChangeWriteThrough(index);
  if (rc < 0) return rc;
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
  rc = PageWritePredecessors(index, right);
  if (rc == kEngineOk) rc = PageTouch(index, left);
  if (rc < 0) return rc;
  parent.SetChild(si, 0);
  parent.SetChild(si + 1, left);
  *underflow = true;
  released.push_back(right);
  return kEngineOk;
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
  // The emptied page takes the separator, the parent takes the sibling's key, the sibling gives
  // it up: written in this order.
  const uint32_t si = static_cast<uint32_t>(up.item) - (siblingLeft ? 1 : 0);
  const uint32_t given = siblingLeft ? sc - 1 : 0;
  if (siblingLeft) {
    viewE.OpenSlot(0);
    PutItem(viewE, 0, viewS.Child(sc), parent.RecordNumber(si), parent.Key(si));
    viewE.SetCount(1);
  } else {
    viewE.SetRecordNumber(0, parent.RecordNumber(si));
    viewE.SetKey(0, parent.Key(si));
    viewE.SetCount(1);
    PutLink(viewE, 1, viewS.Child(0));
  }
  int32_t rc = PageTouch(index, pageE);
  if (rc == kEngineOk) rc = PageChangeNext(index, up.page);
  if (rc < 0) return rc;
  parent.SetRecordNumber(si, viewS.RecordNumber(given));
  parent.SetKey(si, viewS.Key(given));
  rc = PageTouch(index, up.page);
  if (rc == kEngineOk) rc = PageChangeNext(index, pageS);
  if (rc < 0) return rc;
  if (!siblingLeft) viewS.CloseSlot(0);
  viewS.SetCount(static_cast<uint16_t>(sc - 1));
  return PageTouch(index, pageS);
}

// The page of `level` (> 0) lost its last key.
int32_t Rebalance(NtxIndex& index, int32_t level, bool* underflow, std::vector<uint32_t>& released) {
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
  if (sc < index.geometry.maxItems) return Merge(index, level, pageE, pageS, siblingLeft, underflow, released);
  return Borrow(index, level, pageE, pageS, siblingLeft);
}

// Removes the item at the index of *level (its page is the current page). An internal item is
// first replaced by its in-order predecessor, which is then removed from its leaf; *level then
// names the leaf's level.
int32_t RemoveItem(NtxIndex& index, int32_t* level, bool* underflow, std::vector<uint32_t>& released) {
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
    if (rc == kEngineOk) rc = PageChangeNext(index, page);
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
  rc = PageChangeNext(index, page);
  if (rc < 0) return rc;
  view.CloseSlot(i);
  view.SetCount(static_cast<uint16_t>(view.Count() - 1));
  if (L > 0 && view.Count() == 0) return Rebalance(index, L, underflow, released);
  // A root left without keys but with a child is not written: the child becomes the root
  // (readers take a root without keys for an empty index).
  if (L == 0 && view.Count() == 0 && view.Child(0) != 0) return kEngineOk;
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
  std::vector<uint32_t> released;  // pages merged away, released once no tree page names them
  for (int32_t level = index.depth; underflow && level >= 0; --level) {
    int32_t rc = PageFetch(index, index.stack[level].page);
    if (rc == kEngineOk) rc = RemoveItem(index, &level, &underflow, released);
    if (rc < 0) return rc;
  }
  int32_t rc = PageFetch(index, index.rootPage);
  if (rc < 0) return rc;
  NtxPageView root = ViewOf(index, CurrentPage(index));
  if (root.Count() == 0 && root.Child(0) != 0) {
    // The header names the new root before the old root goes on the free-page list.
    released.push_back(index.rootPage);
    rc = PageChangeWriteThrough(index);
    if (rc == kEngineOk) rc = PageWritePredecessors(index, index.rootPage);
    index.rootPage = root.Child(0);
    if (rc == kEngineOk) rc = WriteTreeFields(index);
    if (rc < 0) return rc;
  }
  for (const uint32_t page : released) {
    rc = ReleaseForChange(index, page);
    if (rc < 0) return rc;
  }
  return wasLast ? kStatusNoEntry : kEngineOk;
}

// Ends a change: direct write records the live fields, a lock taken by admission is released,
// the cache of a shared index is dropped, and the position is cleared (it is not meant to be
// continued from).
int32_t FinishChange(NtxIndex& index, int32_t rc, bool changed, bool tookLock) {
  PageChangeEnd(index);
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
  PageChangeBegin(*index);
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
  PageChangeBegin(*index);
  rc = DeleteKey(*index, key, length, recno);
  return FinishChange(*index, rc, rc == kEngineOk || rc == kStatusNoEntry, took);
}

int32_t NtxDeleteKey(int32_t engineHandle, const char* text, uint32_t recno) {
  const NtxIndex* index = SelectIndex(engineHandle);
  if (!index) return Engine().engineError;
  if (!text) return SetEngineError(kErrNullParameter);
  return NtxDeleteKey(engineHandle, text, TextKeyLength(*index, text), recno);
}

