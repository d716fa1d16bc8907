#include "ops/sequence.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "driver/field_transfer.h"
#include "driver/field_types.h"
#include "driver/key_values.h"
#include "driver/record_transfer.h"
#include "expr/evaluator.h"
#include "index/keys.h"
#include "index/ntx_format.h"
#include "index/search.h"
#include "ops/hold_steps.h"
#include "ops/memo_load.h"
#include "table/dbf_records.h"

namespace {

constexpr int32_t kRecordDeleted = 201;


constexpr int32_t kStatusEmpty = 202;
constexpr int32_t kStatusNoEntry = 203;
constexpr int32_t kStatusNear = 204;
constexpr int32_t kErrOutsideFile = -204;
constexpr int32_t kHostNoRecord = 35;
constexpr int32_t kDelivered = 1;  // Refind: the entry found is the step's answer

// A key value as the index calls take it: key length bytes and a terminator, zeroed. Held on
// the stack for every key an index can hold; only a longer declared key uses the heap.
class KeyBuffer {
 public:
  explicit KeyBuffer(const Drv_KCB* key) : size_(static_cast<size_t>(key->keyLength) + 1) {
    if (size_ > sizeof local_) {
      long_.assign(size_, '\0');
      bytes_ = long_.data();
    } else {
      std::memset(local_, 0, size_);
    }
  }
  KeyBuffer(const KeyBuffer&) = delete;
  KeyBuffer& operator=(const KeyBuffer&) = delete;
  char* data() { return bytes_; }
  void Assign(const std::string& value) {
    const size_t n = size_ - 1;
    std::memset(bytes_, 0, size_);
    std::memcpy(bytes_, value.data(), value.size() < n ? value.size() : n);
  }

 private:
  size_t size_;
  char local_[kNtxMaxKeySize + 1];
  std::string long_;
  char* bytes_ = local_;
};

// An entry of an index: its key value and record number.
struct Entry {
  std::string key;  // key length bytes
  uint32_t record = 0;
};

// The neighbours of the entry a write removed, noted for the sequence's next step.
struct NeighbourNote {
  const Drv_KCB* key = nullptr;
  bool hasNext = false, hasPrevious = false;
  Entry next, previous;
};

// Made at the first note, so that a process (or a loaded and unloaded library) that never
// removes an entry under a sequence never allocates it.
std::map<const Drv_FCB*, NeighbourNote>* gNotes = nullptr;

std::map<const Drv_FCB*, NeighbourNote>& Notes() {
  if (!gNotes) gNotes = new std::map<const Drv_FCB*, NeighbourNote>();
  return *gNotes;
}

bool ReadsDeleted(const Drv_FCB* file) { return (file->engineFlags & kEngineReadDeleted) != 0; }

bool IsSequenceStep(int32_t op) { return op == kOpNext || op == kOpPrevious || op == kOpSkip; }

void SetState(Drv_KCB* key, uint8_t bit, bool on) {
  key->state = static_cast<uint8_t>(on ? (key->state | bit) : (key->state & ~bit));
}

int32_t RecordCount(const Drv_FCB* file, int32_t* count) {
  *count = 0;
  return DbfRecordCount(file->table, count);
}

// The index key of the table's current record.
int32_t TableRecordKey(const Drv_FCB* file, const Drv_KCB* key, std::string* value) {
  int32_t r = NtxKeyFromRecord(file->table, key->index, value);
  return r < 0 ? r : 0;
}

int32_t Seek(const Drv_FCB* file, Drv_KCB* key, KeyBuffer* buffer, uint32_t* record, int32_t mode) {
  PrepareIndexCall(file, key);
  return NtxSeek(key->index, buffer->data(), static_cast<uint32_t>(key->keyLength), record, mode);
}

int32_t Move(const Drv_FCB* file, Drv_KCB* key, KeyBuffer* buffer, uint32_t* record, int32_t code) {
  PrepareIndexCall(file, key);
  return NtxMove(key->index, buffer->data(), record, code);
}

// Puts the index exactly on (value, record): 0 when that entry is there.
int32_t FindEntry(const Drv_FCB* file, Drv_KCB* key, const std::string& value, uint32_t record) {
  KeyBuffer buffer(key);
  buffer.Assign(value);
  uint32_t found = record;
  return Seek(file, key, &buffer, &found, kSeekEntry);
}

// One read of the sequence in progress.
class SequenceRead {
 public:
  SequenceRead(Drv_FCB* file, int32_t direction, ReadMode mode)
      : file_(file), direction_(direction < 0 ? -1 : 1), mode_(mode), key_(file->sequenceKey),
        record_(file->sequenceRecord), lastOp_(file->lastOp) {}

  int32_t Run() {
    if (key_ && !(key_->state & kKeyStateOpen)) return kHostBadKey;
    if (key_) {
      if (ReserveSequenceKey(file_, key_) != 0) return kHostNoMemory;
      value_.assign(file_->sequenceKeyValue, static_cast<size_t>(key_->keyLength));
    }
    int32_t r = Start();
    if (key_ && mode_ != ReadMode::kPeek) SetState(key_, kKeyStateResearch, false);
    r = Deliver(r);
    return End(r);
  }

 private:
  // ---- Start of the sequence, by the last operation -------------------------------------------
  int32_t Start() {
    if (!key_) return StartRecordOrder();
    switch (lastOp_) {
      case kOpSetKl: return StartSetKl();
      case kOpSetK: return FirstOrLast();
      case kOpSetFl: return StartSetFl();
      case kOpResetF: case kOpResetK: return ReadStart();
      case kOpSetKkl: return StartSetKkl();
      case kOpSetF: return StartSetF();
      case kOpSetKk: case kOpSetFk: return SeekValue();
      default: return Step();
    }
  }

  // Without a sequence key the starts of record order; a key start whose key is gone (a failed
  // SET) reads from its record number as RESETf does.
  int32_t StartRecordOrder() {
    switch (lastOp_) {
      case kOpSetFl: return StartSetFl();
      case kOpSetF: case kOpSetK: return StartSetF();
      case kOpResetF: case kOpResetK: case kOpSetKl: case kOpSetKkl: case kOpSetKk:
      case kOpSetFk:
        return ReadStart();
      default: return Step();
    }
  }

  int32_t StartSetKl() {
    if (record_ <= 0) return FirstOrLast();
    int32_t count = 0;
    int32_t r = RecordCount(file_, &count);
    if (r < 0) return r;
    if (record_ > count) return MoveTo(kMoveLast);
    return ReadStart();
  }

  int32_t StartSetFl() {
    int32_t count = 0;
    int32_t r = RecordCount(file_, &count);
    if (r < 0) return r;
    if (record_ > count) record_ = count;
    if (record_ <= 0) record_ = direction_ < 0 ? count : 1;
    return ReadStart();
  }

  int32_t StartSetF() {
    int32_t count = 0;
    if (direction_ < 0) {
      int32_t r = RecordCount(file_, &count);
      if (r < 0) return r;
    }
    record_ = direction_ < 0 ? count : 1;
    loaded_ = false;
    return 0;
  }

  // Read n: a deleted start record of SETkl or RESETk starts from its key in the index.
  int32_t ReadStart() {
    int32_t r = DbfReadRecord(file_->table, record_);
    if (r == kRecordDeleted && key_ && (lastOp_ == kOpSetKl || lastOp_ == kOpResetK)) {
      int32_t k = TableRecordKey(file_, key_, &value_);
      if (k != 0) return k;
      return SeekValue();
    }
    loaded_ = true;
    return r;
  }

  int32_t StartSetKkl() {
    int32_t r = DbfReadRecord(file_->table, record_);
    if (r >= 0) {
      std::string own;
      int32_t k = TableRecordKey(file_, key_, &own);
      if (k != 0) return k;
      if (own.compare(0, value_.size(), value_) == 0) {
        loaded_ = true;
        return r;
      }
      return SeekValue();
    }
    int32_t count = 0;
    int32_t c = RecordCount(file_, &count);
    if (c < 0) return c;
    if (record_ <= 0) return SeekThenMove(kSeekAtOrBefore, direction_ < 0, kMovePrevious);
    if (record_ > count) return SeekThenMove(kSeekAfter, direction_ < 0, kMovePrevious);
    return SeekThenMove(kSeekBefore, direction_ > 0, kMoveNext);
  }

  int32_t SeekThenMove(int32_t mode, bool move, int32_t code) {
    int32_t r = SeekEntryOf(value_, mode);
    if (r == 0 && move) r = MoveEntry(code);
    return r;
  }

  int32_t FirstOrLast() { return MoveTo(direction_ >= 0 ? kMoveFirst : kMoveLast); }

  // ---- Seek and step ----------------------------------------------------------------------------
  int32_t SeekValue() {
    int32_t r = SeekFrom(value_);
    if (lastOp_ == kOpSetFk) {
      key_ = nullptr;
      entryKnown_ = false;
    }
    return r;
  }

  // Forwards the first entry at or after the value; backwards the last entry at or before it,
  // so that a backward walk from a value that several entries hold visits all of them: the
  // first entry after the equal ones, then the one before it (with none after, the last entry).
  int32_t SeekFrom(const std::string& value) {
    if (direction_ > 0) return SeekEntryOf(value, kSeekAtOrAfter);
    int32_t r = SeekEntryOf(value, kSeekAfter);
    if (r == 0) return MoveEntry(kMovePrevious);
    return r == kStatusNear ? 0 : r;
  }

  int32_t SeekEntryOf(const std::string& value, int32_t mode) {
    KeyBuffer buffer(key_);
    buffer.Assign(value);
    uint32_t found = static_cast<uint32_t>(record_);
    int32_t r = Seek(file_, key_, &buffer, &found, mode);
    return Delivered(r, buffer, found);
  }

  int32_t MoveTo(int32_t code) { return MoveEntry(code); }

  int32_t MoveEntry(int32_t code) {
    KeyBuffer buffer(key_);
    uint32_t found = 0;
    int32_t r = Move(file_, key_, &buffer, &found, code);
    // On a shared index 204 says that the entry the move started from was deleted by another
    // process and the move delivered its successor (or predecessor): the sequence goes on.
    if (r == kStatusNear && (code == kMoveNext || code == kMovePrevious)) r = 0;
    return Delivered(r, buffer, found);
  }

  // The entry an index call delivered becomes the candidate of the sequence.
  int32_t Delivered(int32_t r, KeyBuffer& buffer, uint32_t found) {
    loaded_ = false;
    if (r < 0 || r == kStatusEmpty || r == kStatusNoEntry) return r;
    record_ = static_cast<int32_t>(found);
    entryKey_.assign(buffer.data(), static_cast<size_t>(key_->keyLength));
    entryKnown_ = true;
    positioned_ = true;
    return r;
  }

  int32_t Step() {
    if (!key_) {
      const int64_t next = static_cast<int64_t>(record_) + direction_;
      if (next > INT32_MAX || next < INT32_MIN) return kErrOutsideFile;
      record_ = static_cast<int32_t>(next);
      loaded_ = true;
      return DbfReadRecord(file_->table, record_);
    }
    if (key_->state & kKeyStateResearch) return Reseek();
    if (!positioned_ && ((key_->state & kKeyStateMoved) || !IsSequenceStep(lastOp_))) {
      int32_t r = Refind();
      if (r == kDelivered) return 0;
      if (r != 0) return r;
    }
    return MoveEntry(direction_ > 0 ? kMoveNext : kMovePrevious);
  }

  // Puts the index back on the sequence's entry before a move. When that entry is gone the seek
  // stands on the entry that followed it: forwards that entry is the next one (delivered as it
  // is), backwards the move goes on from it; past the end the last entry is the one before.
  int32_t Refind() {
    KeyBuffer buffer(key_);
    buffer.Assign(value_);
    uint32_t found = static_cast<uint32_t>(record_);
    int32_t r = Seek(file_, key_, &buffer, &found, kSeekEntry);
    if (r == 0 || r < 0 || r == kStatusEmpty) return r;
    if (r == kStatusNear && direction_ > 0) return Delivered(0, buffer, found) == 0 ? kDelivered : r;
    if (r == kStatusNoEntry && direction_ < 0) return Delivered(0, buffer, found) == 0 ? kDelivered : r;
    if (r == kStatusNoEntry) return r;
    return 0;
  }

  // The entry the sequence stood on was removed by a write: deliver the noted neighbour of this
  // direction, else seek the last delivered key value.
  int32_t Reseek() {
    auto it = Notes().find(file_);
    if (it != Notes().end() && it->second.key == key_) {
      NeighbourNote note = it->second;
      if (mode_ != ReadMode::kPeek) {
        SetState(key_, kKeyStateResearch, false);
        Notes().erase(it);
      }
      const bool has = direction_ > 0 ? note.hasNext : note.hasPrevious;
      if (!has) return kStatusNoEntry;
      const Entry& e = direction_ > 0 ? note.next : note.previous;
      record_ = static_cast<int32_t>(e.record);
      int32_t r = SeekEntryOf(e.key, kSeekEntry);
      if (r == 0) return 0;
    }
    return SeekFrom(value_);
  }

  // ---- Deliver ----------------------------------------------------------------------------------
  int32_t Deliver(int32_t r) {
    for (;;) {
      if (r == kRecordDeleted) {
        if (!ReadsDeleted(file_)) {
          r = Step();
          continue;
        }
        r = 0;
        loaded_ = true;
      }
      if (r != 0) return r;
      if (!loaded_) {
        r = DbfReadRecord(file_->table, record_);
        loaded_ = true;
        if (r == kRecordDeleted) continue;
        if (r != 0) return r;
      }
      break;
    }
    if (mode_ == ReadMode::kRead) (void)LoadHostRecord(file_, record_);
    if (mode_ == ReadMode::kPeek) return 0;
    if (key_) {
      int32_t r2 = SequenceValue();
      if (r2 != 0) return r2;
      if (lastOp_ == kOpSetKl || lastOp_ == kOpResetK || lastOp_ == kOpSetKkl)
        (void)FindEntry(file_, key_, value_, static_cast<uint32_t>(record_));
      SetState(key_, kKeyStateMoved, false);
    }
    file_->sequenceKey = key_;
    file_->sequenceRecord = record_;
    if (mode_ == ReadMode::kRead) file_->currentRecord = record_;
    return 0;
  }

  // The key value of the delivered entry: the key the index delivered, else the index key of the
  // record read.
  int32_t SequenceValue() {
    if (entryKnown_) {
      value_ = entryKey_;
    } else {
      std::string value;
      int32_t r = TableRecordKey(file_, key_, &value);
      if (r != 0) return r;
      value_ = std::move(value);
    }
    value_.resize(static_cast<size_t>(key_->keyLength), ' ');
    std::memcpy(file_->sequenceKeyValue, value_.data(), value_.size());
    file_->sequenceKeyValue[value_.size()] = '\0';
    return 0;
  }

  int32_t End(int32_t r) {
    if (r == kErrOutsideFile || r == kStatusEmpty || r == kStatusNoEntry || r == kStatusNear)
      r = kHostSequenceEnd;
    if (mode_ == ReadMode::kRead)
      file_->engineFlags =
          static_cast<uint16_t>(file_->engineFlags & ~(kEngineNoMemo | kEngineWatchNext));
    return r;
  }

  Drv_FCB* file_;
  int32_t direction_;
  ReadMode mode_;
  Drv_KCB* key_;
  int32_t record_;
  int32_t lastOp_;
  std::string value_;     // the sequence key value v (key length bytes)
  std::string entryKey_;  // the key of the entry the last index call delivered
  bool entryKnown_ = false;
  bool loaded_ = false;
  bool positioned_ = false;  // an index call of this read put the index on the candidate
};

// The key fields of the table's current record against the host record's, last component first.
bool KeyFieldsAgree(const Drv_FCB* file, const Drv_KCB* key) {
  for (int32_t i = key->componentCount - 1; i >= 0; --i) {
    const Drv_FLD* field = key->components[i].field;
    if (!field || field->column < 0) continue;
    std::string stored;
    if (FieldToHostValue(file, field, &stored) != 0) return false;
    const size_t size = static_cast<size_t>(HostFieldSize(field));
    if (stored.size() < size) return false;
    if (std::memcmp(stored.data(), file->recordBuffer + field->offset, size) != 0) return false;
  }
  return true;
}

}  // namespace

int32_t ReadInSequence(Drv_FCB* file, int32_t direction, ReadMode mode) {
  SequenceRead read(file, direction, mode);
  return read.Run();
}

int32_t GetRecord(Drv_FCB* file, Drv_KCB* key, int32_t record) {
  return GetRecordMatching(file, key, record, nullptr);
}

int32_t GetRecordMatching(Drv_FCB* file, Drv_KCB* key, int32_t record, const std::string* wanted) {
  int32_t r = HoldBeforeRead(file);
  if (r != 0) return r;
  r = DbfReadRecord(file->table, record);
  if (r == kRecordDeleted) r = ReadsDeleted(file) ? 0 : kHostNoRecord;
  else if (r == kErrOutsideFile) r = kHostNoRecord;
  if (r == 0 && key) {
    if (wanted) {
      std::string own;
      r = TableRecordKey(file, key, &own);
      if (r == 0 && own.compare(0, wanted->size(), *wanted) != 0) r = kHostNoRecord;
    } else if (!KeyFieldsAgree(file, key)) {
      r = kHostNoRecord;
    }
  }
  if (r == 0) {
    r = LoadHostRecord(file, record);
    if (r == 0) file->currentRecord = record;
  }
  int32_t hold = HoldAfterRead(file, r == 0);
  return r != 0 ? r : hold;
}

int32_t LoadHostRecord(Drv_FCB* file, int32_t record) {
  int32_t r = LoadRecord(file);
  if (r != 0) return r;
  file->engineFlags = static_cast<uint16_t>(file->engineFlags & ~kEngineMemosLoaded);
  if (!(file->engineFlags & kEngineNoMemo)) r = LoadRecordMemos(file);
  if (file->engineFlags & kEngineWatchNext) {
    const size_t length = static_cast<size_t>(file->recordImageLength);
    if (!file->watchImage) file->watchImage = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (!file->watchImage) return kHostNoMemory;
    std::memcpy(file->watchImage, file->recordImage, length);
    file->watchedRecord = record;
  }
  return r;
}

void PrepareIndexCall(const Drv_FCB* file, Drv_KCB* key) {
  SetOemCollation((file->attributes & kFcbAttrOem) != 0);
  if (key) SetState(key, kKeyStateMoved, true);
}

void NoteSequenceNeighbours(Drv_FCB* file, Drv_KCB* key) {
  if (!key || file->sequenceKey != key || !file->sequenceKeyValue) return;
  if (file->sequenceRecord <= 0) return;  // the sequence stands on no entry yet
  Notes().erase(file);
  const std::string value(file->sequenceKeyValue, static_cast<size_t>(key->keyLength));
  const uint32_t record = static_cast<uint32_t>(file->sequenceRecord);
  SetState(key, kKeyStateResearch, true);
  NeighbourNote note;
  note.key = key;
  for (int32_t code : {kMoveNext, kMovePrevious}) {
    // Not on its entry (gone already): no note, the step seeks the last delivered key value.
    if (FindEntry(file, key, value, record) != 0) return;
    KeyBuffer buffer(key);
    uint32_t found = 0;
    int32_t r = Move(file, key, &buffer, &found, code);
    if (r < 0) return;
    const bool has = r == 0 || r == kStatusNear;
    Entry e{std::string(buffer.data(), static_cast<size_t>(key->keyLength)), found};
    if (code == kMoveNext) {
      note.hasNext = has;
      note.next = e;
    } else {
      note.hasPrevious = has;
      note.previous = e;
    }
  }
  Notes()[file] = std::move(note);
}

void ForgetSequenceNotes(const Drv_FCB* file) {
  if (gNotes) gNotes->erase(file);
}

int32_t ReserveSequenceKey(Drv_FCB* file, const Drv_KCB* key) {
  const int32_t needed = key->keyLength + 1;
  if (file->sequenceKeyValue && file->sequenceKeyCapacity >= needed) return 0;
  void* grown = std::realloc(file->sequenceKeyValue, static_cast<size_t>(needed));
  if (!grown) return kHostNoMemory;
  char* bytes = static_cast<char*>(grown);
  const int32_t kept = file->sequenceKeyValue ? file->sequenceKeyCapacity : 0;
  if (needed > kept) std::memset(bytes + kept, 0, static_cast<size_t>(needed - kept));
  file->sequenceKeyValue = bytes;
  file->sequenceKeyCapacity = needed;
  return 0;
}

bool ParsePosition(HostText text, int32_t* record) {
  *record = 0;
  const char* p = text.text ? text.text : "";
  int32_t length = text.length;
  if (length == kTextNulTerminated) length = static_cast<int32_t>(std::strlen(p));
  else if (length == kTextLengthByte) length = static_cast<uint8_t>(*p++);
  if (length < 0) length = 0;
  int32_t i = 0;
  while (i < length && (p[i] == ' ' || p[i] == '\t')) ++i;
  bool negative = false;
  if (i < length && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  int64_t value = 0;
  for (; i < length && p[i] >= '0' && p[i] <= '9'; ++i) {
    value = value * 10 + (p[i] - '0');
    if (value > INT32_MAX) return false;
  }
  *record = static_cast<int32_t>(negative ? -value : value);
  return true;
}

int32_t KeepResetPosition(Drv_FCB* file, HostText text) {
  const char* p = text.text ? text.text : "";
  int32_t length = text.length;
  if (length == kTextNulTerminated) length = static_cast<int32_t>(std::strlen(p));
  else if (length == kTextLengthByte) length = static_cast<uint8_t>(*p++);
  if (length < 0) length = 0;
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (!copy) return kHostNoMemory;
  std::memcpy(copy, p, static_cast<size_t>(length));
  copy[length] = '\0';
  std::free(file->resetPosition);
  file->resetPosition = copy;
  file->resetLength = length;
  return 0;
}
