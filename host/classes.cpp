/*
 * Implements the host's locks, its hash tables, a bounds-checked view of a record layout, and
 * zeroed storage per thread and variable. The constructors and destructors of the locks and tables
 * report to one process-wide observer through Note. ReadWriteLock keeps its counters under mutex_
 * and lets blocked threads wait on changed_, while thread-local slots record the reads the calling
 * thread holds, so that a repeated read does not deadlock behind a waiting writer. HashTable takes
 * no lock in HAdd, HFind or HDelete; users of a ProtectedHashTable bracket them with Lock and
 * Release.
 */
#include "hostif/classes.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <new>

namespace {
std::atomic<HostLifecycleObserver> gObserver{nullptr};

void Note(const char* kind, const void* object, bool constructed) {
  // Loading the pointer once keeps the test and the call on the same observer, even if another
  // thread replaces or clears it in between.
  HostLifecycleObserver observer = gObserver.load();
  if (observer) observer(kind, object, constructed);
}
}  // namespace

void HostSetLifecycleObserver(HostLifecycleObserver observer) { gObserver.store(observer); }

// ---- CriticalSection ---------------------------------------------------------------------

CriticalSection::CriticalSection() { Note("CriticalSection", this, true); }
CriticalSection::~CriticalSection() { Note("CriticalSection", this, false); }

// mutex_ is taken first, so owner_ and depth_ change only in the hands of the holder. A nested
// Enter raises depth_ again and needs its own Leave.
void CriticalSection::Enter() {
  mutex_.lock();
  owner_ = std::this_thread::get_id();
  ++depth_;
}

void CriticalSection::Leave() {
  // owner_ is cleared before the mutex is freed: done after, it could wipe the id that the next
  // holder has just stored. After two Enters the first Leave takes depth_ from 2 to 1 and keeps
  // the owner.
  if (--depth_ == 0) owner_ = std::thread::id();
  mutex_.unlock();
}

bool CriticalSection::OwnedByCaller() const {
  // A thread sees its own id in owner_ only while it holds the section.
  return owner_.load() == std::this_thread::get_id() && depth_.load() > 0;
}

// ---- ReadWriteLock -----------------------------------------------------------------------

ReadWriteLock::ReadWriteLock() { Note("ReadWriteLock", this, true); }
ReadWriteLock::~ReadWriteLock() { Note("ReadWriteLock", this, false); }

namespace {

// The read holds of the calling thread, per lock (ordinary reads only, not a writer's).
struct HeldReads {
  const ReadWriteLock* lock = nullptr;
  int count = 0;
};
// A slot with count 0 is free, whatever its lock pointer still says.
thread_local HeldReads tHeldReads[ReadWriteLock::kTrackedReadLocks];

HeldReads* HeldReadsOf(const ReadWriteLock* rw) {
  for (HeldReads& h : tHeldReads)
    if (h.count > 0 && h.lock == rw) return &h;
  return nullptr;
}

HeldReads* FreeHeldReads() {
  for (HeldReads& h : tHeldReads)
    if (h.count == 0) return &h;
  return nullptr;
}

}  // namespace

void ReadWriteLock::lockRead() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (writing_ && writer_ == std::this_thread::get_id()) {
    ++writerReads_;
    return;
  }
  HeldReads* held = HeldReadsOf(this);
  if (held == nullptr) {
    held = FreeHeldReads();
    const bool tracked = held != nullptr;
    ++waitingReaders_;
    changed_.notify_all();  // observers waiting for a blocked reader
    // A first read gives way to waiting writers, so a stream of readers cannot starve them. With
    // no free slot the lock cannot tell whether this thread reads already. It then waits only for
    // an active writer, because queuing behind a writer that itself waits for this thread's read
    // would deadlock.
    changed_.wait(lock, [this, tracked] { return !writing_ && (waitingWriters_ == 0 || !tracked); });
    --waitingReaders_;
    if (held) held->lock = this;
  }
  // A thread that holds a read already passes a waiting writer: no writer can hold the lock
  // while this thread's read is counted.
  ++readers_;
  if (held) ++held->count;
}

void ReadWriteLock::unlockRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reads taken inside the write hold were never added to readers_, so they are given back here.
  if (writing_ && writer_ == std::this_thread::get_id() && writerReads_ > 0) {
    --writerReads_;
    return;
  }
  if (HeldReads* held = HeldReadsOf(this)) --held->count;
  // Only the last reader can let a writer in, since lockWrite waits for readers_ to reach 0.
  if (readers_ > 0 && --readers_ == 0) changed_.notify_all();
}

// The writing thread may nest writes, each with its own unlockWrite. A thread must not ask for the
// write while it holds an ordinary read: the wait for readers_ to reach 0 would include its own.
void ReadWriteLock::lockWrite() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (writing_ && writer_ == std::this_thread::get_id()) {
    ++writeDepth_;
    return;
  }
  ++waitingWriters_;
  changed_.notify_all();  // observers waiting for a blocked writer
  changed_.wait(lock, [this] { return !writing_ && readers_ == 0; });
  --waitingWriters_;
  writing_ = true;
  writer_ = std::this_thread::get_id();
  writeDepth_ = 1;
  writerReads_ = 0;
}

bool ReadWriteLock::unlockWrite() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!writing_ || writer_ != std::this_thread::get_id()) return false;
  if (--writeDepth_ == 0) {
    writing_ = false;
    writer_ = std::thread::id();
    // Reads the writer took and did not give back become ordinary reads of this thread.
    if (writerReads_ > 0) {
      HeldReads* held = HeldReadsOf(this);
      if (held == nullptr) held = FreeHeldReads();
      if (held) {
        held->lock = this;
        held->count += writerReads_;
      }
    }
    // A writer that leaves with 2 reads open becomes a reader: readers_ goes from 0 to 2 under the
    // same mutex hold, so no other writer slips in between, and two unlockRead calls remain due.
    readers_ += writerReads_;
    writerReads_ = 0;
    changed_.notify_all();
  }
  return true;
}

bool ReadWriteLock::WriteHeldByCaller() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writing_ && writer_ == std::this_thread::get_id();
}

bool ReadWriteLock::WriteHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writing_;
}

int ReadWriteLock::WaitingReaders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waitingReaders_;
}

int ReadWriteLock::WaitingWriters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waitingWriters_;
}

// ---- Hash tables -------------------------------------------------------------------------

HashElement::HashElement(const void* key, size_t keyLength)
    : key_(static_cast<const uint8_t*>(key), static_cast<const uint8_t*>(key) + keyLength) {}
HashElement::~HashElement() = default;

// The table owns its elements and deletes them on removal, replacement and destruction, so they
// must come from new. A bucket count below 1 becomes 1, which keeps the modulo in Bucket from
// dividing by zero.
HashTable::HashTable(int buckets) : buckets_(buckets > 0 ? buckets : 1, nullptr) {
  Note("HashTable", this, true);
}

HashTable::~HashTable() {
  for (HashElement*& head : buckets_) {
    while (head) {
      HashElement* next = head->next_;
      delete head;
      head = next;
    }
  }
  Note("HashTable", this, false);
}

size_t HashTable::Bucket(const void* key, size_t keyLength) const {
  // FNV-1a over the key bytes.
  uint32_t hash = 2166136261u;
  const uint8_t* bytes = static_cast<const uint8_t*>(key);
  for (size_t i = 0; i < keyLength; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return hash % buckets_.size();
}

void HashTable::HAdd(HashElement* element) {
  if (!element) return;
  // An element with an equal key is deleted first, so the newest one replaces it and count_ stays
  // right.
  HDelete(element->key_.data(), element->key_.size());
  size_t b = Bucket(element->key_.data(), element->key_.size());
  element->next_ = buckets_[b];
  buckets_[b] = element;
  ++count_;
}

HashElement* HashTable::HFind(const void* key, size_t keyLength) const {
  for (HashElement* e = buckets_[Bucket(key, keyLength)]; e; e = e->next_)
    if (e->key_.size() == keyLength && std::memcmp(e->key_.data(), key, keyLength) == 0) return e;
  return nullptr;
}

bool HashTable::HDelete(const void* key, size_t keyLength) {
  // link addresses the pointer that leads to the current element, be it the bucket head or a
  // next_, so unlinking needs no special case for the first element.
  HashElement** link = &buckets_[Bucket(key, keyLength)];
  for (; *link; link = &(*link)->next_) {
    HashElement* e = *link;
    if (e->key_.size() == keyLength && std::memcmp(e->key_.data(), key, keyLength) == 0) {
      *link = e->next_;
      delete e;
      --count_;
      return true;
    }
  }
  return false;
}

ProtectedHashTable::ProtectedHashTable(int buckets, CriticalSection* external)
    : HashTable(buckets), lock_(external ? external : &own_) {
  Note("ProtectedHashTable", this, true);
}
// Runs before ~HashTable, so an observer sees ProtectedHashTable go first and HashTable last, once
// the elements are deleted.
ProtectedHashTable::~ProtectedHashTable() { Note("ProtectedHashTable", this, false); }
void ProtectedHashTable::Lock() { lock_->Enter(); }
void ProtectedHashTable::Release() { lock_->Leave(); }

// ---- ClassDesc ---------------------------------------------------------------------------

ClassDesc::ClassDesc(const HostRecordLayout* layout, int /*flag*/) : layout_(layout) {}

int ClassDesc::NFields() const {
  if (!layout_ || !layout_->entries || layout_->fieldCount < 0) return 0;
  return layout_->fieldCount;
}

const HostLayoutEntry* ClassDesc::Field(int n) const {
  // Entry 0 is the record itself and the fields follow from 1, so n may equal NFields(): with 3
  // fields, 0 to 3 are valid.
  if (!layout_ || !layout_->entries || n < 0 || n > NFields()) return nullptr;
  return &layout_->entries[n];
}

// ---- Per-thread module variables ---------------------------------------------------------

void* THR$GetInstance(const HostThreadVariable* variable, const void* /*moduleBlock*/) {
  thread_local std::map<const HostThreadVariable*, std::unique_ptr<uint8_t[]>> instances;
  // The last instance found: a variable's instance keeps its address for the thread's life, and
  // callers ask for the same variable on every call.
  thread_local const HostThreadVariable* lastVariable = nullptr;
  thread_local void* lastInstance = nullptr;
  if (!variable) return nullptr;
  if (variable == lastVariable) return lastInstance;
  try {
    std::unique_ptr<uint8_t[]>& slot = instances[variable];
    // The trailing () zeroes the storage, and a size of 0 still gets one byte.
    if (!slot) slot.reset(new (std::nothrow) uint8_t[variable->size ? variable->size : 1]());
    // A failed allocation is not cached: the slot stays empty and the next call tries again.
    if (slot) {
      lastVariable = variable;
      lastInstance = slot.get();
    }
    return slot.get();
  } catch (const std::bad_alloc&) {
    return nullptr;  // a service of C linkage: no exception leaves it
  }
}
