// Host classes the driver uses: re-entrant critical sections, a reader/writer lock whose writer
// may also enter for reading, hash tables (plain and locked), the saved host error, the reader of
// a record-layout descriptor, and per-thread instances of module variables.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "hostif/blocks.h"
#include "hostif/error_services.h"

// Tests observe construction and destruction of the lock and table objects (e.g. the order in
// which a driver library tears its process-wide objects down at unload). `kind` is the class name.
using HostLifecycleObserver = void (*)(const char* kind, const void* object, bool constructed);
void HostSetLifecycleObserver(HostLifecycleObserver observer);

// A critical section that the owning thread may enter again (nested calls re-enter the driver).
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  void Leave();
  bool OwnedByCaller() const;

 private:
  std::recursive_mutex mutex_;
  // Written only by the holder; atomic so that other threads may ask OwnedByCaller.
  std::atomic<std::thread::id> owner_{};
  std::atomic<int> depth_{0};
};

// Reader/writer lock. Readers share it; a writer excludes every other thread. The thread that
// holds it for writing may take it for reading too, and may take it for writing again (counted).
// A thread that already holds a read takes another one at once, even while a writer waits, so
// nested calls never deadlock; a thread that holds none waits while a writer waits, so that a
// stream of readers cannot keep a writer out forever. (Each thread tracks its reads of up to
// kTrackedReadLocks locks; reads of further locks are not held back by a waiting writer.)
class ReadWriteLock {
 public:
  static constexpr int kTrackedReadLocks = 8;
  ReadWriteLock();
  ~ReadWriteLock();
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;
  void lockRead();
  void unlockRead();
  void lockWrite();
  // False (and nothing changes) when the calling thread does not hold the lock for writing.
  bool unlockWrite();

  bool WriteHeldByCaller() const;
  bool WriteHeld() const;
  int WaitingReaders() const;  // threads blocked in lockRead
  int WaitingWriters() const;  // threads blocked in lockWrite

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int readers_ = 0;          // read holds of threads other than the writer
  int waitingReaders_ = 0;
  int waitingWriters_ = 0;
  bool writing_ = false;
  std::thread::id writer_;
  int writeDepth_ = 0;
  int writerReads_ = 0;      // read holds the writer took while writing
};

// An element of a hash table, identified by the bytes of its key record.
class HashElement {
 public:
  HashElement(const void* key, size_t keyLength);
  virtual ~HashElement();
  const std::vector<uint8_t>& Key() const { return key_; }

 private:
  friend class HashTable;
  std::vector<uint8_t> key_;
  HashElement* next_ = nullptr;
};

// A hash table of elements it owns (deleted with HDelete or with the table).
class HashTable {
 public:
  explicit HashTable(int buckets);
  virtual ~HashTable();
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;
  // Adds the element (owned from now on). An element with the same key is replaced and deleted.
  void HAdd(HashElement* element);
  HashElement* HFind(const void* key, size_t keyLength) const;
  // Removes and deletes the element with the key; false when there is none.
  bool HDelete(const void* key, size_t keyLength);
  size_t Count() const { return count_; }

 private:
  size_t Bucket(const void* key, size_t keyLength) const;
  std::vector<HashElement*> buckets_;
  size_t count_ = 0;
};

// A hash table with a lock of its own (re-entrant), or an external critical section.
class ProtectedHashTable : public HashTable {
 public:
  ProtectedHashTable(int buckets, CriticalSection* external);
  ~ProtectedHashTable() override;
  void Lock();
  void Release();

 private:
  CriticalSection own_;
  CriticalSection* lock_;
};

// The host's error state saved and put back (saved file states).
class ErrorBlock {
 public:
  void save() { saved_ = HostSaveErrorState(); }
  void restore() const { HostRestoreErrorState(saved_); }

 private:
  HostErrorSnapshot saved_;
};

// Reader of a record-layout descriptor (HostFile 0x30).
class ClassDesc {
 public:
  ClassDesc(const HostRecordLayout* layout, int flag);
  // Number of entries after entry 0; 0 for a null layout.
  int NFields() const;
  // Entry n (0 = the record itself), or null when n is out of range.
  const HostLayoutEntry* Field(int n) const;

 private:
  const HostRecordLayout* layout_;
};

extern "C" {
// A module variable that has one instance per thread: `size` bytes, zero in every new thread.
struct HostThreadVariable {
  uint32_t size;
};
// The calling thread's instance of the variable; null only when memory runs out.
void* THR$GetInstance(const HostThreadVariable* variable, const void* moduleBlock);
}
