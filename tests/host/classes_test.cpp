/*
 * Tests the host's shared helper classes: locks, hash tables, record descriptions, per-thread
 * storage and the saved error state. The lock tests start other threads and watch the lock's
 * waiting counters, so they release a lock only once the other thread is known to be blocked. The
 * hash table is run against a std::map as its model, with a counter of live elements to follow
 * ownership. The rest are short checks of bounds, isolation and restoring.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "hostif/classes.h"
#include "host/error_state.h"

namespace {

// Polls until the condition holds, yielding between tries, and gives up after 20 seconds so that a
// broken lock fails the test instead of hanging it here. The steady clock keeps the limit
// independent of changes to the system time.
template <class Condition>
bool Eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(ReadWriteLockTest, WriterMayReadAndOthersWait) {
  ReadWriteLock lock;
  lock.lockWrite();
  lock.lockRead();  // the writer enters for reading
  lock.unlockRead();
  std::atomic<bool> entered{false};
  std::thread reader([&] {
    lock.lockRead();
    entered = true;
    lock.unlockRead();
  });
  // Without this wait, entered could be false merely because the thread had not started yet.
  ASSERT_TRUE(Eventually([&] { return lock.WaitingReaders() == 1; }));
  EXPECT_FALSE(entered.load());
  lock.unlockWrite();
  reader.join();
  EXPECT_TRUE(entered.load());
  EXPECT_FALSE(lock.WriteHeld());
}

TEST(ReadWriteLockTest, OnlyTheHolderUnlocksWriting) {
  ReadWriteLock lock;
  EXPECT_FALSE(lock.unlockWrite());
  lock.lockWrite();
  // Starts as true, so the false expected below can only come from the refused unlock.
  bool otherUnlocked = true;
  std::thread other([&] { otherUnlocked = lock.unlockWrite(); });
  other.join();
  EXPECT_FALSE(otherUnlocked);
  EXPECT_TRUE(lock.WriteHeldByCaller());
  // Write locks of one thread are counted: two lockWrite calls need two unlockWrite calls, and the
  // lock stays held after the first.
  lock.lockWrite();  // counted
  EXPECT_TRUE(lock.unlockWrite());
  EXPECT_TRUE(lock.WriteHeld());
  EXPECT_TRUE(lock.unlockWrite());
  EXPECT_FALSE(lock.WriteHeld());
}

TEST(ReadWriteLockTest, WriterWaitsForReadersAndNestedReadsPassAWaitingWriter) {
  ReadWriteLock lock;
  lock.lockRead();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.lockWrite();
    wrote = true;
    lock.unlockWrite();
  });
  ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 1; }));
  // A nested read of a reader is never held back by the waiting writer.
  for (int i = 0; i < 100; ++i) {
    // If this waited, the test would deadlock: the writer waits for this thread's first read to
    // end, and this thread would be waiting for the writer.
    lock.lockRead();
    lock.unlockRead();
  }
  EXPECT_FALSE(wrote.load());
  lock.unlockRead();
  writer.join();
  EXPECT_TRUE(wrote.load());
}

TEST(ReadWriteLockTest, AWaitingWriterGoesBeforeNewReaders) {
  ReadWriteLock lock;
  lock.lockRead();
  std::vector<char> order;
  // Two threads append to order, and a vector must not be changed by both at once.
  std::mutex orderMutex;
  auto note = [&](char who) {
    std::lock_guard<std::mutex> guard(orderMutex);
    order.push_back(who);
  };
  std::thread writer([&] {
    lock.lockWrite();
    note('W');
    lock.unlockWrite();
  });
  ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 1; }));
  std::thread reader([&] {
    lock.lockRead();
    note('R');
    lock.unlockRead();
  });
  // Both threads are queued before the first read ends, so the order recorded is the lock's own
  // choice and not a matter of which thread started sooner.
  ASSERT_TRUE(Eventually([&] { return lock.WaitingReaders() == 1; }))
      << "a new reader passed the waiting writer";
  lock.unlockRead();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<char>{'W', 'R'}));
}

TEST(ReadWriteLockTest, ReadsLeftByAWriterStillPassAWaitingWriter) {
  ReadWriteLock lock;
  lock.lockWrite();
  // Holding both, the thread gives up the write lock first. The read it took as the writer has to
  // turn into an ordinary read that keeps other writers out and still counts as this thread's own.
  lock.lockRead();     // an outer call of the thread in exclusive mode
  lock.unlockWrite();  // a nested end of exclusive mode: the read stays, as an ordinary one
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.lockWrite();
    wrote = true;
    lock.unlockWrite();
  });
  ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 1; }));
  // The lock must recognise this thread as a reader although its first read was taken under the
  // write lock; otherwise it would queue behind the writer that waits for it.
  lock.lockRead();  // a nested call of the outer one: must not wait for the writer
  lock.unlockRead();
  EXPECT_FALSE(wrote.load());
  lock.unlockRead();
  writer.join();
  EXPECT_TRUE(wrote.load());
}

TEST(CriticalSectionTest, IsReentrant) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();
  EXPECT_TRUE(cs.OwnedByCaller());
  cs.Leave();
  EXPECT_TRUE(cs.OwnedByCaller());
  cs.Leave();
  EXPECT_FALSE(cs.OwnedByCaller());
}

// Raises a counter on construction and lowers it on destruction, so a test can see when the table
// deletes an element. The counter must outlive the table.
struct Counted : HashElement {
  Counted(const void* key, size_t n, int* live) : HashElement(key, n), live_(live) { ++*live_; }
  ~Counted() override { --*live_; }
  int* live_;
};

TEST(HashTableTest, BehavesLikeAMapOfKeyRecords) {
  int live = 0;
  {
    HashTable table(8);
    std::map<uint32_t, bool> model;
    // A fixed seed repeats the same steps in every run. With only 64 keys over 2000 steps, adds
    // often meet a key that is already present.
    std::mt19937 random(7);
    for (int step = 0; step < 2000; ++step) {
      uint32_t key = random() % 64;
      switch (random() % 3) {
        case 0:
          // The table takes ownership. Adding a present key must replace and delete the old
          // element: the model's size does not grow then, and both Count and live are compared
          // with it.
          table.HAdd(new Counted(&key, sizeof key, &live));
          model[key] = true;
          break;
        case 1:
          EXPECT_EQ(table.HDelete(&key, sizeof key), model.erase(key) == 1);
          break;
        default:
          EXPECT_EQ(table.HFind(&key, sizeof key) != nullptr, model.count(key) == 1);
      }
      ASSERT_EQ(table.Count(), model.size());
      ASSERT_EQ(live, static_cast<int>(model.size()));
    }
  }
  EXPECT_EQ(live, 0) << "the table deletes what it still holds";
}

TEST(HashTableTest, KeysOfDifferentLengthDiffer) {
  HashTable table(8);
  uint64_t wide = 5;
  uint32_t narrow = 5;
  // On a little-endian machine the first four bytes of both keys are equal, so only the length
  // tells them apart.
  table.HAdd(new HashElement(&wide, sizeof wide));
  EXPECT_EQ(table.HFind(&narrow, sizeof narrow), nullptr);
  EXPECT_NE(table.HFind(&wide, sizeof wide), nullptr);
}

TEST(ProtectedHashTableTest, LockIsReentrant) {
  // With no section given, the table has to lock by its own means; with one given, Lock enters
  // that section, as the second half shows.
  ProtectedHashTable table(8, nullptr);
  table.Lock();
  table.Lock();
  table.Release();
  table.Release();
  CriticalSection external;
  ProtectedHashTable shared(8, &external);
  shared.Lock();
  EXPECT_TRUE(external.OwnedByCaller());
  shared.Release();
}

TEST(ClassDescTest, ReadsEntriesWithinBounds) {
  HostLayoutEntry entries[3]{};
  entries[0].type = kHostTypeGroup;
  entries[2].offset = 4;
  // The count leaves out entry 0, the record itself, so a count of 2 makes indexes 0 to 2 valid. A
  // null layout or a negative count reads as no fields.
  HostRecordLayout layout{2, entries};
  ClassDesc desc(&layout, 0);
  EXPECT_EQ(desc.NFields(), 2);
  EXPECT_EQ(desc.Field(0), &entries[0]);
  EXPECT_EQ(desc.Field(2)->offset, 4);
  EXPECT_EQ(desc.Field(3), nullptr);
  EXPECT_EQ(desc.Field(-1), nullptr);
  ClassDesc none(nullptr, 0);
  EXPECT_EQ(none.NFields(), 0);
  EXPECT_EQ(none.Field(0), nullptr);
  HostRecordLayout broken{-4, entries};
  EXPECT_EQ(ClassDesc(&broken, 0).NFields(), 0);
}

TEST(ThreadInstanceTest, EachThreadHasItsOwnZeroedInstance) {
  // The variable's address identifies the storage, so it has to stay the same for every call and
  // thread.
  static const HostThreadVariable variable = {sizeof(int32_t)};
  auto* mine = static_cast<int32_t*>(THR$GetInstance(&variable, nullptr));
  ASSERT_NE(mine, nullptr);
  *mine = 42;
  EXPECT_EQ(THR$GetInstance(&variable, nullptr), mine);
  int32_t seen = -1;
  // Reads inside the new thread, while its instance exists. It must find 0, not the 42 stored by
  // this thread.
  std::thread other([&] { seen = *static_cast<int32_t*>(THR$GetInstance(&variable, nullptr)); });
  other.join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(*mine, 42);
}

TEST(ErrorBlockTest, SavesAndRestoresTheHostError) {
  Kex$clearerror();
  Kex$seterror(35);
  ErrorBlock block;
  block.save();
  Kex$seterror(90);
  block.restore();
  EXPECT_EQ(Kex$ERRORCODE(), 35);
  Kex$clearerror();
}

}  // namespace
