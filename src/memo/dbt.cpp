// DBT memo file layout (all integers little-endian). The file is a sequence of 512-byte
// blocks; block n starts at byte n x 512. Block 0 is the header:
//
//   OFFSET  SIZE  FIELD
//   0       4     next free block: signed 32-bit number of the first block after the last
//                 memo stored; 1 in a new file
//   4       508   rest of the header: zero in a file created here; ignored when read (other
//                 programs keep a block size and a signature there)
//
// A file created here is 513 bytes: the header, then one 0x1A at offset 512, which the first
// memo overwrites. A memo occupies consecutive blocks from a block boundary: its text bytes,
// then 0x1A 0x1A. Its text ends at the first 0x1A. Files are not padded to whole blocks, and
// stale bytes may follow the terminator of a memo rewritten in place. There is no free list:
// blocks of a memo replaced elsewhere stay unused until the table is packed.
//
// Invariants of a sound file, which writes check before they use the header:
//   * 1 <= next free block <= file size / 512 + 1. Appending a text of length L at block B
//     leaves the file B x 512 + L + 2 bytes long and the next free block at
//     B + floor((L + 2) / 512) + 1, exactly file size / 512 + 1.
//   * Every byte a write touches lies below 4 GB - 1: file offsets are 32-bit.
#include "memo/dbt.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "table/byte_codec.h"
#include "table/io.h"

namespace {

constexpr uint32_t kNextFreeOffset = 0;
constexpr uint32_t kNextFreeSize = 4;
constexpr uint32_t kHeaderRestSize = 508;
constexpr uint32_t kHeaderReadSize = 24;  // what an open reads of the header
constexpr uint32_t kNewFileSize = kDbtBlockSize + 1;
constexpr uint64_t kOffsetLimit = 0xFFFFFFFFull;  // files end at 4 GB - 1
static_assert(kNextFreeSize + kHeaderRestSize == kDbtBlockSize);
static_assert(kHeaderReadSize <= kDbtBlockSize && kNextFreeSize <= kHeaderReadSize);
static_assert(kDbtHeaderLockLength == kHeaderReadSize);
static_assert(kDbtMaxReadChunks * kDbtBlockSize == 65536);
// The open mode is handed to IoOpen as it stands: its read-only and shared bits are the same.
static_assert(kDbtModeReadOnly == kOpenReadOnly && kDbtModeShared == kOpenShared);

// ---- the header codec: the one place that knows the header's bytes --------------------------

int32_t DecodeNextFree(const uint8_t in[kNextFreeSize]) {
  return static_cast<int32_t>(LoadLe32(in));
}

void EncodeNextFree(int32_t nextFree, uint8_t out[kNextFreeSize]) {
  StoreLe32(out, static_cast<uint32_t>(nextFree));
}

void EncodeNewFile(uint8_t out[kNewFileSize]) {
  std::memset(out, 0, kNewFileSize);
  EncodeNextFree(1, out + kNextFreeOffset);
  out[kDbtBlockSize] = kDbtTerminator;
}

// ---- selection and small helpers --------------------------------------------------------------

// The handle of the current memo file; resolved through the handle table, so that it never
// refers to a freed object.
int32_t gCurrent = -1;

EngineObject* NewDbtMemo() { return new (std::nothrow) DbtMemo(); }

void CloseRoutineRegistration() { RegisterObjectKind(kKindMemo, NewDbtMemo, DbtClose); }

// Validates a handle and makes its memo the current one. Null (with -213) when invalid.
DbtMemo* SelectMemo(int32_t memo) {
  DbtMemo* m = DbtMemoOf(memo);
  if (m == nullptr) {
    SetEngineError(kErrInvalidHandle);
    return nullptr;
  }
  gCurrent = memo;
  Engine().engineError = 0;
  return m;
}

uint64_t BlockOffset(int64_t block) { return static_cast<uint64_t>(block) * kDbtBlockSize; }

int32_t BlocksInSize(uint32_t size) { return static_cast<int32_t>(size / kDbtBlockSize); }

// Closes a descriptor at the end of a scope unless released.
class FileGuard {
 public:
  explicit FileGuard(SysHandle h) : h_(h) {}
  ~FileGuard() {
    if (h_ != kNoSysHandle) (void)IoClose(h_);
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  SysHandle Release() {
    SysHandle h = h_;
    h_ = kNoSysHandle;
    return h;
  }

 private:
  SysHandle h_;
};

int32_t WriteNewFile(SysHandle h) {
  uint8_t bytes[kNewFileSize];
  EncodeNewFile(bytes);
  int32_t r = IoSeek(h, 0);
  if (r < 0) return r;
  return IoWrite(h, bytes, kNewFileSize, 0);
}

// Re-reads the next free block and the block count from the file.
int32_t RefreshHeader(DbtMemo* m) {
  uint8_t bytes[kNextFreeSize];
  int32_t r = IoSeek(m->file, kNextFreeOffset);
  if (r >= 0) r = IoRead(m->file, bytes, kNextFreeSize);
  if (r < 0) return r;
  uint32_t size = 0;
  r = IoSize(m->file, &size);
  if (r < 0) return r;
  m->nextFreeBlock = DecodeNextFree(bytes);
  m->blockCount = BlocksInSize(size);
  return 0;
}

int32_t LockHeader(DbtMemo* m) {
  int32_t r = IoLockRegion(m->file, 0, kDbtHeaderLockOffset, kDbtHeaderLockLength);
  if (r < 0) return r;
  r = RefreshHeader(m);
  if (r < 0) {
    // Give the lock back: a caller that sees the failure will not unlock.
    int32_t first = r;
    (void)IoLockRegion(m->file, 1, kDbtHeaderLockOffset, kDbtHeaderLockLength);
    return SetEngineError(first);
  }
  m->headerLock = kDbtHeaderLocked;
  return 0;
}

int32_t UnlockHeader(DbtMemo* m) {
  if (m->headerLock == kDbtHeaderUnlocked) return 0;
  int32_t r = IoLockRegion(m->file, 1, kDbtHeaderLockOffset, kDbtHeaderLockLength);
  if (r < 0) return r;
  m->headerLock = kDbtHeaderUnlocked;
  return 0;
}

// Mode bits after the shared-update rule: 0x800 implies 0x200 and 0x400, and is dropped
// (keeping them) on a read-only open.
uint32_t AdjustMode(uint32_t mode) {
  if (mode & kDbtModeSharedUpdate) {
    mode |= kDbtModeFlush | kDbtModeShared;
    if (mode & kDbtModeReadOnly) mode &= ~kDbtModeSharedUpdate;
  }
  return mode;
}

int32_t OpenInto(DbtMemo* m, const char* fileName, uint32_t mode) {
  mode = AdjustMode(mode);
  m->file = kNoSysHandle;
  uint16_t ioFlags = 0;
  int32_t r = IoOpen(&m->file, fileName, mode & (kDbtModeReadOnly | kDbtModeShared), &ioFlags);
  if (r < 0) return r;
  if (ioFlags & kHandleFlagReadOnly) m->flags |= kDbtFlagReadOnly;
  if (ioFlags & kHandleFlagShared) m->flags |= kDbtFlagShared;
  m->flushEachWrite = (mode & kDbtModeFlush) ? 1 : 0;
  m->flags |= kDbtFlagOpen;
  if ((mode & kDbtModeSharedUpdate) && m->Shared()) m->flags |= kDbtFlagLockEachWrite;

  uint32_t size = 0;
  r = IoSize(m->file, &size);
  if (r < 0) return r;
  if (size < kDbtBlockSize) return SetEngineError(kErrNotMemoFormat);
  uint8_t header[kHeaderReadSize];
  r = IoSeek(m->file, 0);
  if (r >= 0) r = IoRead(m->file, header, kHeaderReadSize);
  if (r < 0) return r;
  m->nextFreeBlock = DecodeNextFree(header + kNextFreeOffset);
  try {
    m->fileName = fileName;
  } catch (const std::bad_alloc&) {
    return SetEngineError(kErrNoMemory);
  }
  m->blockCount = BlocksInSize(size);
  if (m->blockCount < 1) m->blockCount = 1;
  return 0;
}

// ---- reading --------------------------------------------------------------------------------

// The reach of a read: 128 blocks from the memo's start. A memo is read in growing pieces
// (512 bytes, doubling up to 16 KB) within that reach and the end of the file. The outcome is
// that of reading block by block and stopping at the first 0x1A: the text before it; -206 when
// the file ends first (also exactly at the end of the reach); -229 when the reach ends first.
constexpr uint32_t kReadReach = kDbtMaxReadChunks * kDbtBlockSize;
constexpr uint32_t kLargestPiece = 16384;

int32_t ReadMemoText(DbtMemo* m, int32_t block, std::string* text) {
  uint32_t size = 0;
  int32_t r = IoSize(m->file, &size);
  if (r < 0) return r;
  const uint64_t start = BlockOffset(block);
  const uint64_t available = size > start ? size - start : 0;
  const uint64_t window = std::min<uint64_t>(available, kReadReach);
  r = IoSeek(m->file, static_cast<uint32_t>(start));
  if (r < 0) return r;
  std::string buffer = std::move(*text);  // reuses the caller's storage
  buffer.clear();
  uint32_t piece = kDbtBlockSize;
  while (buffer.size() < window) {
    const size_t at = buffer.size();
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(piece, window - at));
    buffer.resize(at + want);
    r = IoRead(m->file, &buffer[at], want);
    uint32_t got = want;
    if (r == kErrReadFailure) {
      got = Engine().lastReadCount;  // the file ended sooner than its size said
      Engine().engineError = 0;
    } else if (r < 0) {
      return r;
    }
    const void* hit = std::memchr(&buffer[at], kDbtTerminator, got);
    if (hit != nullptr) {
      buffer.resize(at + static_cast<size_t>(static_cast<const char*>(hit) - &buffer[at]));
      *text = std::move(buffer);
      return 0;
    }
    if (got < want) {
      // Short of the size measured: the file ended sooner (-206), or the read failed (-202).
      uint8_t atEnd = 0;
      r = IoAtEnd(m->file, &atEnd);
      if (r < 0) return r;
      return SetEngineError(atEnd ? kErrCorrupted : kErrReadFailure);
    }
    piece = std::min(piece * 2, kLargestPiece);
  }
  return SetEngineError(window == available ? kErrCorrupted : kErrFieldLength);
}

// ---- writing --------------------------------------------------------------------------------

uint64_t BlocksFor(uint64_t bytes) { return (bytes + kDbtBlockSize - 1) / kDbtBlockSize; }

// Whether a text needing `needed` blocks (with its terminator) fits the memo at `block`: the
// old text, measured up to its first 0x1A or the end of the file, must cover as many blocks.
// Measuring stops as soon as the answer is known, so a damaged memo without terminator costs
// no more than the new text's size.
int32_t OldMemoCovers(DbtMemo* m, int32_t block, uint64_t needed, bool* covers) {
  *covers = false;
  const uint64_t enough = (needed - 1) * kDbtBlockSize + 1;  // M >= this: ceil(M/512) >= needed
  int32_t r = IoSeek(m->file, static_cast<uint32_t>(BlockOffset(block)));
  if (r < 0) return r;
  uint8_t chunk[kDbtBlockSize];
  uint64_t measured = 0;
  while (measured < enough) {
    uint32_t got = 0;
    r = IoRead(m->file, chunk, kDbtBlockSize);
    if (r == kErrReadFailure) {
      got = Engine().lastReadCount;
      Engine().engineError = 0;
    } else if (r < 0) {
      return r;
    } else {
      got = kDbtBlockSize;
    }
    const void* hit = std::memchr(chunk, kDbtTerminator, got);
    if (hit != nullptr) {
      measured += static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - chunk);
      break;
    }
    measured += got;
    if (got < kDbtBlockSize) break;  // the end of the file (or a failed read) ends the memo
  }
  *covers = measured >= enough;
  return 0;
}

int32_t CheckNextFree(DbtMemo* m) {
  uint32_t size = 0;
  int32_t r = IoSize(m->file, &size);
  if (r < 0) return r;
  // A next free block before block 1 would overwrite the header; one beyond the block after
  // the end of the file would leave a hole and shows a damaged header.
  if (m->nextFreeBlock < 1 || m->nextFreeBlock > BlocksInSize(size) + 1) {
    return SetEngineError(kErrCorrupted);
  }
  return 0;
}

// Text and terminator go out in one write, through a buffer kept between calls (the engine is
// single-threaded).
int32_t WriteMemoBytes(DbtMemo* m, uint32_t offset, std::string_view text) {
  static std::string scratch;
  try {
    scratch.assign(text);
    scratch.append(2, static_cast<char>(kDbtTerminator));
  } catch (const std::bad_alloc&) {
    scratch = std::string();
    return SetEngineError(kErrNoMemory);
  }
  int32_t r = IoSeek(m->file, offset);
  if (r >= 0) {
    r = IoWrite(m->file, scratch.data(), static_cast<uint32_t>(scratch.size()), m->flushEachWrite);
  }
  // Large buffers are not kept.
  if (scratch.capacity() > kReadReach) scratch = std::string();
  return r;
}

int32_t WriteNextFree(DbtMemo* m, int32_t nextFree) {
  uint8_t bytes[kNextFreeSize];
  EncodeNextFree(nextFree, bytes);
  int32_t r = IoSeek(m->file, kNextFreeOffset);
  if (r >= 0) r = IoWrite(m->file, bytes, kNextFreeSize, m->flushEachWrite);
  return r;
}

// The write itself, with the header lock (if needed) already held.
int32_t StoreMemo(DbtMemo* m, int32_t* block, std::string_view text, int replace) {
  int32_t r = CheckNextFree(m);
  if (r < 0) return r;
  const uint64_t stored = static_cast<uint64_t>(text.size()) + 2;  // text and terminator
  const uint64_t needed = BlocksFor(stored);

  // In place only over a memo that lies in the used part of the file: a block at or past the
  // next free block is free space, which the next append would overwrite.
  bool inPlace = false;
  const int32_t old = *block;
  if (replace && old >= 1 && old < m->nextFreeBlock) {
    inPlace = needed <= 1;
    if (!inPlace) {
      r = OldMemoCovers(m, old, needed, &inPlace);
      if (r < 0) return r;
    }
  }
  const int32_t target = inPlace ? old : m->nextFreeBlock;
  const uint64_t start = BlockOffset(target);
  if (start + stored > kOffsetLimit) return SetEngineError(kErrWriteFailure);

  r = WriteMemoBytes(m, static_cast<uint32_t>(start), text);
  if (r < 0) return r;
  int32_t nextFree = m->nextFreeBlock;
  if (!inPlace) nextFree = target + static_cast<int32_t>(stored / kDbtBlockSize) + 1;
  r = WriteNextFree(m, nextFree);
  if (r < 0) return r;
  m->nextFreeBlock = nextFree;
  *block = target;
  if (target > m->blockCount) m->blockCount = target;
  return 0;
}

}  // namespace

// ---- the operations -------------------------------------------------------------------------

DbtMemo* DbtMemoOf(int32_t memo) { return HandleObjectAs<DbtMemo>(memo, kKindMemo); }

DbtMemo* DbtCurrent() { return DbtMemoOf(gCurrent); }

int32_t DbtCreate(const char* fileName) {
  SetEngineError(0);
  SysHandle h = kNoSysHandle;
  int32_t r = IoCreate(&h, fileName);
  if (r < 0) return r;
  FileGuard guard(h);
  r = WriteNewFile(h);
  if (r < 0) return r;
  return IoClose(guard.Release());
}

int32_t DbtCreateNew(const char* fileName, bool* existed) {
  SetEngineError(0);
  SysHandle h = kNoSysHandle;
  int32_t r = IoCreateNew(&h, fileName, existed);
  if (r < 0) return r;
  r = WriteNewFile(h);
  if (r < 0) {
    // The file is ours alone (it did not exist): a half-written one is removed.
    (void)IoClose(h);
    (void)IoDelete(fileName);
    return SetEngineError(r);
  }
  return IoClose(h);
}

int32_t DbtOpen(int32_t* memo, const char* fileName, uint32_t openMode) {
  if (memo == nullptr) return SetEngineError(kErrNullParameter);
  *memo = -1;
  CloseRoutineRegistration();
  SetEngineError(0);
  int32_t handle = -1;
  EngineObject* object = nullptr;
  int32_t r = AllocHandleSlot(&handle, kKindMemo, &object);
  if (r < 0) return r;
  auto* m = static_cast<DbtMemo*>(object);
  r = OpenInto(m, fileName, openMode);
  if (r < 0) {
    (void)m->CloseFile();
    ReleaseHandleSlot(handle);
    return SetEngineError(r);
  }
  gCurrent = handle;
  *memo = handle;
  return SetEngineError(0);
}

int32_t DbtClose(int32_t memo) {
  DbtMemo* m = SelectMemo(memo);
  if (m == nullptr) return kErrInvalidHandle;
  int32_t r = UnlockHeader(m);
  if (r < 0) return r;
  r = m->CloseFile();
  if (gCurrent == memo) gCurrent = -1;
  ReleaseHandleSlot(memo);
  return r < 0 ? r : SetEngineError(0);
}

int32_t DbtRead(int32_t memo, int32_t block, std::string* text) {
  if (text == nullptr) return SetEngineError(kErrNullParameter);
  text->clear();
  DbtMemo* m = SelectMemo(memo);
  if (m == nullptr) return kErrInvalidHandle;
  if (m->Shared()) {
    int32_t r = RefreshHeader(m);
    if (r < 0) return r;
  }
  if (block < 1 || block > m->blockCount) return SetEngineError(kErrReposition);
  try {
    int32_t r = ReadMemoText(m, block, text);
    if (r < 0) text->clear();
    return r;
  } catch (const std::bad_alloc&) {
    text->clear();
    return SetEngineError(kErrNoMemory);
  }
}

int32_t DbtWrite(int32_t memo, int32_t* block, std::string_view text, int replace) {
  if (block == nullptr) return SetEngineError(kErrNullParameter);
  if (text.empty()) return SetEngineError(kErrBadData);
  DbtMemo* m = SelectMemo(memo);
  if (m == nullptr) return kErrInvalidHandle;
  if (m->ReadOnly()) return SetEngineError(kErrReadOnly);

  bool lockedHere = false;
  if ((m->flags & kDbtFlagLockEachWrite) && m->headerLock != kDbtHeaderLocked) {
    // A refused lock is reported as it is (-279, -260): the caller did lock through the open
    // mode, and may retry.
    int32_t r = LockHeader(m);
    if (r < 0) return r;
    lockedHere = true;
  }
  if (m->Shared() && m->headerLock != kDbtHeaderLocked) return SetEngineError(kErrMustLock);

  int32_t r = StoreMemo(m, block, text, replace);
  if (lockedHere) {
    // Released whatever the write did; the write's error is the one answered.
    const int32_t u = UnlockHeader(m);
    if (r >= 0 && u < 0) r = u;
  }
  return SetEngineError(r < 0 ? r : 0);
}

int32_t DbtWrite(int32_t memo, int32_t* block, const char* text, int replace) {
  return DbtWrite(memo, block, std::string_view(text ? text : ""), replace);
}

int32_t DbtLockHeader(int32_t memo) {
  DbtMemo* m = SelectMemo(memo);
  if (m == nullptr) return kErrInvalidHandle;
  if (!m->Shared() || m->headerLock == kDbtHeaderLocked) return 0;
  return LockHeader(m);
}

int32_t DbtUnlockHeader(int32_t memo) {
  DbtMemo* m = SelectMemo(memo);
  if (m == nullptr) return kErrInvalidHandle;
  if (!m->Shared()) return 0;
  return UnlockHeader(m);
}
