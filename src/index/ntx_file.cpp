#include "index/ntx_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sched.h>
#include <time.h>

#include "host/host_chars.h"
#include "table/io.h"

namespace {

EngineObject* NewIndex() { return new (std::nothrow) NtxIndex(); }

int32_t CloseRoutine(int32_t handle) { return NtxClose(handle); }

void RegisterIndexKind() { RegisterObjectKind(kKindIndex, NewIndex, CloseRoutine); }

// Removes every space in place; answers the remaining length.
size_t RemoveSpaces(char* text) {
  char* out = text;
  for (const char* in = text; *in; ++in) {
    if (*in != ' ') *out++ = *in;
  }
  *out = '\0';
  return static_cast<size_t>(out - text);
}

uint32_t NormaliseMode(uint32_t mode) {
  if (mode & kNtxModeAutoLock) {
    mode |= kNtxModeCommit | kNtxModeShared;
    if (mode & kNtxModeReadOnly) mode &= ~kNtxModeAutoLock;
  }
  return mode;
}

// Header checks of an opened file, in their order.
int32_t CheckHeader(const NtxHeader& h, uint32_t expressionLength, uint32_t fileLength) {
  if (h.keySize < 1 || h.keySize > kNtxMaxKeySize) return kErrKeyLength;
  if (h.itemSize != h.keySize + kNtxItemHeaderSize) return kErrItemLength;
  if (h.rootPage < kNtxPageSize || h.rootPage >= fileLength || h.rootPage % kNtxPageSize != 0) {
    return kErrRootPage;
  }
  if (!NtxMaxItemsAccepted(h.keySize, h.maxItems)) return kErrMaxKeys;
  if (h.halfPage != h.maxItems / 2) return kErrMinKeys;
  if (expressionLength > static_cast<uint32_t>(kNtxMaxExpressionLength)) return kErrBadKeyExpression;
  return kEngineOk;
}

int32_t ReadHeader(NtxIndex& index, NtxHeader* header) {
  uint8_t block[kNtxHeaderReadSize];
  int32_t rc = IoSize(index.file, &index.fileLength);
  if (rc == kEngineOk) rc = IoSeek(index.file, 0);
  if (rc == kEngineOk) rc = IoRead(index.file, block, kNtxHeaderReadSize);
  if (rc < 0) return rc;
  uint32_t expressionLength = 0;
  DecodeNtxHeader(block, header, &expressionLength);
  return CheckHeader(*header, expressionLength, index.fileLength);
}

// The byte at 0x11A is this engine's binary-compare flag, but other writers start a condition
// text (FOR) there, and their conditional trees are ordered like their unconditional ones,
// which keep 0 there. So the byte counts as the flag unless the field holds a terminated text
// that begins with a printable ASCII character, as a condition does; a flag written as 1 (or
// any control or non-ASCII byte) still sets binary compare. Called after the header checks,
// which make the file at least two pages long, so the whole field can be read.
int32_t ResolveBinaryCompare(NtxIndex& index, NtxHeader* h) {
  if (!NtxMayStartCondition(h->binaryCompare)) return kEngineOk;
  uint8_t block[kNtxConditionEnd];
  int32_t rc = IoSeek(index.file, 0);
  if (rc == kEngineOk) rc = IoRead(index.file, block, kNtxConditionEnd);
  if (rc < 0) return rc;
  char condition[kNtxConditionFieldSize];
  if (ReadNtxHeaderCondition(block, condition)) h->binaryCompare = 0;
  return kEngineOk;
}

int32_t SetUpIndex(NtxIndex& index, const NtxHeader& h, const char* fileName) {
  try {
    index.fileName = fileName;
    index.expression = h.expression;
    NormalizeExpression(&index.expression);
    index.geometry.keySize = h.keySize;
    index.geometry.itemSize = h.itemSize;
    index.geometry.maxItems = h.maxItems;
    index.geometry.halfPage = h.halfPage;
    index.decimals = h.decimals;
    index.binaryCompare = h.binaryCompare;
    index.options = static_cast<int16_t>((h.uniqueFlag ? kNtxUnique : 0) |
                                         (h.descendingFlag ? kNtxDescending : 0));
    index.rootPage = h.rootPage;
    index.freeList = h.freeList;
    index.updateCounter = h.updateCounter;
    index.depth = -1;
    index.savedRecno = 0;
    index.savedKey.assign(static_cast<size_t>(h.keySize) + 1, 0);
    index.stack.assign(static_cast<size_t>(NtxPositionStackLength(h.halfPage)), PositionEntry{});
    index.savedPath.assign(index.stack.size(), PositionEntry{});
    index.savedDepth = -1;
    index.savedBeforeKey.assign(static_cast<size_t>(h.keySize) + 1, 0);
    index.savedBeforeRecno = 0;
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  const int32_t wanted = index.Has(kIndexDirectWrite) ? kNtxDirectWriteBuffers : kNtxDefaultCacheEntries;
  if (CacheInit(index.cache, kNtxDefaultCacheEntries, wanted) < kNtxMinBuffers) return kErrNoMemory;
  return kEngineOk;
}

int32_t OpenIndex(NtxIndex& index, const char* fileName, uint32_t mode) {
  uint16_t handleFlags = 0;
  int32_t rc = IoOpen(&index.file, fileName, mode, &handleFlags);
  if (rc < 0) return rc;
  if (handleFlags & kHandleFlagReadOnly) index.flags |= kIndexReadOnly;
  if (handleFlags & kHandleFlagShared) index.flags |= kIndexShared;
  if (mode & kNtxModeCommit) {
    index.flags |= kIndexDirectWrite;
    index.commit = 1;
  }
  if (mode & kNtxModeDirect) index.flags |= kIndexDirectWrite;
  // Another process may change a shared index between two operations, so its pages are never
  // kept modified in memory: a shared open is always in direct-write mode.
  if (index.Has(kIndexShared)) index.flags |= kIndexDirectWrite;
  if ((mode & kNtxModeAutoLock) && index.Has(kIndexShared)) index.flags |= kIndexAutoLock;
  if (index.Has(kIndexShared)) index.flags |= kIndexStale;
  const uint32_t dialect = mode & 0xFF;
  if (dialect != 0 && dialect != 5 && dialect != 6) return kErrBadVersion;
  NtxHeader header;
  rc = ReadHeader(index, &header);
  if (rc == kEngineOk) rc = ResolveBinaryCompare(index, &header);
  if (rc < 0) return rc;
  return SetUpIndex(index, header, fileName);
}

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 * 1000 * 1000 + now.tv_nsec;
}

// Calls `attempt` (a lock of the update-lock byte) until it is granted or fails for another
// reason than a refusal (-279), for up to kLockWaitNs in all; `mayWait` is asked after every
// refusal, and a false answers the refusal at once. Readers hold the byte for one search or
// move (microseconds), writers for one change or for a caller's batch of changes. The first
// millisecond only yields between attempts, since a pause would most likely miss the short gap
// between two holds; then pauses grow to 1 ms, short enough to meet the gaps of a peer that
// takes the lock again right after it released it. Every waiter gives up after the bound, so
// neither readers nor writers can keep the other kind waiting for longer.
template <typename Attempt, typename MayWait>
int32_t RetryRefusedLock(Attempt attempt, MayWait mayWait) {
  constexpr int64_t kYieldingNs = 1000 * 1000;
  constexpr long kFirstPauseNs = 20L * 1000;
  constexpr long kLongestPauseNs = 1000L * 1000;
  const int64_t start = MonotonicNs();
  long pause = kFirstPauseNs;
  for (;;) {
    const int32_t rc = attempt();
    if (rc == kEngineOk) return kEngineOk;
    const int64_t waited = MonotonicNs() - start;
    if (rc != kErrLockRefused || waited >= kLockWaitNs || !mayWait()) return rc;
    if (waited < kYieldingNs) {
      sched_yield();
      continue;
    }
    const timespec step{0, pause};
    ::nanosleep(&step, nullptr);
    pause = std::min(pause * 2, kLongestPauseNs);
  }
}

// Turns between readers and writers of a shared index, across processes. The update-lock byte
// alone favours readers: their shared locks overlap, so with several busy readers the byte is
// almost never free and a writer starves; and a writer that takes the lock again right after
// releasing it keeps polling readers out. Two waiting marks, shared locks on bytes beside the
// update lock, make the turns alternate:
//  * A writer refused by readers marks "writer waiting" (kNtxWriterWaitingOffset). A reader that
//    sees the mark does not take its read lock, so the readers in flight finish and the writer
//    gets the byte. The mark goes as soon as the writer holds the update lock. A reader looks
//    for the mark at most once in kMarkLookNs while it finds none (each look is a system call
//    that all readers of the file contend for), so a waiting writer waits at most that long
//    plus one read of each reader.
//  * A reader refused by a writer, or held off by its mark, marks "reader waiting"
//    (kNtxReaderWaitingOffset) until it has its read lock. A writer that has not marked its own
//    wait yet gives way while that mark is held, so the readers that waited read before the
//    writer's next change.
// A writer that has marked its wait no longer looks at the readers' mark, so the two kinds of
// wait never wait for each other. Only this engine's handles know the marks (other programs
// lock the update-lock byte alone). A reader heeds the writers' mark for at most kMarkHeededNs
// of one wait, and a writer gives way to the readers' mark for at most kGiveWayNs (readers
// that waited take their lock within microseconds of the release, or within their longest
// pause of 1 ms), so a mark held for long (a peer that stopped in its wait, or that the system
// does not run) keeps no one out, and every wait stays bounded by kLockWaitNs.
constexpr int64_t kMarkHeededNs = int64_t{10} * 1000 * 1000;
constexpr int64_t kGiveWayNs = int64_t{2} * 1000 * 1000;
constexpr int64_t kMarkLookNs = 50 * 1000;

// Whether another handle holds a waiting mark. A query the system refuses counts as no mark:
// the marks only order the turns, the update lock alone keeps changes whole.
bool MarkedByOthers(NtxIndex& index, uint32_t markOffset) {
  RegionHolder holder = RegionHolder::kNone;
  return IoRegionHolder(index.file, markOffset, 1, &holder) == kEngineOk &&
         holder != RegionHolder::kNone;
}

// This handle's waiting mark during one wait: taken at the first refusal, released when the
// wait ends. A mark that cannot be taken (the lock table is full) is done without.
class WaitingMark {
 public:
  WaitingMark(NtxIndex& index, uint32_t offset) : index_(index), offset_(offset) {}
  WaitingMark(const WaitingMark&) = delete;
  WaitingMark& operator=(const WaitingMark&) = delete;
  ~WaitingMark() {
    if (held_) (void)IoLockRegion(index_.file, 1, offset_, 1);
  }
  void Take() {
    if (!held_) held_ = IoLockRegionShared(index_.file, offset_, 1) == kEngineOk;
  }
  bool held() const { return held_; }

 private:
  NtxIndex& index_;
  uint32_t offset_;
  bool held_ = false;
};

// The update lock, waiting as `wait` says, giving way to readers that waited and marking its
// own wait for readers (see the turns above).
int32_t LockUpdateByte(NtxIndex& index, UpdateLockWait wait) {
  WaitingMark waiting(index, kNtxWriterWaitingOffset);
  const int64_t start = MonotonicNs();
  bool gaveWay = false;
  auto attempt = [&]() -> int32_t {
    gaveWay = !waiting.held() && MarkedByOthers(index, kNtxReaderWaitingOffset) &&
              MonotonicNs() - start < kGiveWayNs;
    if (gaveWay) return kErrLockRefused;
    return IoLockRegion(index.file, 0, kNtxUpdateLockOffset, kNtxUpdateLockLength);
  };
  auto mayWait = [&] {
    if (wait == UpdateLockWait::kReadersOnly) {
      // Another writer's hold (exclusive) is answered at once.
      bool exclusive = false;
      const int32_t asked =
          IoRegionHeldExclusively(index.file, kNtxUpdateLockOffset, kNtxUpdateLockLength, &exclusive);
      if (asked != kEngineOk || exclusive) return false;
    }
    if (!gaveWay) waiting.Take();
    return true;
  };
  const int32_t rc = RetryRefusedLock(attempt, mayWait);
  // The queries and marks leave their own answers in the engine error; a refusal is the lock's.
  return rc < 0 ? SetEngineError(rc) : rc;
}

// The read lock's shared lock of the update-lock byte, held off by a writer's waiting mark and
// marking its own wait once refused (see the turns above).
int32_t LockUpdateByteShared(NtxIndex& index) {
  WaitingMark waiting(index, kNtxReaderWaitingOffset);
  const int64_t start = MonotonicNs();
  auto attempt = [&]() -> int32_t {
    const int64_t now = MonotonicNs();
    if (now - index.noWriterMarkSeenNs >= kMarkLookNs) {
      if (!MarkedByOthers(index, kNtxWriterWaitingOffset)) {
        index.noWriterMarkSeenNs = now;
      } else if (now - start < kMarkHeededNs) {
        return kErrLockRefused;
      }
    }
    return IoLockRegionShared(index.file, kNtxUpdateLockOffset, kNtxUpdateLockLength);
  };
  auto mayWait = [&] {
    waiting.Take();
    return true;
  };
  const int32_t rc = RetryRefusedLock(attempt, mayWait);
  return rc < 0 ? SetEngineError(rc) : rc;
}

}  // namespace

NtxIndex* FindIndex(int32_t handle) { return HandleObjectAs<NtxIndex>(handle, kKindIndex); }

NtxIndex* SelectIndex(int32_t handle) {
  NtxIndex* index = FindIndex(handle);
  SetEngineError(index ? kEngineOk : kErrInvalidHandle);
  return index;
}

namespace {

// Normalises text[0..length) in place; answers the new length.
size_t NormalizeExpressionText(char* text, size_t length) {
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    if (text[in] == ' ') continue;
    text[out++] = static_cast<char>(Kex$isftoupper(static_cast<unsigned char>(text[in])));
  }
  return out;
}

}  // namespace

void NormalizeExpression(char* text) {
  text[NormalizeExpressionText(text, std::strlen(text))] = '\0';
}

void NormalizeExpression(std::string* text) {
  text->resize(NormalizeExpressionText(text->data(), text->size()));
}

namespace {

// The decimals a character key records. DESCEND of a number formats the number with the decimals
// of the index it is evaluated for, so a key over DESCEND keeps the caller's decimals (those of
// the numeric field it reads): with 0, every value of a field with decimals that differs only
// in them would give the same key. Decimals that no number of the key's width can show, and
// every other character key, record 0.
int32_t DescendDecimals(const char* expression, int32_t keySize, int32_t decimals) {
  bool descend = false;
  for (const char* at = expression; *at && !descend; ++at) {
    static constexpr char kDescend[] = "DESCEND(";
    size_t i = 0;
    while (kDescend[i] && at[i] &&
           Kex$isftoupper(static_cast<unsigned char>(at[i])) == kDescend[i])
      ++i;
    descend = kDescend[i] == '\0';
  }
  if (!descend || decimals < 1 || decimals > 15 || decimals > keySize - 2) return 0;
  return decimals;
}

}  // namespace

int32_t NtxCreate(const char* fileName, int32_t typeAndOptions, char* expression, int32_t keySize,
                  int32_t decimals) {
  SetEngineError(kEngineOk);
  if (!expression) return SetEngineError(kErrBadKeyExpression);
  if (RemoveSpaces(expression) > static_cast<size_t>(kNtxMaxExpressionLength)) {
    return SetEngineError(kErrBadKeyExpression);
  }
  NtxHeader h;
  h.uniqueFlag = (typeAndOptions & kNtxUnique) ? 1 : 0;
  h.descendingFlag = (typeAndOptions & kNtxDescending) ? 1 : 0;
  // The letter is in the low 7 bits: 0x80 is the unique bit.
  switch (Kex$isftoupper(typeAndOptions & 0x7F)) {
    case 'C':
      if (keySize < 1 || keySize > kNtxMaxKeySize) return SetEngineError(kErrKeyLength);
      decimals = DescendDecimals(expression, keySize, decimals);
      break;
    case 'D':
      keySize = 8;
      decimals = 0;
      break;
    case 'N':
      if (keySize < 1 || keySize > 19) return SetEngineError(kErrKeyLength);
      if (decimals < 0 || decimals > 15 || decimals > keySize - 2) return SetEngineError(kErrDecimals);
      break;
    default:
      return SetEngineError(kErrKeyType);
  }
  h.signature = h.descendingFlag ? kNtxSignatureDescending : kNtxSignatureAscending;
  h.updateCounter = 1;
  h.keySize = static_cast<uint16_t>(keySize);
  h.decimals = static_cast<uint16_t>(decimals);
  h.itemSize = static_cast<uint16_t>(keySize + kNtxItemHeaderSize);
  h.maxItems = NtxMaxItemsFor(keySize);
  h.halfPage = static_cast<uint16_t>(h.maxItems / 2);
  h.rootPage = kNtxPageSize;
  size_t i = 0;
  for (; expression[i]; ++i) {
    h.expression[i] = static_cast<char>(Kex$isftoupper(static_cast<unsigned char>(expression[i])));
  }
  h.expression[i] = '\0';

  uint8_t block[kNtxHeaderSize];
  EncodeNtxHeader(h, block);
  NtxGeometry geometry{h.keySize, h.itemSize, h.maxItems, h.halfPage};
  uint8_t root[kNtxPageSize];
  NtxBuildFreshPage(root, geometry);

  SysHandle file = kNoSysHandle;
  int32_t rc = IoCreate(&file, fileName);
  if (rc < 0) return rc;
  rc = IoSeek(file, 0);
  if (rc == kEngineOk) rc = IoWrite(file, block, kNtxHeaderSize, 0);
  if (rc == kEngineOk) rc = IoWrite(file, root, kNtxPageSize, 0);
  const int32_t closed = IoClose(file);
  if (rc == kEngineOk && closed < 0) rc = closed;
  return SetEngineError(rc);
}

int32_t NtxOpen(int32_t* handle, const char* fileName, uint32_t mode) {
  RegisterIndexKind();
  SetEngineError(kEngineOk);
  *handle = -1;
  int32_t slot = -1;
  EngineObject* object = nullptr;
  int32_t rc = AllocHandleSlot(&slot, kKindIndex, &object);
  if (rc < 0) return rc;
  NtxIndex& index = *static_cast<NtxIndex*>(object);
  rc = OpenIndex(index, fileName ? fileName : "", NormaliseMode(mode));
  if (rc < 0) {
    (void)index.CloseFile();
    ReleaseHandleSlot(slot);
    return SetEngineError(rc);
  }
  *handle = slot;
  if (index.fileLength % kNtxPageSize != 0) return SetEngineError(kStatusFileSize);
  return SetEngineError(kEngineOk);
}

int32_t NtxClose(int32_t handle) {
  NtxIndex* index = SelectIndex(handle);
  if (!index) return Engine().engineError;
  if (!index->Has(kIndexDirectWrite)) {
    const int32_t rc = FlushIndex(*index);
    if (rc < 0) return rc;
  }
  if (index->lockState == kLockStateUpdate) (void)ReleaseUpdateLock(*index);
  const int32_t rc = index->CloseFile();
  ReleaseHandleSlot(handle);
  return SetEngineError(rc < 0 ? rc : kEngineOk);
}

int32_t ReadLiveFields(NtxIndex& index) {
  uint8_t bytes[kNtxLiveFieldsSize];
  int32_t rc = IoSeek(index.file, kNtxLiveFieldsOffset);
  if (rc == kEngineOk) rc = IoRead(index.file, bytes, kNtxLiveFieldsSize);
  if (rc == kEngineOk) rc = IoSize(index.file, &index.fileLength);
  if (rc < 0) return rc;
  const NtxLiveFields live = DecodeNtxLiveFields(bytes);
  index.updateCounter = live.updateCounter;
  index.rootPage = live.rootPage;
  index.freeList = live.freeList;
  index.flags &= ~kIndexStale;
  index.freeChainVerified = false;
  index.freeListUnusable = false;
  index.verifiedFreeChain.clear();
  // Nothing cached can be modified here (shared indexes write through), and any page may have
  // changed in the file.
  if (index.Has(kIndexDirectWrite)) ForgetCache(index);
  return kEngineOk;
}

int32_t WriteLiveFields(NtxIndex& index) {
  ++index.updateCounter;
  uint8_t bytes[kNtxLiveFieldsSize];
  EncodeNtxLiveFields(NtxLiveFields{index.updateCounter, index.rootPage, index.freeList}, bytes);
  int32_t rc = IoSeek(index.file, kNtxLiveFieldsOffset);
  if (rc == kEngineOk) rc = IoWrite(index.file, bytes, kNtxLiveFieldsSize, index.commit);
  return rc;
}

int32_t WriteFreeListHead(NtxIndex& index) {
  uint8_t bytes[kNtxFreeListSize];
  NtxPut32(bytes, index.freeList);
  int32_t rc = IoSeek(index.file, kNtxFreeListOffset);
  if (rc == kEngineOk) rc = IoWrite(index.file, bytes, kNtxFreeListSize, index.commit);
  return rc;
}

int32_t WriteTreeFields(NtxIndex& index) {
  uint8_t bytes[8];
  NtxPut32(bytes, index.rootPage);
  NtxPut32(bytes + 4, index.freeList);
  int32_t rc = IoSeek(index.file, kNtxLiveFieldsOffset + 2);
  if (rc == kEngineOk) rc = IoWrite(index.file, bytes, sizeof bytes, index.commit);
  return rc;
}

int32_t RefreshIfStale(NtxIndex& index) {
  return index.Has(kIndexStale) ? ReadLiveFields(index) : kEngineOk;
}

int32_t TakeUpdateLock(NtxIndex& index, UpdateLockWait wait) {
  if (!index.Has(kIndexShared) || index.lockState == kLockStateUpdate) return kEngineOk;
  int32_t rc = LockUpdateByte(index, wait);
  if (rc < 0) return rc;
  index.lockState = kLockStateUpdate;
  rc = ReadLiveFields(index);
  if (rc < 0) {
    (void)ReleaseUpdateLock(index);
    return SetEngineError(rc);
  }
  return kEngineOk;
}

int32_t TakeReadLock(NtxIndex& index, bool* taken) {
  *taken = false;
  if (!index.Has(kIndexShared) || index.lockState == kLockStateUpdate) return kEngineOk;
  const int32_t rc = LockUpdateByteShared(index);
  if (rc < 0) return rc;
  *taken = true;
  index.flags |= kIndexStale;
  return kEngineOk;
}

int32_t ReleaseReadLock(NtxIndex& index) {
  return IoLockRegion(index.file, 1, kNtxUpdateLockOffset, kNtxUpdateLockLength);
}

int32_t ReleaseUpdateLock(NtxIndex& index) {
  if (!index.Has(kIndexShared)) return kEngineOk;
  int32_t rc = kEngineOk;
  if (index.lockState == kLockStateUpdate) {
    rc = IoLockRegion(index.file, 1, kNtxUpdateLockOffset, kNtxUpdateLockLength);
    index.lockState = kLockStateNone;
  }
  index.flags |= kIndexStale;
  return rc;
}

int32_t FlushIndex(NtxIndex& index) {
  int32_t rc = kEngineOk;
  if (index.needsFlush) {
    // Only the region lock: re-reading the live fields here would lose the changes to flush.
    bool locked = false;
    if (index.Has(kIndexShared) && index.lockState != kLockStateUpdate) {
      rc = LockUpdateByte(index, UpdateLockWait::kAnyHolder);
      if (rc < 0) return rc;
      index.lockState = kLockStateUpdate;
      locked = true;
    }
    rc = WriteModifiedPages(index);
    if (rc == kEngineOk) rc = WriteLiveFields(index);
    if (rc == kEngineOk) index.needsFlush = 0;
    if (locked) {
      const int32_t unlocked = ReleaseUpdateLock(index);
      if (rc == kEngineOk) rc = unlocked;
    }
    if (rc < 0) return SetEngineError(rc);
  }
  rc = IoFlush(index.file);
  return rc < 0 ? rc : kEngineOk;
}

int32_t NtxFlush(int32_t handle) {
  NtxIndex* index = SelectIndex(handle);
  if (!index) return Engine().engineError;
  return SetEngineError(FlushIndex(*index));
}

int32_t NtxRefresh(int32_t handle) {
  NtxIndex* index = SelectIndex(handle);
  if (!index) return Engine().engineError;
  if (index->Has(kIndexDirectWrite)) return SetEngineError(kStatusNothingToDo);
  if (index->Has(kIndexReadOnly)) return SetEngineError(kErrReadOnly);
  const int32_t rc = FlushIndex(*index);
  if (rc < 0) return SetEngineError(rc);
  if (index->Has(kIndexShared)) ForgetCache(*index);
  return SetEngineError(kEngineOk);
}

int32_t NtxLock(int32_t handle) {
  NtxIndex* index = SelectIndex(handle);
  if (!index) return Engine().engineError;
  return SetEngineError(TakeUpdateLock(*index, UpdateLockWait::kReadersOnly));
}

int32_t NtxUnlock(int32_t handle) {
  NtxIndex* index = SelectIndex(handle);
  if (!index) return Engine().engineError;
  return SetEngineError(ReleaseUpdateLock(*index));
}

int32_t NtxSetBuffers(int32_t handle, int32_t* count, int32_t operation) {
  NtxIndex* index = SelectIndex(handle);
  if (!index) return Engine().engineError;
  if (!count) return SetEngineError(kErrNullParameter);
  if (operation == 1) {
    *count = index->cache.bufferCount;
    return kEngineOk;
  }
  if (operation != 0) return SetEngineError(kErrInvalidCommand);
  if (index->Has(kIndexDirectWrite)) return kEngineOk;
  const int32_t wanted = *count & 0xFFFF;
  if (wanted < kNtxMinBuffers) return SetEngineError(kErrInvalidCommand);
  PageCache& cache = index->cache;
  if (wanted > cache.bufferCount) {
    const int32_t reached = CacheGrow(cache, wanted);
    if (reached < wanted) {
      *count = reached;
      return SetEngineError(kStatusFewerBuffers);
    }
  } else if (wanted < cache.bufferCount) {
    const int32_t rc = FlushIndex(*index);
    if (rc < 0) return SetEngineError(rc);
    CacheShrink(cache, wanted);
    index->depth = -1;
  }
  return kEngineOk;
}

int32_t NtxGetExpression(int32_t handle, char* out, uint32_t outSize) {
  NtxIndex* index = SelectIndex(handle);
  if (!index) return Engine().engineError;
  if (!out || outSize == 0) return SetEngineError(kErrNullParameter);
  const size_t n = std::min<size_t>(index->expression.size(), outSize - 1);
  std::memcpy(out, index->expression.data(), n);
  out[n] = '\0';
  return kEngineOk;
}

int32_t NtxInfo(int32_t handle, NtxInfoRecord* info) {
  NtxIndex* index = SelectIndex(handle);
  if (!index) return Engine().engineError;
  if (!info) return SetEngineError(kErrNullParameter);
  std::memset(info, 0, sizeof *info);
  const size_t nameLength = std::min(index->fileName.size(), sizeof info->fileName - 1);
  std::memcpy(info->fileName, index->fileName.data(), nameLength);
  info->flags = static_cast<uint8_t>((index->Has(kIndexReadOnly) ? 0x01 : 0) |
                                     (index->Has(kIndexShared) ? 0x02 : 0) |
                                     (index->Has(kIndexDirectWrite) ? 0x04 : 0));
  info->keySize = index->keySize();
  info->keyType = '?';
  info->options = index->options;
  if (index->expression.rfind("DESCEND", 0) == 0) info->options |= kNtxDescending;
  info->decimals = index->decimals;
  info->lockState = index->lockState;
  info->expressionLength = static_cast<int32_t>(index->expression.size());
  // The first 100 bytes of the terminated text.
  const size_t n = std::min(index->expression.size() + 1, sizeof info->expression);
  std::memcpy(info->expression, index->expression.c_str(), n);
  return kEngineOk;
}
