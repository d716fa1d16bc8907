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
};

// Brings page p into the cache as its front entry (the current page). p must be at least 1024,
// below the file length and a multiple of 1024, else -204. A page read from the file that is
// not a sound page answers -206.
[[nodiscard]] int32_t PageFetch(NtxIndex& index, uint32_t pageOffset);
// Records a change of the cached page p: marks it modified (buffered) or writes it at once
// (direct write; a shared index without the update lock then forgets the page). -236 when
// read-only, -204 outside the file, -209 no page loaded, -210 the page is not cached.
[[nodiscard]] int32_t PageTouch(NtxIndex& index, uint32_t pageOffset);
// Makes page p the front entry without checking it as a tree page: from the cache when it is
// there, else read from the file (`read`) or zero-filled (a page appended to the file). Used for
// pages taken from the free-page list and appended pages, which are initialised next.
[[nodiscard]] int32_t PageClaim(NtxIndex& index, uint32_t pageOffset, bool read);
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
