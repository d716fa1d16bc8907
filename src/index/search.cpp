// Tree descent, seeks and moves.
//
// Invariants the code below relies on:
//  1. stack[0..depth] is the path from the root to the current entry; stack[d].item is an item
//     index 0..count of the page on level d (count = the right-most link item).
//  2. Every descent pushes a level only while depth + 1 < the stack's length, so a damaged tree
//     (a cycle, or deeper than any sound tree) ends with -206 instead of running on.
//  3. A page below the root holds at least one key; one with none is reported as damage (-206).
//  4. Pages are used only through PageFetch, which checks offsets and page structure.
#include "index/search.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "index/keys.h"
#include "index/ntx_file.h"

namespace {

// Fetches the page of level d and answers a view on it (the current page).
int32_t FetchLevel(NtxIndex& index, int32_t d, NtxPageView* view) {
  const int32_t rc = PageFetch(index, index.stack[d].page);
  if (rc < 0) return rc;
  *view = NtxPageView(CurrentPage(index), index.geometry);
  return kEngineOk;
}

// Pushes (child, item) as a new level and fetches it. A page below the root without keys is
// damage.
int32_t PushLevel(NtxIndex& index, uint32_t child, NtxPageView* view) {
  if (index.depth + 1 >= index.stackLength()) return SetEngineError(kErrCorrupted);
  const int32_t rc = PageFetch(index, child);
  if (rc < 0) return rc;
  ++index.depth;
  index.stack[index.depth] = PositionEntry{child, 0};
  *view = NtxPageView(CurrentPage(index), index.geometry);
  if (view->Count() == 0) return SetEngineError(kErrCorrupted);
  return kEngineOk;
}

// Descends from child to the left-most leaf below it (each level with index 0).
int32_t DescendLeftmost(NtxIndex& index, uint32_t child) {
  NtxPageView view(nullptr, index.geometry);
  while (child != 0) {
    const int32_t rc = PushLevel(index, child, &view);
    if (rc < 0) return rc;
    child = view.Child(0);
  }
  return kEngineOk;
}

// Descends from child to the right-most leaf below it (each level with its item count as
// index); the leaf's index then stands on its last key.
int32_t DescendRightmost(NtxIndex& index, uint32_t child) {
  NtxPageView view(nullptr, index.geometry);
  while (child != 0) {
    const int32_t rc = PushLevel(index, child, &view);
    if (rc < 0) return rc;
    index.stack[index.depth].item = static_cast<int16_t>(view.Count());
    child = view.Child(view.Count());
  }
  --index.stack[index.depth].item;
  return kEngineOk;
}

// Copies the current entry out: key size bytes (and a terminator when asked) and the record
// number.
int32_t Deliver(NtxIndex& index, uint8_t* key, uint32_t* recno, bool terminate) {
  if (index.depth < 0) return kEngineOk;
  NtxPageView view(nullptr, index.geometry);
  const int32_t rc = FetchLevel(index, index.depth, &view);
  if (rc < 0) return rc;
  const int32_t item = index.stack[index.depth].item;
  if (item < 0 || item >= view.Count()) return SetEngineError(kErrCorrupted);
  if (key) {
    std::memcpy(key, view.Key(static_cast<uint32_t>(item)), index.geometry.keySize);
    if (terminate) key[index.geometry.keySize] = 0;
  }
  if (recno) *recno = view.RecordNumber(static_cast<uint32_t>(item));
  return kEngineOk;
}

// Fetches the root as level 0. Answers 202 when it holds no key.
int32_t StartAtRoot(NtxIndex& index, NtxPageView* view) {
  index.depth = -1;
  const int32_t rc = PageFetch(index, index.rootPage);
  if (rc < 0) return rc;
  index.depth = 0;
  index.stack[0] = PositionEntry{index.rootPage, 0};
  *view = NtxPageView(CurrentPage(index), index.geometry);
  if (view->Count() == 0) return SetEngineError(kStatusEmpty);
  return kEngineOk;
}

// TreeSearch's comparison of the search key with the item at `position`, with the mode's rules
// for equal keys (step 4 of the descent). `full` applies the record-number and first-equal
// rules too; without it only the rules that make equal keys lie before or after the search key.
int CompareAt(const NtxIndex& index, const NtxPageView& view, uint32_t position, const uint8_t* key,
              uint32_t n, uint32_t recno, int32_t mode, bool full) {
  int r = CompareKeys(index, key, view.Key(position), n);
  if (r != 0) return r;
  if (index.Descending()) {
    if (mode == kSeekBefore) return 1;
    if (mode == kSeekAfter) return -1;
  } else if (mode == kSeekAfter) {
    return 1;
  }
  if (!full) return 0;
  const bool internal = view.Child(position) != 0;
  switch (mode) {
    case kSeekEntry:
      if (view.RecordNumber(position) != recno) return internal ? -1 : 1;
      return 0;
    case kSeekPrefix:
    case kSeekAtOrBefore:
    case kSeekEqual:
    case kSeekAtOrAfter:
      return internal ? -1 : 0;
    case kSeekBefore:
      return -1;
    default:
      return 0;
  }
}

// The first position of the page whose comparison is not positive, or the item count when the
// search key lies after every key of the page. Pages are in key order, so a binary search on
// the equal-key-neutral comparison finds where a linear scan with the full rules would start
// stopping; the scan then continues over the equal keys that the record number rules pass.
uint32_t FindPosition(const NtxIndex& index, const NtxPageView& view, const uint8_t* key, uint32_t n,
                      uint32_t recno, int32_t mode, int* result) {
  uint32_t lo = 0;
  uint32_t hi = view.Count();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (CompareAt(index, view, mid, key, n, recno, mode, false) > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  for (; lo < view.Count(); ++lo) {
    *result = CompareAt(index, view, lo, key, n, recno, mode, true);
    if (*result <= 0) return lo;
  }
  *result = 1;
  return lo;
}

// Step 8 of the descent: the search key lies after every key of the leaf.
int32_t SearchPastLeaf(NtxIndex& index, const uint8_t* searchKey, uint32_t n, uint32_t recno,
                       int32_t mode, uint8_t* key, uint32_t* outRecno) {
  for (;;) {
    const int32_t moved = MoveNext(index, key, outRecno);
    if (moved < 0) return moved;
    if (moved == kStatusLast) return kStatusLast;
    const int c = std::memcmp(searchKey, key, n);
    switch (mode) {
      case kSeekEntry:
        if (c != 0) return kStatusNotFound;
        if (*outRecno == recno) return kEngineOk;
        continue;
      case kSeekBefore:
        return kStatusNotFound;
      case kSeekPrefix:
      case kSeekAtOrBefore:
      case kSeekEqual:
        return c == 0 ? kEngineOk : kStatusNotFound;
      case kSeekAtOrAfter:
        return c <= 0 ? kEngineOk : kStatusNotFound;
      case kSeekAfter:
        if (c < 0) return kEngineOk;
        if (c == 0) continue;
        return kStatusNotFound;
      default:
        return kStatusNotFound;
    }
  }
}

// For a saved entry on an internal item: finds the entry before it, the last key of the
// subtree left of it, without changing the position. A deletion of the saved entry moves that
// entry into its place (or a rebalance moves it on into a leaf), so that it tells where the
// saved entry's successor is (StandAfterPredecessor). Record number 0 when the entry is in a
// leaf or a page cannot be read.
void SavePredecessor(NtxIndex& index) {
  index.savedBeforeRecno = 0;
  if (index.depth < 0) return;
  NtxPageView view(nullptr, index.geometry);
  if (FetchLevel(index, index.depth, &view) < 0) return;
  const int32_t item = index.stack[index.depth].item;
  if (item < 0 || item >= view.Count()) return;
  uint32_t child = view.Child(static_cast<uint32_t>(item));
  if (child == 0) return;
  for (int32_t level = index.depth + 1; child != 0; ++level) {
    if (level >= index.stackLength() || PageFetch(index, child) < 0) return;
    view = NtxPageView(CurrentPage(index), index.geometry);
    if (view.Count() == 0) return;
    child = view.Child(view.Count());
  }
  const uint32_t last = view.Count() - 1;
  std::memcpy(index.savedBeforeKey.data(), view.Key(last), index.geometry.keySize);
  index.savedBeforeRecno = view.RecordNumber(last);
}

// Keeps the delivered entry and the path to it for the next move of a shared index.
void SaveEntry(NtxIndex& index, const uint8_t* key, uint32_t recno) {
  const uint32_t keySize = index.geometry.keySize;
  std::memcpy(index.savedKey.data(), key, keySize);
  index.savedKey[keySize] = 0;
  index.savedRecno = recno;
  index.savedDepth = index.depth;
  if (index.depth >= 0) {
    std::copy(index.stack.begin(), index.stack.begin() + index.depth + 1, index.savedPath.begin());
  }
  SavePredecessor(index);
}

// Follows the saved path from the current root to the saved level: the root is the current
// root and every level's item still holds the child that is the next level's page. Every page
// is read anew (the cache of a shared index holds nothing from an earlier operation), so
// nothing but the file's current contents decides; no counter is trusted. True with the saved
// level's page as the current page in *view; false when anything differs or a page cannot be
// read. The position is left as it was.
bool FollowSavedPath(NtxIndex& index, NtxPageView* view) {
  const int32_t last = index.savedDepth;
  if (last < 0 || last >= index.stackLength() || index.savedPath[0].page != index.rootPage) {
    return false;
  }
  for (int32_t d = 0; d <= last; ++d) {
    const PositionEntry& level = index.savedPath[d];
    if (PageFetch(index, level.page) < 0) return false;
    *view = NtxPageView(CurrentPage(index), index.geometry);
    if (level.item < 0 || level.item > view->Count()) return false;
    if (d < last && view->Child(static_cast<uint32_t>(level.item)) != index.savedPath[d + 1].page) {
      return false;
    }
  }
  return true;
}

// Makes the saved path, up to its saved level, the current position.
void StandOnSavedPath(NtxIndex& index) {
  const int32_t last = index.savedDepth;
  std::copy(index.savedPath.begin(), index.savedPath.begin() + last + 1, index.stack.begin());
  index.depth = static_cast<int16_t>(last);
}

// Stands on the saved entry through its saved path when the path still leads to it: the last
// level's item holds the saved key and record number. Since an entry (key, record number)
// occurs once in an index, a path that leads to it is the one a search for it would find, and
// this saves that search re-scanning every equal key before it. False, with no current entry,
// otherwise; the caller then searches.
bool RestoreSavedPath(NtxIndex& index) {
  NtxPageView view(nullptr, index.geometry);
  index.depth = -1;
  if (!FollowSavedPath(index, &view)) return false;
  const PositionEntry& level = index.savedPath[index.savedDepth];
  if (level.item >= view.Count()) return false;
  const uint32_t item = static_cast<uint32_t>(level.item);
  if (view.RecordNumber(item) != index.savedRecno ||
      std::memcmp(view.Key(item), index.savedKey.data(), index.geometry.keySize) != 0) {
    return false;
  }
  StandOnSavedPath(index);
  return true;
}

// Stands on the entry that followed a saved entry which is no longer in the index (a search
// did not find it), through the saved path: when the path still leads to the saved leaf and
// the leaf holds the saved key at the saved slot, the entry there is the one that followed
// (a deletion closes the gap in place, and equal keys keep their order, so among equal keys
// nothing but this can tell which of them came after the deleted one). When the saved slot
// was the leaf's last one and the leaf's last key now is the saved key, the follower is the
// entry after it. `key` is the saved key (key size bytes). False when any of this does not
// hold or nothing follows; the position is then undefined.
bool StandOnFollower(NtxIndex& index, const uint8_t* key) {
  NtxPageView view(nullptr, index.geometry);
  if (!FollowSavedPath(index, &view) || view.Count() == 0 || view.Child(0) != 0) return false;
  const uint32_t keySize = index.geometry.keySize;
  const uint32_t slot = static_cast<uint32_t>(index.savedPath[index.savedDepth].item);
  if (slot < view.Count()) {
    if (std::memcmp(view.Key(slot), key, keySize) != 0) return false;
    StandOnSavedPath(index);
    return true;
  }
  if (std::memcmp(view.Key(slot - 1), key, keySize) != 0) return false;
  StandOnSavedPath(index);
  index.stack[index.depth].item = static_cast<int16_t>(slot - 1);
  return MoveNext(index, nullptr, nullptr) == kEngineOk;
}

// Stands on the entry that followed a saved entry on an internal item which is no longer in
// the index: the entry after its predecessor (SavePredecessor), found in the saved entry's
// place when the saved path still leads there, else by a search. False when there is no
// predecessor, it is gone too, or nothing follows it; the position is then undefined.
bool StandAfterPredecessor(NtxIndex& index) {
  if (index.savedBeforeRecno == 0) return false;
  const uint32_t keySize = index.geometry.keySize;
  NtxPageView view(nullptr, index.geometry);
  bool inPlace = false;
  if (FollowSavedPath(index, &view)) {
    const int32_t slot = index.savedPath[index.savedDepth].item;
    inPlace = slot < view.Count() &&
              view.RecordNumber(static_cast<uint32_t>(slot)) == index.savedBeforeRecno &&
              std::memcmp(view.Key(static_cast<uint32_t>(slot)), index.savedBeforeKey.data(), keySize) == 0;
  }
  if (inPlace) {
    StandOnSavedPath(index);
  } else {
    uint8_t key[kNtxMaxKeySize + 1];
    std::memcpy(key, index.savedBeforeKey.data(), keySize);
    key[keySize] = 0;
    uint32_t recno = index.savedBeforeRecno;
    if (TreeSearch(index, key, &recno, kSeekEntry) != kEngineOk) return false;
  }
  return MoveNext(index, nullptr, nullptr) == kEngineOk;
}

// Re-establishes the position of a shared index on its saved entry before a next or previous
// move, and delivers the entry it stands on. 0: on the saved entry. 203: nothing was saved
// (no position). 204: the saved entry is gone; on the entry that followed it. 100: the saved
// entry is gone and nothing followed it; on the last entry. 202: the index is empty. Or an
// error.
int32_t Reposition(NtxIndex& index, uint8_t* bytes, uint32_t* recno) {
  const uint32_t keySize = index.geometry.keySize;
  index.depth = -1;
  if (index.savedRecno == 0) return kStatusNoEntry;
  if (RestoreSavedPath(index)) {
    std::memcpy(bytes, index.savedKey.data(), keySize);
    bytes[keySize] = 0;
    *recno = index.savedRecno;
    return kEngineOk;
  }
  // The search overwrites the saved entry with the entry it stops on.
  uint8_t savedKey[kNtxMaxKeySize + 1];
  std::memcpy(savedKey, index.savedKey.data(), keySize + 1);
  const uint32_t savedRecno = index.savedRecno;
  int32_t rc = TreeSearch(index, index.savedKey.data(), &index.savedRecno, kSeekEntry);
  if (rc == kStatusNotFound || rc == kStatusLast) {
    // The saved entry is gone. The search stands after every entry with its key, but the
    // saved path or the saved entry's predecessor may still tell which of them followed it.
    if (StandOnFollower(index, savedKey) || StandAfterPredecessor(index)) {
      const int32_t delivered = Deliver(index, bytes, recno, true);
      return delivered < 0 ? delivered : kStatusNotFound;
    }
    std::memcpy(index.savedKey.data(), savedKey, keySize + 1);
    index.savedRecno = savedRecno;
    rc = TreeSearch(index, index.savedKey.data(), &index.savedRecno, kSeekEntry);
  }
  if (rc < 0) return rc;
  if (index.depth >= 0 && rc != kStatusEmpty) {
    std::memcpy(bytes, index.savedKey.data(), keySize);
    bytes[keySize] = 0;
    *recno = index.savedRecno;
  }
  return rc;
}

bool ValidSeekMode(int32_t mode) {
  return mode == kSeekPrefix || mode == kSeekEntry || (mode >= kSeekBefore && mode <= kSeekAfter);
}

}  // namespace

int32_t MoveFirst(NtxIndex& index, uint8_t* key, uint32_t* recno) {
  NtxPageView view(nullptr, index.geometry);
  int32_t rc = StartAtRoot(index, &view);
  if (rc != kEngineOk) return rc;
  rc = DescendLeftmost(index, view.Child(0));
  if (rc < 0) return rc;
  return Deliver(index, key, recno, true);
}

int32_t MoveLast(NtxIndex& index, uint8_t* key, uint32_t* recno) {
  NtxPageView view(nullptr, index.geometry);
  int32_t rc = StartAtRoot(index, &view);
  if (rc != kEngineOk) return rc;
  index.stack[0].item = static_cast<int16_t>(view.Count());
  const uint32_t child = view.Child(view.Count());
  if (child == 0) {
    --index.stack[0].item;
  } else {
    rc = DescendRightmost(index, child);
    if (rc < 0) return rc;
  }
  return Deliver(index, key, recno, true);
}

int32_t MoveNext(NtxIndex& index, uint8_t* key, uint32_t* recno) {
  if (index.depth < 0) return MoveFirst(index, key, recno);
  NtxPageView view(nullptr, index.geometry);
  int32_t rc = FetchLevel(index, index.depth, &view);
  if (rc < 0) return rc;
  PositionEntry& here = index.stack[index.depth];
  if (here.item < 0) here.item = -1;
  ++here.item;
  if (here.item <= view.Count() && view.Child(static_cast<uint32_t>(here.item)) != 0) {
    rc = DescendLeftmost(index, view.Child(static_cast<uint32_t>(here.item)));
    if (rc < 0) return rc;
    return Deliver(index, key, recno, true);
  }
  while (index.stack[index.depth].item >= view.Count()) {
    if (index.depth == 0) {
      rc = MoveLast(index, key, recno);
      return rc == kEngineOk ? SetEngineError(kStatusLast) : rc;
    }
    --index.depth;
    rc = FetchLevel(index, index.depth, &view);
    if (rc < 0) return rc;
  }
  return Deliver(index, key, recno, true);
}

int32_t MovePrevious(NtxIndex& index, uint8_t* key, uint32_t* recno) {
  if (index.depth < 0) return MoveLast(index, key, recno);
  NtxPageView view(nullptr, index.geometry);
  int32_t rc = FetchLevel(index, index.depth, &view);
  if (rc < 0) return rc;
  PositionEntry& here = index.stack[index.depth];
  if (here.item > view.Count()) here.item = static_cast<int16_t>(view.Count());
  if (here.item >= 0 && view.Child(static_cast<uint32_t>(here.item)) != 0) {
    rc = DescendRightmost(index, view.Child(static_cast<uint32_t>(here.item)));
    if (rc < 0) return rc;
    return Deliver(index, key, recno, true);
  }
  if (here.item > 0) {
    --here.item;
    return Deliver(index, key, recno, true);
  }
  for (;;) {
    if (index.depth == 0) {
      rc = MoveFirst(index, key, recno);
      return rc == kEngineOk ? SetEngineError(kStatusFirst) : rc;
    }
    --index.depth;
    rc = FetchLevel(index, index.depth, &view);
    if (rc < 0) return rc;
    PositionEntry& up = index.stack[index.depth];
    if (up.item > view.Count()) up.item = static_cast<int16_t>(view.Count());
    --up.item;
    if (up.item >= 0) break;
  }
  return Deliver(index, key, recno, true);
}

int32_t TreeSearch(NtxIndex& index, uint8_t* key, uint32_t* recno, int32_t mode) {
  const uint32_t keySize = index.geometry.keySize;
  uint32_t n = keySize;
  if (!index.binaryCompare && mode != kSeekEntry) {
    n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(key), keySize));
  }
  return TreeSearchOver(index, key, recno, mode, n);
}

int32_t TreeSearchOver(NtxIndex& index, uint8_t* key, uint32_t* recno, int32_t mode,
                       uint32_t n) {
  const uint32_t keySize = index.geometry.keySize;
  if (n > keySize) n = keySize;
  // The search key and record number stay as given while key and *recno receive entries.
  uint8_t searchKey[kNtxMaxKeySize + 1];
  std::memcpy(searchKey, key, keySize);
  const uint32_t searchRecno = *recno;

  NtxPageView view(nullptr, index.geometry);
  int32_t rc = StartAtRoot(index, &view);
  if (rc != kEngineOk) return rc;
  for (;;) {
    int r = 0;
    const uint32_t p = FindPosition(index, view, searchKey, n, searchRecno, mode, &r);
    const uint32_t count = view.Count();
    if (p == count) {
      if (view.Child(count - 1) != 0) {
        index.stack[index.depth].item = static_cast<int16_t>(count);
        rc = PushLevel(index, view.Child(count), &view);
        if (rc < 0) return rc;
        continue;
      }
      index.stack[index.depth].item = static_cast<int16_t>(count - 1);
      return SearchPastLeaf(index, searchKey, n, searchRecno, mode, key, recno);
    }
    index.stack[index.depth].item = static_cast<int16_t>(p);
    if (r == 0) {
      std::memcpy(key, view.Key(p), keySize);
      *recno = view.RecordNumber(p);
      return kEngineOk;
    }
    const uint32_t child = view.Child(p);
    if (child != 0) {
      rc = PushLevel(index, child, &view);
      if (rc < 0) return rc;
      continue;
    }
    std::memcpy(key, view.Key(p), keySize);
    *recno = view.RecordNumber(p);
    if (mode != kSeekAtOrAfter && mode != kSeekAfter) return kStatusNotFound;
    if (!index.Descending()) return kEngineOk;
    rc = MovePrevious(index, key, recno);
    if (rc < 0) return rc;
    return rc == kStatusFirst ? kStatusNotFound : kEngineOk;
  }
}

namespace {

// The search key is the first `length` bytes of key (at most key size), taken unchanged. The
// modes that compare whole keys pad a shorter one with spaces; the others compare `length`
// bytes (a prefix).
int32_t Seek(NtxIndex& index, char* key, uint32_t length, uint32_t* recno, int32_t mode) {
  int32_t rc = RefreshIfStale(index);
  if (rc < 0) return SetEngineError(rc);
  const uint32_t keySize = index.geometry.keySize;
  length = std::min(length, keySize);
  uint32_t compared = length;
  if (mode == kSeekEntry || mode == kSeekAtOrBefore || mode == kSeekEqual || mode == kSeekAtOrAfter) {
    std::memset(key + length, ' ', keySize - length);
    key[keySize] = '\0';
    compared = keySize;
  }
  uint8_t* bytes = reinterpret_cast<uint8_t*>(key);
  rc = TreeSearchOver(index, bytes, recno, mode, compared);
  int32_t status = rc;
  const bool descending = index.Descending();
  auto previous = [&](int32_t onFirst, int32_t otherwise) {
    const int32_t moved = MovePrevious(index, bytes, recno);
    if (moved < 0) return moved;
    return moved == kStatusFirst ? onFirst : otherwise;
  };
  if (rc >= 0) {
    switch (mode) {
      case kSeekPrefix:
        if (rc == kStatusNotFound && !descending) status = previous(kStatusNoEntry, kStatusNotFound);
        if (rc == kStatusLast) status = kStatusNotFound;
        break;
      case kSeekEntry:
        if (rc == kStatusLast) status = kStatusNoEntry;
        break;
      case kSeekBefore:
      case kSeekAtOrBefore:
        if (!descending) {
          if (rc == kStatusNotFound) status = previous(kStatusNotFound, kEngineOk);
          if (rc == kStatusLast) status = kEngineOk;
        } else {
          if (rc == kStatusNotFound) status = kEngineOk;
          if (rc == kStatusLast) status = kStatusNotFound;
        }
        break;
      case kSeekEqual:
        if (rc == kStatusNotFound && !descending) status = previous(kStatusNotFound, kStatusNotFound);
        if (rc == kStatusLast) status = kStatusNotFound;
        break;
      default:  // kSeekAtOrAfter, kSeekAfter
        if (rc == kStatusLast) status = descending ? kEngineOk : kStatusNotFound;
        break;
    }
  }
  if (status >= 0 && status != kStatusEmpty && index.Has(kIndexShared) && index.Has(kIndexDirectWrite)) {
    SaveEntry(index, bytes, *recno);
  }
  DropCache(index);
  return SetEngineError(status);
}

int32_t Move(NtxIndex& index, char* key, uint32_t* recno, int32_t move) {
  int32_t rc = RefreshIfStale(index);
  if (rc < 0) return SetEngineError(rc);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(key);
  const bool sharedDirect = index.Has(kIndexShared) && index.Has(kIndexDirectWrite);
  int32_t status = kEngineOk;
  bool done = false;
  if (sharedDirect && (move == kMoveNext || move == kMovePrevious)) {
    rc = Reposition(index, bytes, recno);
    if (rc < 0) {
      DropCache(index);
      return SetEngineError(rc);
    }
    if (rc != kEngineOk) status = rc;
    if (move == kMoveNext && rc == kStatusNotFound) done = true;
    if (move == kMovePrevious && rc == kStatusLast) {
      status = kStatusNotFound;
      done = true;
    }
  }
  if (!done) {
    switch (move) {
      case kMoveFirst: rc = MoveFirst(index, bytes, recno); break;
      case kMoveLast: rc = MoveLast(index, bytes, recno); break;
      case kMoveNext:
        rc = MoveNext(index, bytes, recno);
        if (rc == kStatusLast) rc = kStatusNoEntry;
        break;
      default:
        rc = MovePrevious(index, bytes, recno);
        if (rc == kStatusFirst) rc = kStatusNoEntry;
        break;
    }
    if (rc < 0) {
      DropCache(index);
      return SetEngineError(rc);
    }
    if (rc != kEngineOk) status = rc;
  }
  if (sharedDirect && status != kStatusEmpty) SaveEntry(index, bytes, *recno);
  DropCache(index);
  return SetEngineError(status);
}

// Runs one search or move. A shared index whose handle does not hold the update lock takes the
// read lock for it (TakeReadLock): no writer changes the tree while it is read, so the
// operation sees the index between two whole changes, never a state that a change passes
// through (a parent still naming a page just emptied or freed, a split page whose parent is
// not written yet).
template <typename Operation>
int32_t UnderReadLock(NtxIndex& index, Operation operation) {
  if (!index.Has(kIndexShared) || index.lockState == kLockStateUpdate) return operation();
  bool locked = false;
  int32_t rc = TakeReadLock(index, &locked);
  if (rc < 0) return SetEngineError(rc);
  SetEngineError(kEngineOk);
  rc = operation();
  if (locked) {
    const int32_t unlocked = ReleaseReadLock(index);
    if (rc >= 0 && unlocked < 0) rc = unlocked;
  }
  return SetEngineError(rc);
}

}  // namespace

int32_t NtxSeek(int32_t engineHandle, char* key, uint32_t length, uint32_t* recno, int32_t mode) {
  NtxIndex* found = SelectIndex(engineHandle);
  if (!found) return Engine().engineError;
  NtxIndex& index = *found;
  if (!key || !recno || !ValidSeekMode(mode)) return SetEngineError(kErrInvalidCommand);
  return UnderReadLock(index, [&] { return Seek(index, key, length, recno, mode); });
}

int32_t NtxSeek(int32_t engineHandle, char* text, uint32_t* recno, int32_t mode) {
  const NtxIndex* index = SelectIndex(engineHandle);
  if (!index) return Engine().engineError;
  if (!text || !recno || !ValidSeekMode(mode)) return SetEngineError(kErrInvalidCommand);
  return NtxSeek(engineHandle, text, TextKeyLength(*index, text), recno, mode);
}

int32_t NtxMove(int32_t engineHandle, char* key, uint32_t* recno, int32_t moveCode) {
  NtxIndex* found = SelectIndex(engineHandle);
  if (!found) return Engine().engineError;
  NtxIndex& index = *found;
  if (!key || !recno) return SetEngineError(kErrInvalidCommand);
  const int32_t move = moveCode & ~0x01;
  if (move != kMoveFirst && move != kMoveLast && move != kMoveNext && move != kMovePrevious) {
    return SetEngineError(kErrInvalidCommand);
  }
  return UnderReadLock(index, [&] { return Move(index, key, recno, move); });
}

int32_t NtxFirst(int32_t h, char* key, uint32_t* recno) { return NtxMove(h, key, recno, kMoveFirst); }
int32_t NtxLast(int32_t h, char* key, uint32_t* recno) { return NtxMove(h, key, recno, kMoveLast); }
int32_t NtxNext(int32_t h, char* key, uint32_t* recno) { return NtxMove(h, key, recno, kMoveNext); }
int32_t NtxPrevious(int32_t h, char* key, uint32_t* recno) {
  return NtxMove(h, key, recno, kMovePrevious);
}
