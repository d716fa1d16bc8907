// Open NTX indexes: the NtxIndex engine object (handle kind 7), create, open, close, flush,
// refresh, the update lock, page buffers and information.
//
// Locking between processes: the update lock is an exclusive lock on one byte at file offset
// 1,000,000,000 of the index file. A shared index changes only under it (taken with NtxLock, or
// by an insertion or deletion in automatic-locking mode); every search or move takes a shared
// lock on the same byte (the read lock). Under either lock the live header fields (update
// counter, root page, free-page list) and the file length are read again (the stale flag).
// Waiting readers and writers of this engine take turns through two waiting marks beside the
// update-lock byte (ntx_format.h; the rules are in ntx_file.cpp), so that neither kind
// starves the other.
// Shared indexes are always in direct-write mode and drop their cache and position after every
// operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/ntx_format.h"
#include "index/page_cache.h"
#include "table/engine_state.h"

// IndexFlags.
constexpr uint32_t kIndexReadOnly = 0x01;
constexpr uint32_t kIndexDirectWrite = 0x02;
constexpr uint32_t kIndexShared = 0x04;
constexpr uint32_t kIndexAutoLock = 0x08;
constexpr uint32_t kIndexStale = 0x20;

// Open-mode bits (the table engine's OpenMode).
constexpr uint32_t kNtxModeReadOnly = 0x100;
constexpr uint32_t kNtxModeCommit = 0x200;  // direct write, every write committed
constexpr uint32_t kNtxModeShared = 0x400;
constexpr uint32_t kNtxModeAutoLock = 0x800;  // implies 0x200 and 0x400
constexpr uint32_t kNtxModeDirect = 0x1000;   // direct write without commit

// Key options (NtxCreate's type argument, the key descriptor's options).
constexpr int32_t kNtxUnique = 0x80;
constexpr int32_t kNtxDescending = 0x100;

constexpr uint8_t kLockStateNone = 0;
constexpr uint8_t kLockStateUpdate = 4;

// Statuses of the index engine.
constexpr int32_t kStatusLast = 100;      // no entry after the position
constexpr int32_t kStatusFirst = 101;     // no entry before the position
constexpr int32_t kStatusEmpty = 202;     // the index is empty
constexpr int32_t kStatusNoEntry = 203;   // no entry to deliver
constexpr int32_t kStatusNotFound = 204;  // not found; positioned on a neighbour
constexpr int32_t kStatusFileSize = 207;  // file length not a multiple of 1024
constexpr int32_t kStatusNothingToDo = 208;
constexpr int32_t kStatusFewerBuffers = 209;
constexpr int32_t kStatusUniqueRefused = 211;

constexpr int32_t kNtxDefaultCacheEntries = 10;
constexpr int32_t kNtxDirectWriteBuffers = 3;
constexpr int32_t kNtxMinBuffers = 3;

// One level of the path from the root to the current entry.
struct PositionEntry {
  uint32_t page = 0;
  int16_t item = 0;  // == the page's item count: its right-most link item
};

// What the engine knows of one open index. Owned by its handle slot; its file
// (EngineObject::file) is closed when the object is freed.
struct NtxIndex : EngineObject {
  uint32_t flags = 0;                  // IndexFlags
  int16_t commit = 0;                  // 1: every write is followed by IoFlush
  std::string fileName;
  uint8_t lockState = kLockStateNone;
  uint32_t freeList = 0;               // copy of the header field
  uint32_t fileLength = 0;
  uint16_t updateCounter = 0;          // copy of the header field
  uint8_t needsFlush = 0;              // a cached page or live field changed, not yet written
  // When the read lock last looked for a writer's waiting mark and found none (monotonic ns;
  // 0: never).
  int64_t noWriterMarkSeenNs = 0;

  // Key descriptor.
  uint32_t rootPage = 0;
  std::vector<PositionEntry> stack;    // PositionStack, fixed length from the half page
  uint32_t savedRecno = 0;             // SavedEntry: 0 = nothing saved
  std::vector<uint8_t> savedKey;       // key size + 1 bytes
  // The path to the saved entry when it was saved (levels 0..savedDepth; the stack's length).
  // Only a hint: it is used again only after every page on it was read anew and still leads to
  // the saved key and record number, or (the saved entry being gone) to the saved key at the
  // saved slot of a leaf, where the entry that followed it now stands.
  std::vector<PositionEntry> savedPath;
  int16_t savedDepth = -1;
  // For a saved entry on an internal item, the entry before it (key size + 1 bytes and record
  // number; 0: none): a deletion of the saved entry puts it in the saved entry's place.
  std::vector<uint8_t> savedBeforeKey;
  uint32_t savedBeforeRecno = 0;
  std::string expression;              // as stored, spaces removed, upper case
  int16_t depth = -1;                  // current level; -1: no current entry
  int16_t options = 0;                 // kNtxUnique | kNtxDescending
  uint16_t decimals = 0;
  uint8_t binaryCompare = 0;
  NtxGeometry geometry;                // key size, item size, maximum items, half page

  PageCache cache;

  // Free-page list bookkeeping (see free_list.h): the list is not reused once it was found
  // damaged or ambiguous, until the live fields are read again.
  bool freeListUnusable = false;
  std::vector<uint32_t> verifiedFreeChain;  // the chain from freeList, once checked
  bool freeChainVerified = false;
  // Released pages that no list link could name: off every list on disk, known to this handle
  // alone, allocated again before the file grows.
  std::vector<uint32_t> parkedPages;

  bool Has(uint32_t flag) const { return (flags & flag) != 0; }
  bool Unique() const { return (options & kNtxUnique) != 0; }
  bool Descending() const { return (options & kNtxDescending) != 0; }
  int32_t keySize() const { return geometry.keySize; }
  int32_t stackLength() const { return static_cast<int32_t>(stack.size()); }
};

// Information about an open index (NtxInfo).
struct NtxInfoRecord {
  char fileName[80];
  uint8_t flags;            // bit 0 read-only, bit 1 shared, bit 2 direct write
  int32_t keySize;
  int32_t keyType;          // always '?': the file does not record it
  int32_t options;          // kNtxUnique, kNtxDescending (also for a "DESCEND..." expression)
  int32_t decimals;
  int32_t lockState;
  int32_t expressionLength;
  char expression[100];     // first 100 bytes of the terminated text
};

// The normal form of a key-expression text, as an open index keeps it (NtxIndex::expression):
// every space removed and the rest upper-cased by the host's upper-casing, in place.
void NormalizeExpression(char* text);  // NUL-terminated
void NormalizeExpression(std::string* text);

// Creates an index file and closes it. `typeAndOptions`: the key type letter ('C', 'D', 'N',
// case ignored) in the low 7 bits, with kNtxUnique and kNtxDescending. Spaces are removed from
// `expression` in place. A date key records 0 decimals; so does a character key, except one whose
// expression holds DESCEND, which records `decimals` when 1..15 and at most key size - 2 (DESCEND
// of a number formats it with the index's decimals).
[[nodiscard]] int32_t NtxCreate(const char* fileName, int32_t typeAndOptions, char* expression,
                                int32_t keySize, int32_t decimals);
// 0, the warning 207 (file length not a multiple of 1024; the index is open) or an error with
// *handle = -1.
[[nodiscard]] int32_t NtxOpen(int32_t* handle, const char* fileName, uint32_t mode);
[[nodiscard]] int32_t NtxClose(int32_t handle);
[[nodiscard]] int32_t NtxFlush(int32_t handle);
[[nodiscard]] int32_t NtxRefresh(int32_t handle);
// Takes the update lock of a shared index (nothing for an unshared one). While readers hold the
// lock byte it waits for them (up to kLockWaitNs); another writer's hold is answered -279 at
// once, its callers deciding themselves how long to wait for it.
[[nodiscard]] int32_t NtxLock(int32_t handle);
[[nodiscard]] int32_t NtxUnlock(int32_t handle);
// operation 0 sets the buffer count to the low 16 bits of *count (read as unsigned), 1 gets it.
[[nodiscard]] int32_t NtxSetBuffers(int32_t handle, int32_t* count, int32_t operation);
// Copies the key expression with its terminator; a buffer of 256 bytes always suffices. A
// shorter buffer receives what fits, terminated.
[[nodiscard]] int32_t NtxGetExpression(int32_t handle, char* out,
                                       uint32_t outSize = kNtxExpressionFieldSize);
[[nodiscard]] int32_t NtxInfo(int32_t handle, NtxInfoRecord* info);

// Selects an index: the object of a kind-7 slot, resetting the engine error to 0; null (and
// the engine error -213) for any other handle.
NtxIndex* SelectIndex(int32_t handle);
// The object of a kind-7 slot without touching the engine error; null otherwise.
NtxIndex* FindIndex(int32_t handle);

// Internal steps shared by the index sources.
// Re-reads the live header fields and the file length (a stale index, or after locking).
[[nodiscard]] int32_t ReadLiveFields(NtxIndex& index);
// Adds one to the update counter and writes the live fields at offset 2.
[[nodiscard]] int32_t WriteLiveFields(NtxIndex& index);
// Writes the free-page list head alone (4 bytes at offset 8).
[[nodiscard]] int32_t WriteFreeListHead(NtxIndex& index);
// Writes the root page and the free-page list head (8 bytes at offset 4) without counting an
// update: a change that moves the root writes it at its place in the change's write order; the
// update counter follows when the change ends (direct write) or at the flush.
[[nodiscard]] int32_t WriteTreeFields(NtxIndex& index);
// How long a refused update lock is waited for (TakeUpdateLock).
enum class UpdateLockWait {
  kAnyHolder,    // automatic locking: a reader's or another writer's hold
  kReadersOnly,  // NtxLock: only readers' holds; another writer's answers -279 at once
};
// NtxLock's and NtxUnlock's steps on an index already selected. The update lock is the
// exclusive lock of the update-lock byte; while another handle holds the byte it is tried
// again as `wait` says, for up to kLockWaitNs in all, then answered -279. Once granted, the
// live fields are read again.
[[nodiscard]] int32_t TakeUpdateLock(NtxIndex& index, UpdateLockWait wait);
[[nodiscard]] int32_t ReleaseUpdateLock(NtxIndex& index);
// The read lock of a shared index: a shared lock on the update-lock byte, which keeps every
// writer out (theirs is exclusive) while a search or move reads the tree, and which a writer
// keeps out while it changes it; other Clipper-compatible programs' readers take the same.
// Taken only by a shared index whose handle does not hold the update lock (that handle reads
// what it writes, and a second lock of one handle on the byte is refused); *taken tells
// whether it was. A refusal (a writer holds the update lock) is tried again, waiting up to
// kLockWaitNs in all, then answered -279. Once granted the index is stale: the live fields
// are read under the lock. Every search and move takes it (search.cpp).
[[nodiscard]] int32_t TakeReadLock(NtxIndex& index, bool* taken);
[[nodiscard]] int32_t ReleaseReadLock(NtxIndex& index);
// The longest wait for a refused read or update lock.
constexpr int64_t kLockWaitNs = int64_t{2} * 1000 * 1000 * 1000;
// NtxFlush on an index already selected.
[[nodiscard]] int32_t FlushIndex(NtxIndex& index);
// A stale index re-reads its live fields; others do nothing.
[[nodiscard]] int32_t RefreshIfStale(NtxIndex& index);
