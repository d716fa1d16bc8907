#include "index/build.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "host/host_chars.h"
#include "index/build_order.h"
#include "index/build_sort.h"
#include "index/keys.h"
#include "index/ntx_file.h"
#include "index/ntx_format.h"
#include "table/dates_numbers.h"
#include "table/dbf_locks.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/io.h"

// BuildItem, the unit of sorting (S = key size + 4 bytes):
//   OFFSET  WIDTH  FIELD
//   0       k      key
//   k       4      record number, big-endian, so that equal keys sort by record number
// Items of the upper levels (S' = key size + 8 bytes) add:
//   k + 4   4      child page offset, little-endian
// Items live only in memory and in the temporary file; the index file gets NtxItems through
// NtxPageView.
//
// Temporary file: the sorted runs one after the other, then the runs of merge passes, then the
// item streams of the upper levels. It is append-only; every run is a (offset, count) pair.

namespace {

constexpr int32_t kAllocationFloor = 4096;      // giving up when the memory falls to this
constexpr int32_t kAllocationStep = 1024;
constexpr uint32_t kRecordNumberSize = 4;
constexpr uint32_t kChildSize = 4;
// A merge reads at least this many items of each run at a time; with more runs than the sort
// memory allows at that rate the runs are merged in passes first.
constexpr uint32_t kMinMergeItems = 8;
constexpr int32_t kBlockBufferBytes = 32767;
constexpr uint32_t kFallbackStagingBytes = 2048;  // staging when the block buffer is too small
constexpr int32_t kMaxTempNumber = 99999;

static_assert(kNtxMaxKeySize + kRecordNumberSize + kChildSize <= kLargestSortItem);

// The directory part of a file name: up to and including its last ':', '\' or '/'.
std::string DirectoryPart(const char* name) {
  const std::string text(name);
  const size_t cut = text.find_last_of(":\\/");
  return cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
}

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t GetBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

struct Run {
  uint32_t offset = 0;
  uint32_t count = 0;
};

// The temporary file. It has no name (or loses it as soon as it is open), so it vanishes when
// it is closed at the end of the build, and with the process when that dies.
class TempFile {
 public:
  ~TempFile() { Discard(); }
  int32_t Create(const char* indexName) {
    const std::string directory = DirectoryPart(indexName);
    for (int32_t n = 0; n <= kMaxTempNumber; ++n) {
      const std::string name = NtxBuildTempName(indexName, n);
      bool existed = false;
      const int32_t rc = IoCreateWorkFile(&file_, directory.c_str(), name.c_str(), &existed);
      if (rc >= 0) return 0;
      file_ = kNoSysHandle;
      if (!existed) return rc;
    }
    return kErrCouldNotOpen;
  }
  void Discard() {
    if (file_ != kNoSysHandle) {
      (void)IoClose(file_);
      file_ = kNoSysHandle;
    }
  }
  SysHandle file() const { return file_; }
  uint32_t end() const { return end_; }
  int32_t Append(const uint8_t* bytes, uint32_t size) {
    if (size == 0) return 0;
    if (end_ > UINT32_MAX - size) return kErrWriteFailure;  // beyond 4 GB
    const int32_t rc = IoWriteAt(file_, bytes, size, end_, 0);
    if (rc < 0) return rc;
    end_ += size;
    return 0;
  }
  int32_t ReadAt(uint32_t offset, uint8_t* bytes, uint32_t size) {
    const int32_t rc = IoReadAt(file_, bytes, size, offset);
    return rc < 0 ? rc : 0;
  }

 private:
  SysHandle file_ = kNoSysHandle;
  uint32_t end_ = 0;
};

// Appends items to the temporary file through a staging buffer, forming one run.
class RunWriter {
 public:
  // staging holds at least one item.
  RunWriter(TempFile& temp, std::span<uint8_t> staging, uint32_t itemSize)
      : temp_(temp), staging_(staging), itemSize_(itemSize) {
    run_.offset = temp.end();
  }
  int32_t Add(const uint8_t* item) {
    if (used_ + itemSize_ > staging_.size()) {
      const int32_t rc = Flush();
      if (rc < 0) return rc;
    }
    std::memcpy(staging_.data() + used_, item, itemSize_);
    used_ += itemSize_;
    ++run_.count;
    return 0;
  }
  int32_t Flush() {
    const int32_t rc = temp_.Append(staging_.data(), used_);
    used_ = 0;
    return rc;
  }
  Run run() const { return run_; }

 private:
  TempFile& temp_;
  std::span<uint8_t> staging_;
  uint32_t itemSize_;
  uint32_t used_ = 0;
  Run run_;
};

// A pull source of items in order: 1 with *item set, 0 at the end, or an error.
class ItemSource {
 public:
  virtual ~ItemSource() = default;
  virtual int32_t Next(const uint8_t** item) = 0;
};

// Reads one run back through a buffer of `capacity` items.
class RunReader : public ItemSource {
 public:
  RunReader(TempFile& temp, Run run, uint32_t itemSize, uint8_t* buffer, uint32_t capacity)
      : temp_(temp), itemSize_(itemSize), buffer_(buffer), capacity_(capacity),
        nextOffset_(run.offset), unread_(run.count) {}
  int32_t Next(const uint8_t** item) override {
    if (position_ == loaded_) {
      if (unread_ == 0) return 0;
      const uint32_t take = unread_ < capacity_ ? unread_ : capacity_;
      const int32_t rc = temp_.ReadAt(nextOffset_, buffer_, take * itemSize_);
      if (rc < 0) return rc;
      nextOffset_ += take * itemSize_;
      unread_ -= take;
      loaded_ = take;
      position_ = 0;
    }
    *item = buffer_ + position_ * itemSize_;
    ++position_;
    return 1;
  }

 private:
  TempFile& temp_;
  uint32_t itemSize_;
  uint8_t* buffer_;
  uint32_t capacity_;
  uint32_t nextOffset_;
  uint32_t unread_;
  uint32_t loaded_ = 0;
  uint32_t position_ = 0;
};

// The items of a run kept in memory, in order.
class AreaRun : public ItemSource {
 public:
  AreaRun(const uint8_t* items, uint32_t count, uint32_t itemSize)
      : items_(items), count_(count), itemSize_(itemSize) {}
  int32_t Next(const uint8_t** item) override {
    if (position_ == count_) return 0;
    *item = items_ + size_t{position_++} * itemSize_;
    return 1;
  }

 private:
  const uint8_t* items_;
  uint32_t count_;
  uint32_t itemSize_;
  uint32_t position_ = 0;
};

// Merges runs through a loser tree: each inner node holds the run that lost the match played
// there, node 0 the overall winner, so that taking an item replays one path of log2(runs)
// matches. In a unique build an item whose key equals the last delivered key is skipped (the
// first item of each key, the lowest record number, survives).
class MergeSource : public ItemSource {
 public:
  MergeSource(const ItemOrder& order, bool unique) : order_(order), unique_(unique) {}
  // Each run gets an equal share of the area as its buffer.
  int32_t Start(TempFile& temp, const std::vector<Run>& runs, uint8_t* area, uint32_t areaItems,
                uint32_t itemSize) {
    const uint32_t count = static_cast<uint32_t>(runs.size());
    const uint32_t share = areaItems / count;
    if (share == 0) return kErrNoMemory;
    readers_.reserve(count);
    current_.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      readers_.emplace_back(temp, runs[i], itemSize, area + size_t{i} * share * itemSize, share);
    }
    itemSize_ = itemSize;
    out_.assign(itemSize, 0);
    last_.assign(itemSize, 0);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* item = nullptr;
      const int32_t rc = readers_[i].Next(&item);
      if (rc < 0) return rc;
      if (rc == 1) current_[i] = item;
    }
    // Matches bottom-up: leaves count..2*count-1 stand for the runs, node n plays 2n and 2n+1.
    std::vector<uint32_t> winners(2 * size_t{count});
    losers_.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) winners[count + i] = i;
    for (uint32_t n = count; n-- > 1;) {
      const uint32_t a = winners[2 * n];
      const uint32_t b = winners[2 * n + 1];
      const bool aWins = Beats(a, b);
      winners[n] = aWins ? a : b;
      losers_[n] = aWins ? b : a;
    }
    losers_[0] = winners[1];
    return 0;
  }
  int32_t Next(const uint8_t** item) override {
    for (;;) {
      const uint32_t run = losers_[0];
      if (current_[run] == nullptr) return 0;
      // The reader's buffer may be refilled by its next Next(): keep a copy of the item.
      std::memcpy(out_.data(), current_[run], itemSize_);
      const uint8_t* following = nullptr;
      const int32_t rc = readers_[run].Next(&following);
      if (rc < 0) return rc;
      current_[run] = rc == 1 ? following : nullptr;
      Replay(run);
      if (unique_ && delivered_ && order_.SameKey(out_.data(), last_.data())) continue;
      std::memcpy(last_.data(), out_.data(), itemSize_);
      delivered_ = true;
      *item = last_.data();
      return 1;
    }
  }

 private:
  // Run a's item comes before run b's; an exhausted run loses to every other.
  bool Beats(uint32_t a, uint32_t b) const {
    if (current_[a] == nullptr) return false;
    if (current_[b] == nullptr) return true;
    return order_.Less(current_[a], current_[b]);
  }
  void Replay(uint32_t run) {
    const uint32_t count = static_cast<uint32_t>(current_.size());
    uint32_t winner = run;
    for (uint32_t n = (run + count) / 2; n > 0; n /= 2) {
      if (Beats(losers_[n], winner)) std::swap(losers_[n], winner);
    }
    losers_[0] = winner;
  }

  const ItemOrder& order_;
  bool unique_;
  uint32_t itemSize_ = 0;
  std::vector<RunReader> readers_;
  std::vector<const uint8_t*> current_;
  std::vector<uint32_t> losers_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> last_;
  bool delivered_ = false;
};

// Consecutive finished pages, written to the index file in one write when the batch is full
// or the next page does not follow the last one.
class PageBatch {
 public:
  // buffer holds at least one page.
  PageBatch(NtxIndex& index, std::span<uint8_t> buffer) : index_(index), buffer_(buffer) {}
  int32_t Add(uint32_t offset, const uint8_t* page) {
    const uint32_t capacity = static_cast<uint32_t>(buffer_.size() / kNtxPageSize);
    if (pages_ > 0 && (pages_ == capacity || offset != first_ + pages_ * kNtxPageSize)) {
      const int32_t rc = Flush();
      if (rc < 0) return rc;
    }
    if (pages_ == 0) first_ = offset;
    std::memcpy(buffer_.data() + pages_ * kNtxPageSize, page, kNtxPageSize);
    ++pages_;
    return 0;
  }
  int32_t Flush() {
    if (pages_ == 0) return 0;
    const int32_t rc =
        IoWriteAt(index_.file, buffer_.data(), pages_ * kNtxPageSize, first_, index_.commit);
    pages_ = 0;
    return rc < 0 ? rc : 0;
  }

 private:
  NtxIndex& index_;
  std::span<uint8_t> buffer_;
  uint32_t first_ = 0;
  uint32_t pages_ = 0;
};

// Writes one level of the tree from `count` items in order. Leaf items are BuildItems; upper
// items carry a child. Every page but a level's last sends the item that follows it up, with
// the page as its child; the last page is sent up too (as a final item whose key is not used)
// when anything was sent. Page fill: u keys per page, the maximum at first; a level of fewer
// than twice the maximum but more than the maximum starts at (count - 1) / 2; when the
// maximum was used and fewer than twice the maximum items remain, u becomes half of them; when
// at most the maximum remain, u becomes that number.
struct LevelResult {
  Run up;            // the items sent up (count 0: this level is the root's)
  uint32_t lastPage = 0;
};

int32_t BuildLevel(NtxIndex& index, ItemSource& source, uint32_t count, bool upper,
                   uint32_t firstPage, PageBatch& batch, TempFile& temp,
                   std::span<uint8_t> staging, LevelResult* result) {
  const NtxGeometry& geo = index.geometry;
  const uint32_t keySize = geo.keySize;
  const uint32_t maxItems = geo.maxItems;
  const uint32_t upSize = keySize + kRecordNumberSize + kChildSize;
  // A level that fits one page is never split (splitting it from half a page on would only
  // add a tree level); one that needs two pages but fewer than twice the maximum is split in
  // halves from the start.
  uint32_t u = maxItems;
  if (count < 2 * maxItems && count > maxItems) u = (count - 1) / 2;
  uint32_t remaining = count;

  uint8_t page[kNtxPageSize];
  NtxPageView view(page, geo);
  NtxBuildFreshPage(page, geo);
  uint32_t pageOffset = firstPage;
  RunWriter up(temp, staging, upSize);
  std::vector<uint8_t> upItem(upSize, 0);

  const uint8_t* item = nullptr;
  int32_t rc;
  while ((rc = source.Next(&item)) == 1) {
    const uint32_t recno = GetBigEndian32(item + keySize);
    const uint32_t child = upper ? NtxGet32(item + keySize + kRecordNumberSize) : 0;
    if (upper) view.SetChild(view.Count(), child);
    if (view.Count() == u) {
      rc = batch.Add(pageOffset, page);
      if (rc < 0) return rc;
      std::memcpy(upItem.data(), item, keySize + kRecordNumberSize);
      NtxPut32(upItem.data() + keySize + kRecordNumberSize, pageOffset);
      rc = up.Add(upItem.data());
      if (rc < 0) return rc;
      if (index.fileLength > UINT32_MAX - kNtxPageSize) return kErrWriteFailure;
      pageOffset = index.fileLength;
      index.fileLength += kNtxPageSize;
      NtxBuildFreshPage(page, geo);
      if (u == maxItems && remaining < 2 * maxItems) u = remaining / 2;
      if (remaining <= maxItems) u = remaining;
    } else {
      const uint32_t position = view.Count();
      view.SetKey(position, item);
      view.SetRecordNumber(position, recno);
      view.SetChild(position, child);
      view.SetCount(static_cast<uint16_t>(position + 1));
    }
    --remaining;
  }
  if (rc < 0) return rc;
  // The last key of an upper level's last page is the final item: only its child is kept, as
  // the right-most link.
  if (upper && view.Count() > 0) view.SetCount(static_cast<uint16_t>(view.Count() - 1));
  if (up.run().count > 0) {
    std::fill(upItem.begin(), upItem.end(), uint8_t{0});
    NtxPut32(upItem.data() + keySize + kRecordNumberSize, pageOffset);
    rc = up.Add(upItem.data());
    if (rc < 0) return rc;
  }
  rc = up.Flush();
  if (rc < 0) return rc;
  rc = batch.Add(pageOffset, page);
  if (rc < 0) return rc;
  result->up = up.run();
  result->lastPage = pageOffset;
  return 0;
}

// What the build changed on the table, to undo it in the clean-up.
struct TablePreparation {
  int32_t handle = -1;
  bool fileLocked = false;
  bool directWriteCleared = false;
  bool bufferChanged = false;
  int32_t savedCapacity = 0;
  int32_t savedRecord = 0;
  // Direct-write buffer fields as they were.
  int32_t savedBufferBytes = 0;
  int32_t savedBufferCount = 0;
};

int32_t PrepareTable(DbfTable& table, int32_t handle, TablePreparation* prep) {
  prep->handle = handle;
  prep->savedRecord = table.currentRecord;
  if (table.Shared()) {
    const int32_t rc = DbfLockFile(handle);
    if (rc < 0) return rc;
    prep->fileLocked = true;
  }
  if (table.DirectWrite()) {
    // Reads go through a BlockBuffer for the build; the table holds no unwritten changes in
    // direct-write mode, and the file lock keeps other writers out of a shared one.
    prep->savedBufferBytes = table.bufferBytes;
    prep->savedBufferCount = table.bufferCount;
    prep->savedCapacity = table.bufferCapacity;
    prep->directWriteCleared = true;
    table.flags &= ~kTableDirectWrite;
    table.bufferFirst = 0;
    table.bufferCount = 0;
    try {
      table.blockBuffer.assign(table.RecordLength(), 0);  // resized below
    } catch (const std::bad_alloc&) {
      table.flags |= kTableDirectWrite;
      return kErrNoMemory;
    }
  } else {
    int32_t capacity = 0;
    const int32_t rc = DbfBufferRecords(handle, &capacity, kDbfBufferGet);
    if (rc < 0) return rc;
    prep->savedCapacity = capacity;
  }
  int32_t records = kBlockBufferBytes / static_cast<int32_t>(table.RecordLength());
  if (records < 1) records = 1;
  prep->bufferChanged = true;
  const int32_t rc = DbfBufferRecords(handle, &records, kDbfBufferSet);
  return rc < 0 ? rc : 0;
}

// Puts the table back as it was; the first error is answered.
int32_t RestoreTable(TablePreparation& prep) {
  DbfTable* table = DbfTableOf(prep.handle);
  if (table == nullptr) return 0;
  int32_t first = 0;
  if (prep.directWriteCleared) {
    std::vector<uint8_t>().swap(table->blockBuffer);
    table->flags |= kTableDirectWrite;
    table->bufferCapacity = prep.savedCapacity;
    table->bufferBytes = prep.savedBufferBytes;
    table->bufferCount = prep.savedBufferCount;
    table->bufferFirst = 0;
  } else if (prep.bufferChanged) {
    int32_t capacity = prep.savedCapacity;
    const int32_t rc = DbfBufferRecords(prep.handle, &capacity, kDbfBufferSet);
    if (rc < 0 && first == 0) first = rc;
    table->bufferFirst = 0;
    table->bufferCount = 0;
  }
  if (prep.savedRecord > 0 && prep.savedRecord <= table->RecordCount()) {
    const int32_t rc = DbfReadRecord(prep.handle, prep.savedRecord);
    if (rc < 0 && first == 0) first = rc;
  }
  if (prep.fileLocked) {
    const int32_t rc = DbfUnlockAll(prep.handle);
    if (rc < 0 && first == 0) first = rc;
  }
  return first;
}

// The key of the table's current record as the build takes it.
struct KeyMaker {
  int32_t table = -1;
  int32_t index = -1;
  const DbfTable* dbf = nullptr;
  const DbfField* field = nullptr;  // null: computed
  const NtxKeySource* source = nullptr;
  const NtxRecordFilter* filter = nullptr;  // null: every record
  uint32_t keySize = 0;
  int32_t decimals = 0;
  std::vector<char> numeric;

  int32_t Make(uint8_t* key) {
    if (field == nullptr) return source->compute(source->context, table, index, key);
    const uint8_t* bytes = dbf->recordImage.data() + field->offset;
    const uint32_t length = static_cast<uint32_t>(field->length);
    if (field->type == 'N' || field->type == 'F') {
      const double v = ReadNumberText(reinterpret_cast<const char*>(bytes),
                                      length < keySize ? length : keySize);
      const int32_t rc = NtxNumericKeyFor(numeric.data(), v, static_cast<int32_t>(keySize),
                                          decimals);
      if (rc < 0) return rc;
      std::memcpy(key, numeric.data(), keySize);
      return 0;
    }
    const uint32_t copy = length < keySize ? length : keySize;
    std::memcpy(key, bytes, copy);
    std::memset(key + copy, ' ', keySize - copy);
    return 0;
  }
};

// Items that order by their bytes go through the chunk sort when the run has its pairs, else the
// radix sort; collated items through the introsort.
void SortRun(uint8_t* items, uint32_t count, const ItemOrder& order, SortPair* pairs) {
  const auto less = [&order](const uint8_t* a, const uint8_t* b) { return order.Less(a, b); };
  const uint32_t inverted = order.descending ? order.keySize : 0;
  if (order.ByBytes() && pairs != nullptr) {
    ChunkSortItems(items, count, order.ItemSize(), inverted, pairs);
  } else if (order.ByBytes()) {
    RadixSortItems(items, count, order.ItemSize(), inverted, less);
  } else {
    SortFixedItems(items, count, order.ItemSize(), less);
  }
}

// Phase 1: sorted runs of up to `perRun` items, in record order. Each run is sorted in the sort
// area, reduced to the first item of each key in a unique build, and written in one piece;
// a table whose items all fit one run keeps it in the sort area (*inMemory).
int32_t WriteRuns(int32_t tableHandle, int32_t recordCount, KeyMaker& keys, const ItemOrder& order,
                  bool unique, std::vector<uint8_t>& area, uint32_t perRun, SortPair* pairs,
                  TempFile& temp, std::vector<Run>* runs, bool* inMemory) {
  *inMemory = false;
  const uint32_t keySize = order.keySize;
  const uint32_t itemSize = keySize + kRecordNumberSize;
  uint8_t* base = area.data();
  uint32_t filled = 0;
  for (int32_t record = 1; record <= recordCount; ++record) {
    int32_t rc = DbfReadRecord(tableHandle, record);
    if (rc < 0) return rc;
    bool take = true;
    if (keys.filter != nullptr) {
      rc = keys.filter->holds(keys.filter->context, tableHandle);
      if (rc < 0) return rc;
      take = rc != 0;
    }
    if (take) {
      uint8_t* item = base + filled * itemSize;
      rc = keys.Make(item);
      if (rc < 0) return rc;
      PutBigEndian32(item + keySize, static_cast<uint32_t>(record));
      ++filled;
    }
    if (filled < perRun && record < recordCount) continue;
    if (filled == 0) break;  // a condition left the last run empty

    SortRun(base, filled, order, pairs);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < filled; ++i) {
      const uint8_t* current = base + i * itemSize;
      if (unique && kept > 0 && order.SameKey(current, base + (kept - 1) * itemSize)) continue;
      if (i != kept) std::memcpy(base + kept * itemSize, current, itemSize);
      ++kept;
    }
    if (record == recordCount && runs->empty()) {
      // The only run stays in the sort area, which the leaf level reads next.
      runs->push_back(Run{0, kept});
      *inMemory = true;
      return 0;
    }
    const Run run{temp.end(), kept};
    rc = temp.Append(base, kept * itemSize);
    if (rc < 0) return rc;
    runs->push_back(run);
    filled = 0;
  }
  return 0;
}

// Merges groups of runs into longer runs until `limit` runs are left (or one, when `toOne`).
int32_t MergePasses(std::vector<Run>* runs, uint32_t limit, bool toOne, const ItemOrder& order,
                    bool unique, std::vector<uint8_t>& area, uint32_t areaItems, TempFile& temp,
                    std::span<uint8_t> staging) {
  const uint32_t itemSize = order.keySize + kRecordNumberSize;
  while (runs->size() > limit || (toOne && runs->size() > 1)) {
    std::vector<Run> next;
    for (size_t first = 0; first < runs->size(); first += limit) {
      const size_t last = std::min(runs->size(), first + limit);
      std::vector<Run> group(runs->begin() + static_cast<std::ptrdiff_t>(first),
                             runs->begin() + static_cast<std::ptrdiff_t>(last));
      if (group.size() == 1) {
        next.push_back(group[0]);
        continue;
      }
      MergeSource merge(order, unique);
            int32_t rc = merge.Start(temp, group, area.data(), areaItems, itemSize);
      if (rc < 0) return rc;
      RunWriter writer(temp, staging, itemSize);
      const uint8_t* item = nullptr;
      while ((rc = merge.Next(&item)) == 1) {
        rc = writer.Add(item);
        if (rc < 0) return rc;
      }
      if (rc < 0) return rc;
      rc = writer.Flush();
      if (rc < 0) return rc;
      next.push_back(writer.run());
    }
    runs->swap(next);
  }
  return 0;
}

// The sort area asked for, no larger than one run of all the table's items needs (with their
// sort pairs, which take more than the upper levels' larger items): a small table takes no more.
int32_t SortAreaSize(int32_t asked, int32_t recordCount, uint32_t itemSize) {
  const int64_t wanted = asked < kNtxSmallestSortMemory ? kNtxSmallestSortMemory : asked;
  const int64_t needed = int64_t{recordCount} * (itemSize + sizeof(SortPair)) + 8;
  const int64_t size = needed < wanted ? needed : wanted;
  return static_cast<int32_t>(size < kNtxSmallestSortMemory ? kNtxSmallestSortMemory : size);
}

// The sort area: M bytes, reduced by 1024 while the allocation fails; -203 at 4096 or below.
int32_t AllocateSortArea(std::vector<uint8_t>* area, int32_t memory) {
  for (;;) {
    try {
      area->assign(static_cast<size_t>(memory), 0);
      return 0;
    } catch (const std::bad_alloc&) {
      memory -= kAllocationStep;
      if (memory <= kAllocationFloor) return kErrNoMemory;
    }
  }
}

// The page batch and the staging area of merge passes and level streams. Once the runs are
// written no record is read again, so they live in the table's block buffer, whose clean
// contents are no longer needed: the buffer's size rounded down to whole pages, less one page,
// batches pages, and the rest stages items. A block buffer too small for both (a page and an
// item at least) gets a buffer of its own instead.
struct OutputBuffers {
  std::vector<uint8_t> own;
  std::span<uint8_t> pages;
  std::span<uint8_t> staging;

  int32_t Take(DbfTable& table, uint32_t upSize) {
    const uint32_t size = static_cast<uint32_t>(table.blockBuffer.size());
    uint32_t pageBytes = size / kNtxPageSize * kNtxPageSize;
    pageBytes = pageBytes > kNtxPageSize ? pageBytes - kNtxPageSize : kNtxPageSize;
    if (table.bufferState == kBufferClean && size >= pageBytes + upSize) {
      table.bufferFirst = 0;
      table.bufferCount = 0;
      pages = std::span<uint8_t>(table.blockBuffer.data(), pageBytes);
      staging = std::span<uint8_t>(table.blockBuffer.data() + pageBytes, size - pageBytes);
      return 0;
    }
    try {
      own.assign(kNtxPageSize + kFallbackStagingBytes, 0);
    } catch (const std::bad_alloc&) {
      return kErrNoMemory;
    }
    pages = std::span<uint8_t>(own.data(), kNtxPageSize);
    staging = std::span<uint8_t>(own.data() + kNtxPageSize, kFallbackStagingBytes);
    return 0;
  }
};

// Everything after the index exists and is open: runs, merge, levels.
int32_t BuildTree(int32_t tableHandle, int32_t indexHandle, DbfTable& table, int32_t recordCount,
                  const NtxKeySource* keySource, const NtxBuildOptions& options, TempFile& temp,
                  NtxBuildResult* built) {
  const int32_t sortMemory = options.sortMemory;
  NtxIndex& index = *FindIndex(indexHandle);
  const uint32_t keySize = index.geometry.keySize;
  const uint32_t itemSize = keySize + kRecordNumberSize;
  const uint32_t upSize = itemSize + kChildSize;
  ItemOrder order;
  order.keySize = keySize;
  order.binary = index.binaryCompare != 0;
  order.descending = index.Descending();
  order.collation = FetchKeyCollation(order.binary);
  const bool unique = index.Unique();

  KeyMaker keys;
  keys.table = tableHandle;
  keys.index = indexHandle;
  keys.dbf = &table;
  keys.source = keySource;
  keys.filter = options.filter;
  keys.keySize = keySize;
  keys.decimals = index.decimals;
  keys.numeric.assign(keySize + 1, '\0');
  keys.field = table.FieldNamed(index.expression.data(), index.expression.size());
  if (keys.field != nullptr && keys.field->type != 'C' && keys.field->type != 'D' &&
      keys.field->type != 'N' && keys.field->type != 'F') {
    keys.field = nullptr;  // other field types are keyed through an expression
  }
  if (keys.field == nullptr) {
    if (keySource == nullptr || keySource->compute == nullptr) return kErrBadKeyExpression;
    // An unusable expression fails here, before any work.
    std::vector<uint8_t> probe(keySize, 0);
    int32_t rc = DbfReadRecord(tableHandle, 1);
    if (rc < 0) return rc;
    rc = keys.Make(probe.data());
    if (rc < 0) return rc;
  }

  std::vector<uint8_t> area;
  int32_t rc = AllocateSortArea(&area, SortAreaSize(sortMemory, recordCount, itemSize));
  if (rc < 0) return rc;
  const uint32_t perRun = static_cast<uint32_t>(area.size()) / itemSize;
  std::vector<Run> runs;
  // Items longer than a pair are sorted through (chunk, position) pairs kept in the sort area
  // beside them (fewer items per run, but each item moves once); shorter ones in place.
  uint32_t runItems = perRun;
  SortPair* pairs = nullptr;
  if (order.ByBytes() && itemSize > sizeof(SortPair)) {
    runItems = static_cast<uint32_t>(area.size() - 8) / (itemSize + sizeof(SortPair));
    const size_t pairOffset = (size_t{runItems} * itemSize + 7) / 8 * 8;
    pairs = reinterpret_cast<SortPair*>(area.data() + pairOffset);
  }
  bool inMemory = false;
  rc = WriteRuns(tableHandle, recordCount, keys, order, unique, area, runItems, pairs, temp,
                 &runs, &inMemory);
  if (rc < 0) return rc;
  if (runs.empty()) return 0;  // no record met the condition: the index stays empty
  OutputBuffers output;
  rc = output.Take(table, upSize);
  if (rc < 0) return rc;
  const std::span<uint8_t> staging = output.staging;

  // Merge in passes while the runs are too many to give each a buffer of kMinMergeItems items;
  // a unique build merges to one run first, so that the leaf level knows its item count.
  const uint32_t fanIn = std::max<uint32_t>(2, perRun / kMinMergeItems);
  rc = MergePasses(&runs, fanIn, unique, order, unique, area, perRun, temp, staging);
  if (rc < 0) return rc;

  uint32_t leafCount = 0;
  for (const Run& run : runs) leafCount += run.count;
  built->entries = leafCount;

  PageBatch batch(index, output.pages);
  LevelResult level;
  if (inMemory) {
    AreaRun reader(area.data(), runs[0].count, itemSize);
    rc = BuildLevel(index, reader, leafCount, false, index.rootPage, batch, temp, staging, &level);
  } else if (runs.size() == 1) {
    RunReader reader(temp, runs[0], itemSize, area.data(), perRun);
    rc = BuildLevel(index, reader, leafCount, false, index.rootPage, batch, temp, staging, &level);
  } else {
    MergeSource merge(order, false);
        rc = merge.Start(temp, runs, area.data(), perRun, itemSize);
    if (rc >= 0) {
      rc = BuildLevel(index, merge, leafCount, false, index.rootPage, batch, temp, staging, &level);
    }
  }
  if (rc < 0) return rc;

  const uint32_t upPerBuffer = static_cast<uint32_t>(area.size()) / upSize;
  while (level.up.count > 0) {
    const Run stream = level.up;
    RunReader reader(temp, stream, upSize, area.data(), upPerBuffer);
    if (index.fileLength > UINT32_MAX - kNtxPageSize) return kErrWriteFailure;
    const uint32_t first = index.fileLength;
    index.fileLength += kNtxPageSize;
    rc = BuildLevel(index, reader, stream.count, true, first, batch, temp, staging, &level);
    if (rc < 0) return rc;
  }
  rc = batch.Flush();
  if (rc < 0) return rc;
  index.rootPage = level.lastPage;
  index.needsFlush = 1;
  return 0;
}

}  // namespace

namespace {

// Keeps a condition's text in the new index's header, where other writers keep it (0x11A).
int32_t WriteCondition(const char* indexName, const char* condition) {
  SysHandle h = kNoSysHandle;
  uint16_t flags = 0;
  int32_t rc = IoOpen(&h, indexName, 0, &flags);
  if (rc < 0) return rc;
  uint8_t field[kNtxConditionFieldSize];
  EncodeNtxCondition(condition, field);
  rc = IoWriteAt(h, field, kNtxConditionFieldSize, kNtxConditionOffset, 0);
  const int32_t closed = IoClose(h);
  return rc < 0 ? rc : closed < 0 ? kErrWriteFailure : 0;
}

}  // namespace

int32_t NtxSortMemorySetting(int32_t configured) {
  if (configured <= 0) return kNtxDefaultSortMemory;
  return configured < kNtxSmallestSortSetting ? kNtxSmallestSortSetting : configured;
}

std::string NtxBuildTempName(const char* indexName, int32_t number) {
  char tail[32];
  std::snprintf(tail, sizeof tail, "STKS%d.TMP", static_cast<int>(number));
  return DirectoryPart(indexName) + tail;
}

int32_t NtxBuild(int32_t tableHandle, const char* indexName, int32_t typeAndOptions,
                 char* expression, int32_t keySize, int32_t decimals, const NtxKeySource* keys,
                 const NtxBuildOptions& options, NtxBuildResult* result) {
  if (result != nullptr) *result = NtxBuildResult{};
  int32_t rc = DbfSelect(tableHandle);
  if (rc < 0) return rc;
  if (indexName == nullptr || expression == nullptr) return SetEngineError(kErrNullParameter);
  NormalizeExpression(expression);
  if (options.condition != nullptr &&
      std::strlen(options.condition) > kNtxMaxConditionLength) {
    return SetEngineError(kErrBadKeyExpression);
  }
  rc = NtxCreate(indexName, typeAndOptions, expression, keySize, decimals);
  if (rc >= 0 && options.condition != nullptr && options.condition[0] != '\0') {
    rc = WriteCondition(indexName, options.condition);
    if (rc < 0) {
      (void)IoDelete(indexName);
      return SetEngineError(rc);
    }
  }
  if (rc < 0) {
    // A write that failed after the file was created leaves a torn file: remove it. Checks of
    // the arguments and a refused create leave whatever was there untouched.
    if (rc == kErrWriteFailure || rc == kErrSeekFailure || rc == kErrReposition ||
        rc == kErrCloseFailure || rc == kErrFlushFailure) {
      (void)IoDelete(indexName);
    }
    return SetEngineError(rc);
  }

  DbfTable& table = *DbfTableOf(tableHandle);
  int32_t recordCount = 0;
  rc = DbfRecordCount(tableHandle, &recordCount);
  if (rc >= 0 && recordCount == 0) return SetEngineError(0);

  TablePreparation prep;
  TempFile temp;
  NtxBuildResult built;
  int32_t indexHandle = -1;
  if (rc >= 0) rc = PrepareTable(table, tableHandle, &prep);
  // The file lock re-derives the count of a shared table.
  if (rc >= 0) recordCount = table.RecordCount();
  if (rc >= 0) rc = temp.Create(indexName);
  if (rc >= 0) rc = NtxOpen(&indexHandle, indexName, 0);
  if (rc >= 0) {
    int32_t buffers = kNtxMinBuffers;
    (void)NtxSetBuffers(indexHandle, &buffers, 0);
    try {
      rc = recordCount > 0 ? BuildTree(tableHandle, indexHandle, table, recordCount, keys,
                                       options, temp, &built)
                           : 0;
    } catch (const std::bad_alloc&) {
      rc = kErrNoMemory;
    }
  }

  // Clean-up, whatever the result: the index closed (its first error kept), the temporary
  // file deleted, the table put back, and the index deleted after a failure.
  if (indexHandle >= 0) {
    if (rc < 0) {
      if (NtxIndex* index = FindIndex(indexHandle)) index->needsFlush = 0;
    }
    int32_t closed = NtxClose(indexHandle);
    if (closed < 0) {
      if (NtxIndex* index = FindIndex(indexHandle)) {
        index->needsFlush = 0;
        (void)NtxClose(indexHandle);
      }
    }
    if (rc >= 0 && closed < 0) rc = closed;
  }
  temp.Discard();
  const int32_t restored = RestoreTable(prep);
  if (rc >= 0 && restored < 0) rc = restored;
  if (rc < 0) (void)IoDelete(indexName);
  if (rc >= 0 && result != nullptr) *result = built;
  return SetEngineError(rc < 0 ? rc : 0);
}
