/*
 * Keeps index pages in a fixed set of entries, linked from most to least recently used through
 * entry numbers. A fetch or claim looks the offset up in the map, and on a miss takes a spare
 * entry or evicts the back one, fills its buffer and links it at the front. Touching a page either
 * marks it for a later write or writes it at once, and buffered writes pass through a walk that
 * puts recorded predecessors first. A change spanning pages must name each page before modifying
 * it, between its begin and end calls, because these calls share the state of the change in the
 * cache.
 */
#include "index/page_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "index/ntx_file.h"
#include "table/io.h"

namespace {

// Setup and growth resize only the entries, so this list catches up on first use. The reference
// answered stays good until the entry array grows and a later call resizes the list.
std::vector<uint32_t>& WriteAfter(PageCache& cache, int32_t e) {
  if (cache.writeAfter.size() < cache.entries.size()) cache.writeAfter.resize(cache.entries.size());
  return cache.writeAfter[static_cast<size_t>(e)];
}

uint32_t& Visit(PageCache& cache, int32_t e) {
  if (cache.visits.size() < cache.entries.size()) cache.visits.resize(cache.entries.size());
  return cache.visits[static_cast<size_t>(e)];
}

// Entry numbers stand in for pointers, with -1 as the end mark, so removing an end entry moves
// front or back instead of a neighbour's link. Removing the sole entry leaves both at -1.
void Unlink(PageCache& cache, int32_t e) {
  CacheEntry& entry = cache.entries[e];
  if (entry.newer >= 0) {
    cache.entries[entry.newer].older = entry.older;
  } else {
    cache.front = entry.older;
  }
  if (entry.older >= 0) {
    cache.entries[entry.older].newer = entry.newer;
  } else {
    cache.back = entry.newer;
  }
  entry.newer = entry.older = -1;
}

// The entry must be unlinked already, since its old links are overwritten. In an empty list it
// becomes the back as well.
void LinkFront(PageCache& cache, int32_t e) {
  CacheEntry& entry = cache.entries[e];
  entry.newer = -1;
  entry.older = cache.front;
  if (cache.front >= 0) cache.entries[cache.front].newer = e;
  cache.front = e;
  if (cache.back < 0) cache.back = e;
}

void MoveToFront(PageCache& cache, int32_t e) {
  if (cache.front == e) return;
  Unlink(cache, e);
  LinkFront(cache, e);
}

// Takes an in-use entry out of use; its buffer becomes spare.
void Forget(PageCache& cache, int32_t e) {
  CacheEntry& entry = cache.entries[e];
  Unlink(cache, e);
  // The map entry is found through the offset, so this must come before the offset is reset.
  cache.index.erase(entry.pageOffset);
  entry.pageOffset = 0;
  entry.state = 0;
  // The list belongs to the entry number, not the page, so leftovers would impose this page's
  // order on the next one loaded here.
  WriteAfter(cache, e).clear();
  --cache.pagesLoaded;
  cache.spare.push_back(e);
}

int32_t FindEntry(const PageCache& cache, uint32_t pageOffset) {
  auto it = cache.index.find(pageOffset);
  return it == cache.index.end() ? -1 : it->second;
}

// The entry of page p when it is cached and modified, else -1.
int32_t ModifiedEntry(const PageCache& cache, uint32_t pageOffset) {
  const int32_t e = FindEntry(cache, pageOffset);
  return e >= 0 && (cache.entries[e].state & kCacheModified) ? e : -1;
}

// A failed seek or write leaves the marks and the order list untouched, so this entry still counts
// as modified. After success the page is in the file, so it is neither modified nor fresh and
// waits for nothing.
int32_t WriteEntry(NtxIndex& index, int32_t e) {
  CacheEntry& entry = index.cache.entries[e];
  int32_t rc = IoSeek(index.file, entry.pageOffset);
  if (rc == kEngineOk) rc = IoWrite(index.file, entry.buffer.get(), kNtxPageSize, index.commit);
  if (rc < 0) return rc;
  entry.state &= static_cast<uint8_t>(~(kCacheModified | kCacheFresh));
  WriteAfter(index.cache, e).clear();
  return kEngineOk;
}

bool IsFresh(const PageCache& cache, int32_t e) { return e >= 0 && (cache.entries[e].state & kCacheFresh); }

// True for a tree page with children: not a leaf, and not a page on the free-page list (whose
// first bytes hold a link instead of a count and a slot table).
bool IsInternal(const NtxIndex& index, int32_t e) {
  const CacheEntry& entry = index.cache.entries[e];
  if (entry.state & kCacheFreePage) return false;
  const uint32_t slot = NtxGet16(entry.buffer.get() + 2);
  // The first slot leads to the first item, whose leading four bytes are the child offset, zero in
  // a leaf. The bound keeps those four bytes inside the buffer: with 1024-byte pages, slot 1020 is
  // the last one accepted.
  return slot + 4 <= kNtxPageSize && NtxGet32(entry.buffer.get() + slot) != 0;
}

// Adds the modified fresh pages that an internal page names to the pages written before it.
void AddFreshChildren(NtxIndex& index, int32_t e) {
  if (!IsInternal(index, e)) return;
  const NtxPageView view(index.cache.entries[e].buffer.get(), index.geometry);
  const uint32_t count = view.Count();
  // A page with n items has n + 1 children, hence the inclusive bound: 3 items give children 0 to
  // 3. The second test caps the loop at what the geometry allows.
  for (uint32_t i = 0; i <= count && i <= index.geometry.maxItems; ++i) {
    const int32_t child = ModifiedEntry(index.cache, view.Child(i));
    if (IsFresh(index.cache, child)) WriteAfter(index.cache, e).push_back(view.Child(i));
  }
}

// Writes entry `first` after the modified pages it must follow, depth first (rule 6). An entry
// met again while its own predecessors are being written (a cycle, which the recorded orders
// never form) is written where it is met.
int32_t WriteInOrder(NtxIndex& index, int32_t first) {
  PageCache& cache = index.cache;
  // This path writes without looking at the modified mark. Direct-write mode needs that, because
  // PageTouch does not set the mark there and the loop below would skip the page.
  if (WriteAfter(cache, first).empty() && (index.Has(kIndexDirectWrite) || !IsInternal(index, first))) {
    return WriteEntry(index, first);  // nothing to write first
  }
  // A new number for each walk makes all older marks stale at once, so the visit list needs no
  // clearing.
  const uint32_t mark = ++cache.visitMark;
  std::vector<int32_t> pending{first};
  Visit(cache, first) = mark;
  AddFreshChildren(index, first);
  while (!pending.empty()) {
    const int32_t e = pending.back();
    std::vector<uint32_t>& after = WriteAfter(cache, e);
    // An entry stays on the stack until its list is empty, then is written. If A waits for B and B
    // for C, all modified, the stack grows A, B, C and the writes go C, B, A.
    if (!after.empty()) {
      const int32_t before = ModifiedEntry(cache, after.back());
      after.pop_back();
      // Predecessors already written or no longer cached answer -1 and hold nothing back. The mark
      // keeps a page reached by two routes from being stacked twice.
      if (before >= 0 && Visit(cache, before) != mark) {
        Visit(cache, before) = mark;
        AddFreshChildren(index, before);
        pending.push_back(before);
      }
      continue;
    }
    if (cache.entries[e].state & kCacheModified) {
      const int32_t rc = WriteEntry(index, e);
      if (rc < 0) return rc;
    }
    pending.pop_back();
  }
  return kEngineOk;
}

// True when the modified page `early` must reach the file before page `late` (directly or
// through other modified pages).
bool MustPrecede(PageCache& cache, uint32_t early, int32_t late) {
  // Searches backwards from `late` through the recorded lists without changing them. If C waits
  // for B and B for A, all modified, asking whether A precedes C finds B first, then A, and
  // answers true. An unmodified page ends its branch, as it has nothing left to write.
  const uint32_t mark = ++cache.visitMark;
  std::vector<int32_t> pending{late};
  while (!pending.empty()) {
    const int32_t e = pending.back();
    pending.pop_back();
    for (const uint32_t page : WriteAfter(cache, e)) {
      const int32_t before = ModifiedEntry(cache, page);
      if (before < 0 || Visit(cache, before) == mark) continue;
      if (page == early) return true;
      Visit(cache, before) = mark;
      pending.push_back(before);
    }
  }
  return false;
}

// An entry to load page p into: a spare buffer, or the least recently used page (written first
// when modified). The entry is out of use when this answers 0.
int32_t TakeEntry(NtxIndex& index, int32_t* out) {
  PageCache& cache = index.cache;
  if (!cache.spare.empty()) {
    *out = cache.spare.back();
    cache.spare.pop_back();
    return kEngineOk;
  }
  const int32_t e = cache.back;
  // No spare and no entry in use means that the cache has no buffer to give.
  if (e < 0) return SetEngineError(kErrNoPagesLoaded);
  CacheEntry& entry = cache.entries[e];
  if (entry.state & kCacheModified) {
    const int32_t rc = WriteInOrder(index, e);
    if (rc < 0) return rc;
  }
  // The write has to succeed before this point, since forgetting discards the only copy of the
  // changes. Forget puts the entry last on the spare list, and the pop below takes that same entry
  // off again for the caller.
  Forget(cache, e);
  cache.spare.pop_back();
  *out = e;
  return kEngineOk;
}

// Expects an entry that is off the spare list and a page that is not cached yet. Assigning the
// state, rather than adding to it, starts the page unmodified and not fresh.
void Install(PageCache& cache, int32_t e, uint32_t pageOffset) {
  CacheEntry& entry = cache.entries[e];
  entry.pageOffset = pageOffset;
  entry.state = kCacheInUse;
  WriteAfter(cache, e).clear();
  ++cache.pagesLoaded;
  cache.index[pageOffset] = e;
  LinkFront(cache, e);
}

int32_t LoadInto(NtxIndex& index, int32_t e, uint32_t pageOffset, bool read) {
  uint8_t* buffer = index.cache.entries[e].buffer.get();
  if (!read) {
    std::memset(buffer, 0, kNtxPageSize);
    return kEngineOk;
  }
  int32_t rc = IoSeek(index.file, pageOffset);
  if (rc == kEngineOk) rc = IoRead(index.file, buffer, kNtxPageSize);
  return rc;
}

}  // namespace

bool ValidPageOffset(const NtxIndex& index, uint32_t p) {
  // With a file length of 4096 the accepted offsets are 1024, 2048 and 3072. Zero is refused,
  // which lets it mean "no page" elsewhere.
  return p >= kNtxPageSize && p % kNtxPageSize == 0 && p < index.fileLength;
}

int32_t PageFetch(NtxIndex& index, uint32_t p) {
  if (!ValidPageOffset(index, p)) return SetEngineError(kErrReposition);
  PageCache& cache = index.cache;
  int32_t e = FindEntry(cache, p);
  if (e >= 0) {
    CacheEntry& entry = cache.entries[e];
    if (entry.state & kCacheFreePage) {
      // A page released to the free list is a tree page again only once it is sound.
      if (NtxValidatePage(entry.buffer.get(), index.geometry) < 0) return SetEngineError(kErrCorrupted);
      entry.state &= static_cast<uint8_t>(~kCacheFreePage);
    }
    MoveToFront(cache, e);
    return kEngineOk;
  }
  int32_t rc = TakeEntry(index, &e);
  if (rc < 0) return rc;
  rc = LoadInto(index, e, p, true);
  // Checking before Install keeps an unsound page out of the map and the order list.
  if (rc == kEngineOk && NtxValidatePage(cache.entries[e].buffer.get(), index.geometry) < 0) {
    rc = SetEngineError(kErrCorrupted);
  }
  if (rc < 0) {
    // The entry is in neither list at this point, so without this its buffer would be lost to the
    // cache. A page evicted to make room stays evicted.
    cache.spare.push_back(e);
    return rc;
  }
  Install(cache, e, p);
  return kEngineOk;
}

int32_t PageClaim(NtxIndex& index, uint32_t p, bool read) {
  if (!ValidPageOffset(index, p)) return SetEngineError(kErrReposition);
  PageCache& cache = index.cache;
  int32_t e = FindEntry(cache, p);
  // A cached page keeps its bytes as they are, whatever `read` says. A free-page mark also stays,
  // so the next PageFetch still validates the page.
  if (e >= 0) {
    MoveToFront(cache, e);
    return kEngineOk;
  }
  int32_t rc = TakeEntry(index, &e);
  if (rc < 0) return rc;
  rc = LoadInto(index, e, p, read);
  if (rc < 0) {
    cache.spare.push_back(e);
    return rc;
  }
  Install(cache, e, p);
  return kEngineOk;
}

void MarkFreePage(NtxIndex& index, uint32_t p) {
  const int32_t e = FindEntry(index.cache, p);
  // A page that is not cached needs no mark, because PageFetch validates whatever it reads from
  // the file.
  if (e >= 0) index.cache.entries[e].state |= kCacheFreePage;
}

int32_t PeekPage(NtxIndex& index, uint32_t pageOffset, uint8_t* out) {
  if (!ValidPageOffset(index, pageOffset)) return SetEngineError(kErrReposition);
  // The cached copy must win, since in buffered mode it may hold changes that the file lacks.
  if (const uint8_t* cached = CachedPage(index, pageOffset)) {
    std::memcpy(out, cached, kNtxPageSize);
    return kEngineOk;
  }
  int32_t rc = IoSeek(index.file, pageOffset);
  if (rc == kEngineOk) rc = IoRead(index.file, out, kNtxPageSize);
  return rc;
}

int32_t PageTouch(NtxIndex& index, uint32_t p) {
  if (index.Has(kIndexReadOnly)) return SetEngineError(kErrReadOnly);
  if (!ValidPageOffset(index, p)) return SetEngineError(kErrReposition);
  PageCache& cache = index.cache;
  if (cache.pagesLoaded == 0) return SetEngineError(kErrNoPagesLoaded);
  const int32_t e = FindEntry(cache, p);
  if (e < 0) return SetEngineError(kErrPageNotLoaded);
  CacheEntry& entry = cache.entries[e];
  if (!index.Has(kIndexDirectWrite)) {
    entry.state |= kCacheModified;
    index.needsFlush = 1;
    if (!cache.writeThrough) {
      // Remembered so that PageChangeWriteThrough can write the pages this change has already
      // modified.
      cache.changeMarked.push_back(p);
      return kEngineOk;
    }
  }
  const int32_t rc = WriteInOrder(index, e);
  if (rc < 0) return rc;
  // Without the update lock another process may change the page after this write, so the copy is
  // not kept. Callers must fetch p again before using its buffer.
  if (index.Has(kIndexShared) && index.lockState != kLockStateUpdate) Forget(cache, e);
  return kEngineOk;
}

void PageChangeBegin(NtxIndex& index) {
  PageCache& cache = index.cache;
  cache.lastChanged = 0;
  cache.changeMarked.clear();
  cache.writeThrough = false;
}

void PageChangeEnd(NtxIndex& index) { PageChangeBegin(index); }

bool PageChangeWritesThrough(const NtxIndex& index) {
  return index.Has(kIndexDirectWrite) || index.cache.writeThrough;
}

int32_t PageChangeNext(NtxIndex& index, uint32_t p) {
  PageCache& cache = index.cache;
  const uint32_t previous = cache.lastChanged;
  cache.lastChanged = p;
  // The last page is recorded even when nothing needs ordering. Once pages are written as they are
  // touched, the order of the touches is itself the file order.
  if (PageChangeWritesThrough(index) || previous == 0 || previous == p) return kEngineOk;
  const int32_t before = ModifiedEntry(cache, previous);
  const int32_t e = FindEntry(cache, p);
  if (e < 0) return SetEngineError(kErrPageNotLoaded);
  // Nothing to order after a page already in the file, or around a fresh page.
  if (before < 0 || IsFresh(cache, before) || IsFresh(cache, e)) return kEngineOk;
  if (MustPrecede(cache, p, before)) {
    const int32_t rc = WriteInOrder(index, e);
    if (rc < 0) return rc;
  }
  std::vector<uint32_t>& after = WriteAfter(cache, e);
  // Naming page 2048 and then 4096 puts 2048 in the list of 4096's entry. The search keeps
  // repeated changes to the same pair from growing the list.
  if (std::find(after.begin(), after.end(), previous) == after.end()) after.push_back(previous);
  return kEngineOk;
}

void PageMarkFresh(NtxIndex& index, uint32_t p) {
  const int32_t e = FindEntry(index.cache, p);
  if (e < 0) return;
  index.cache.entries[e].state |= kCacheFresh;
  WriteAfter(index.cache, e).clear();
}

int32_t PageWritePredecessors(NtxIndex& index, uint32_t p) {
  PageCache& cache = index.cache;
  const int32_t e = FindEntry(cache, p);
  if (e < 0) return kEngineOk;
  // Works on a copy because WriteInOrder removes items from the lists it walks, which could
  // include this one. Page p itself is not asked for here, only the pages it waits for.
  const std::vector<uint32_t> before = WriteAfter(cache, e);
  for (const uint32_t page : before) {
    const int32_t b = ModifiedEntry(cache, page);
    if (b < 0) continue;
    const int32_t rc = WriteInOrder(index, b);
    if (rc < 0) return rc;
  }
  return kEngineOk;
}

int32_t PageChangeWriteThrough(NtxIndex& index) {
  PageCache& cache = index.cache;
  if (PageChangeWritesThrough(index)) return kEngineOk;
  // Set before the writes, so every later touch in this change goes to the file at once. A page
  // touched twice is listed twice, but its first write clears the mark and the second turn skips
  // it.
  cache.writeThrough = true;
  for (const uint32_t p : cache.changeMarked) {
    const int32_t e = ModifiedEntry(cache, p);
    if (e < 0) continue;
    const int32_t rc = WriteInOrder(index, e);
    if (rc < 0) return rc;
  }
  cache.changeMarked.clear();
  return kEngineOk;
}

// The pointer is good only while the page stays cached, since a later fetch or claim may evict it
// and refill the same buffer.
uint8_t* CurrentPage(NtxIndex& index) {
  const PageCache& cache = index.cache;
  return cache.front < 0 ? nullptr : cache.entries[cache.front].buffer.get();
}

uint8_t* CachedPage(NtxIndex& index, uint32_t p) {
  const int32_t e = FindEntry(index.cache, p);
  return e < 0 ? nullptr : index.cache.entries[e].buffer.get();
}

void ForgetCache(NtxIndex& index) {
  PageCache& cache = index.cache;
  cache.index.clear();
  cache.spare.clear();
  // The spare list is rebuilt from the entries that own a buffer, so entries beyond the buffer
  // count stay out of it. Buffers are kept, not freed.
  for (int32_t e = 0; e < static_cast<int32_t>(cache.entries.size()); ++e) {
    CacheEntry& entry = cache.entries[e];
    entry.pageOffset = 0;
    entry.state = 0;
    entry.newer = entry.older = -1;
    if (entry.buffer) cache.spare.push_back(e);
  }
  for (std::vector<uint32_t>& after : cache.writeAfter) after.clear();
  cache.front = cache.back = -1;
  cache.pagesLoaded = 0;
  index.depth = -1;
}

void DropCache(NtxIndex& index) {
  if (!index.Has(kIndexShared) || !index.Has(kIndexDirectWrite)) return;
  ForgetCache(index);
  // Another process may change the root and the free-page list before the next operation, and
  // it need not be this process that releases the update lock: without the lock, the live
  // fields are read again before the next search or move.
  if (index.lockState != kLockStateUpdate) index.flags |= kIndexStale;
}

int32_t WriteModifiedPages(NtxIndex& index) {
  // Writing does not relink entries, so following `older` during the walk is sound. Pages already
  // written as predecessors have lost their mark and are passed over.
  for (int32_t e = index.cache.front; e >= 0; e = index.cache.entries[e].older) {
    if (index.cache.entries[e].state & kCacheModified) {
      const int32_t rc = WriteInOrder(index, e);
      if (rc < 0) return rc;
    }
  }
  return kEngineOk;
}

// The answer may be lower than `buffers` when memory runs short, and is 0 when the entry array
// cannot be allocated, so callers must check it.
int32_t CacheInit(PageCache& cache, int32_t capacity, int32_t buffers) {
  try {
    cache.entries.clear();
    cache.entries.resize(static_cast<size_t>(capacity));
    cache.index.reserve(static_cast<size_t>(buffers));
  } catch (const std::bad_alloc&) {
    cache.entries.clear();
    return 0;
  }
  cache.front = cache.back = -1;
  cache.pagesLoaded = 0;
  cache.bufferCount = 0;
  cache.spare.clear();
  return CacheGrow(cache, buffers);
}

int32_t CacheGrow(PageCache& cache, int32_t count) {
  try {
    if (count > static_cast<int32_t>(cache.entries.size())) cache.entries.resize(static_cast<size_t>(count));
    // Reserving up front means that the push in the loop below needs no allocation.
    cache.spare.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return cache.bufferCount;
  }
  // Buffers fill entries from 0 upwards, so entries below bufferCount own one. A failed allocation
  // ends the loop and keeps those already obtained.
  while (cache.bufferCount < count) {
    CacheEntry& entry = cache.entries[cache.bufferCount];
    entry.buffer.reset(new (std::nothrow) uint8_t[kNtxPageSize]);
    if (!entry.buffer) break;
    cache.spare.push_back(cache.bufferCount);
    ++cache.bufferCount;
  }
  return cache.bufferCount;
}

void CacheShrink(PageCache& cache, int32_t count) {
  // Cuts from the top to keep buffers in the lowest entries: going from 8 to 5 clears entries 5, 6
  // and 7, even if they were used most recently. Modified pages there are not written.
  for (int32_t e = count; e < cache.bufferCount; ++e) {
    CacheEntry& entry = cache.entries[e];
    if (entry.state & kCacheInUse) {
      Unlink(cache, e);
      cache.index.erase(entry.pageOffset);
      --cache.pagesLoaded;
    }
    entry.pageOffset = 0;
    entry.state = 0;
    if (static_cast<size_t>(e) < cache.writeAfter.size()) cache.writeAfter[static_cast<size_t>(e)].clear();
    entry.buffer.reset();
  }
  // Removed entries have no buffer any more, so leaving their numbers here would let TakeEntry
  // hand out a null buffer.
  std::erase_if(cache.spare, [count](int32_t e) { return e >= count; });
  if (count < cache.bufferCount) cache.bufferCount = count;
}
