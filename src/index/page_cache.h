// Page cache of one open index.
//
// Rules:
//  1. The cache keeps its in-use entries in most-recently-used order: the front entry is the
//     page used last and is the current page after every PageFetch. Eviction takes the back.
//  2. A page is in at most one entry; `index` maps each in-use page offset to its entry.
//  3. In-use entries never exceed the buffer count; every in-use entry owns a 1024-byte buffer.
//  4. A modified entry (buffered mode only) is written before its buffer is reused, and by
//     NtxFlush.
//  5. A page read from the file is validated (NtxValidatePage) before it enters the cache, so
//     every cached page has its item count and slot offsets inside the page.
//  6. Write order. A change that spans pages (a split, borrow, merge, the replacement of an
//     internal key) must reach the file page by page in an order in which the file's tree
//     always holds every key the change does not remove: the page that receives a key or a
//     link is written before the page that gives it up. A change names its pages in that order
//     (PageChangeNext before it modifies each). In direct-write mode each page is written when
//     it is touched. In buffered mode a modified entry records (`writeAfter`) the pages whose
//     content must reach the file before its own, and every write of an entry (eviction, flush)
//     first writes those of them that are still modified, and the fresh pages it names (a
//     fresh page is in no tree page of the file, so it needs no order of its own). An order
//     that would close a cycle is never recorded: the page is written as it is before the
//     change modifies it. A change that moves the root or the free-page list writes its pages
//     at once, in its order (PageChangeWriteThrough), together with the header fields.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct NtxIndex;

constexpr uint8_t kCacheModified = 0x02;
constexpr uint8_t kCacheInUse = 0x20;
// The page was put on the free-page list: its slot table now holds link bytes, so a later
// fetch checks it again before the page is used as a tree page.
constexpr uint8_t kCacheFreePage = 0x80;
// A page appended to the file and not written since: no page in the file names it, so it can
// be written at any moment, and it is written before any page that names it (rule 6).
constexpr uint8_t kCacheFresh = 0x40;

struct CacheEntry {
  uint32_t pageOffset = 0;  // 0 = none
  std::unique_ptr<uint8_t[]> buffer;  // 1024 bytes, or null for an entry without a buffer
  uint8_t state = 0;        // kCacheModified | kCacheInUse
  int32_t newer = -1;       // neighbours in MRU order (entry numbers), -1 at the ends
  int32_t older = -1;
};

struct PageCache {
  std::vector<CacheEntry> entries;  // capacity = entries.size()
  int32_t bufferCount = 0;          // entries that own a buffer
  int32_t pagesLoaded = 0;          // entries in use
  int32_t front = -1;               // most recently used entry in use
  int32_t back = -1;                // least recently used entry in use
  std::unordered_map<uint32_t, int32_t> index;  // page offset -> entry in use
  std::vector<int32_t> spare;       // entries with a buffer that are not in use
  // The change under way (rule 6): the page it named last, the pages it left modified, and
  // whether it writes at once.
  uint32_t lastChanged = 0;
  std::vector<uint32_t> changeMarked;
  bool writeThrough = false;
  // Per entry number: the pages to write before the entry while they are modified, and the
  // marks of the order search. Kept apart from the entries, which every page fetch touches.
  std::vector<std::vector<uint32_t>> writeAfter;
  std::vector<uint32_t> visits;
  uint32_t visitMark = 0;
};

// Brings page p into the cache as its front entry (the current page). p must be at least 1024,
// below the file length and a multiple of 1024, else -204. A page read from the file that is
// not a sound page answers -206.
[[nodiscard]] int32_t PageFetch(NtxIndex& index, uint32_t pageOffset);
// Records a change of the cached page p: marks it modified (buffered) or writes it at once
// (direct write or a change writing through, after the pages it must follow; a shared index
// without the update lock then forgets the page). -236 when
// read-only, -204 outside the file, -209 no page loaded, -210 the page is not cached.
[[nodiscard]] int32_t PageTouch(NtxIndex& index, uint32_t pageOffset);
// Makes page p the front entry without checking it as a tree page: from the cache when it is
// there, else read from the file (`read`) or zero-filled (a page appended to the file). Used for
// pages taken from the free-page list and appended pages, which are initialised next.
[[nodiscard]] int32_t PageClaim(NtxIndex& index, uint32_t pageOffset, bool read);
// A change of several pages (rule 6) begins or ends.
void PageChangeBegin(NtxIndex& index);
void PageChangeEnd(NtxIndex& index);
// The change modifies the cached page p next: p must reach the file after the page it named
// before. May write p as it is first (buffered mode, when the order would close a cycle).
[[nodiscard]] int32_t PageChangeNext(NtxIndex& index, uint32_t pageOffset);
// From here on the change writes every page when it is touched (buffered mode; direct write
// always does); the pages it modified so far are written first, in order.
[[nodiscard]] int32_t PageChangeWriteThrough(NtxIndex& index);
// The page p was appended for the change (see kCacheFresh).
void PageMarkFresh(NtxIndex& index, uint32_t pageOffset);
// The page p leaves the tree (a merge takes its items): the pages its content must follow are
// written now, since the write that unlinks p must follow them too.
[[nodiscard]] int32_t PageWritePredecessors(NtxIndex& index, uint32_t pageOffset);
// True when touched pages reach the file at once (direct write, or a change writing through):
// the change then writes the header fields it moves at their place in its order too.
bool PageChangeWritesThrough(const NtxIndex& index);
// Marks the cached page p as a free page (see kCacheFreePage).
void MarkFreePage(NtxIndex& index, uint32_t pageOffset);
// True when p is a page offset inside the file: at least 1024, a multiple of 1024, below the
// file length.
bool ValidPageOffset(const NtxIndex& index, uint32_t pageOffset);

// The buffer of the current page (the front entry); null when nothing is loaded.
uint8_t* CurrentPage(NtxIndex& index);
// The buffer of a cached page, or null when it is not cached. Does not change the order.
uint8_t* CachedPage(NtxIndex& index, uint32_t pageOffset);

// Copies a page's 1024 bytes for inspection without disturbing the cache order: the cached
// copy when the page is cached, else the file's. -204 for an offset outside the file.
[[nodiscard]] int32_t PeekPage(NtxIndex& index, uint32_t pageOffset, uint8_t* out);

// Forgets every cached page (modified pages are not written) and the position. Used when the
// file may have changed under the cache.
void ForgetCache(NtxIndex& index);
// Dropping the cache at the end of a search, move, insertion or deletion: only for a shared
// index in direct-write mode, whose pages another process may change between operations. Such
// an index without the update lock also becomes stale (its live fields are read again).
void DropCache(NtxIndex& index);
// Writes every modified cached page (with the commit flag) and clears their marks.
[[nodiscard]] int32_t WriteModifiedPages(NtxIndex& index);

// Sets up a cache of `capacity` entries with `buffers` buffers; answers the buffers obtained.
int32_t CacheInit(PageCache& cache, int32_t capacity, int32_t buffers);
// Grows to `count` buffers (growing the entry array when needed); answers the count reached.
int32_t CacheGrow(PageCache& cache, int32_t count);
// Shrinks to `count` buffers; pages in the removed entries are dropped (the caller flushed).
void CacheShrink(PageCache& cache, int32_t count);
