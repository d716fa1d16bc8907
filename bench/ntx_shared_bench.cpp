// Readers of a shared index while another process changes it. A forked writer (its own engine
// and handle) inserts 600 keys a round and deletes them again, so pages split and merge all the
// time; 1, 3 or 6 forked readers (each with its own engine and handle) seek and walk the same
// index without a pause, for a fixed time. The writer takes the update lock for each change:
// with NtxLock around it, written through without a commit (writer:1), or by automatic locking,
// which commits every write (writer:2). A refused lock is tried again until granted. Baseline in
// the same run: the same readers with no writer (writer:0). Counters:
//   reads/s        reader operations (seeks and moves) per second, all readers together
//   damaged        reader operations that answered -206 (the file stays sound throughout)
//   refused        reader operations that answered -279 (the update lock stayed taken too long)
//   otherErrors    reader operations that answered any other error
//   strangers      entries delivered that were never in the index
//   wrong          seeks that missed a key that was in the index all the time, and walk steps
//                  that skipped or repeated such an entry
//   readerWaitMs   the longest time one reader operation took
//   writes/s       insertions and deletions of the writer per second
//   writerRefused  the writer's attempts answered -279 (tried again); an automatic-locking
//                  change answers it after waiting kLockWaitNs
//   writerWaitMs   the longest time one change of the writer waited for the update lock
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_dir.h"
#include "index/ntx_file.h"
#include "index/search.h"
#include "index/update.h"
#include "table/engine_error.h"
#include "table/engine_state.h"

namespace {

constexpr int32_t kKeySize = 10;
constexpr uint32_t kStableKeys = 3000;    // never changed: "S" and the record number
constexpr uint32_t kRoundKeys = 600;      // the writer's keys of one round: "W" and the number
constexpr uint32_t kWriterBase = 100000;  // record numbers of the writer's keys start here
constexpr int kWalkSteps = 20;
constexpr auto kWindow = std::chrono::seconds(3);
constexpr int kMaxReaders = 6;

// Counters the writer child reports through memory shared across the fork.
struct WriterReport {
  std::atomic<int> stop{0};
  std::atomic<long> changes{0};
  std::atomic<long> attempts{0};
  std::atomic<long> refused{0};
  std::atomic<long> failures{0};
  std::atomic<long> longestWaitNs{0};
};

enum class WriterLocking { kNone = 0, kExplicit = 1, kAutomatic = 2 };

std::string KeyText(uint32_t n) {
  char text[kKeySize + 1];
  std::snprintf(text, sizeof text, "K%09u", n);
  return text;
}

// Stable keys lie 1000 apart. The writer's keys fall between them in four clusters of 150,
// so that its insertions split pages and its deletions empty and merge them, next to stable
// entries.
constexpr uint32_t kClusters = 4;
uint32_t ClusterBase(uint32_t cluster) { return (cluster + 1) * (kStableKeys / (kClusters + 1)); }
std::string StableKey(uint32_t recno) { return KeyText(recno * 1000); }
std::string WriterKey(uint32_t recno) {
  const uint32_t j = recno - kWriterBase;
  return KeyText(ClusterBase(j % kClusters) * 1000 + 1 + j);
}

bool IsStable(uint32_t recno) { return recno >= 1 && recno <= kStableKeys; }

// True when (key, recno) is an entry that the index held at some moment.
bool KnownEntry(const char* key, uint32_t recno) {
  if (IsStable(recno)) return std::memcmp(key, StableKey(recno).c_str(), kKeySize) == 0;
  if (recno > kWriterBase && recno <= kWriterBase + kRoundKeys) {
    return std::memcmp(key, WriterKey(recno).c_str(), kKeySize) == 0;
  }
  return false;
}

std::string MakeIndex(const char* name) {
  const std::string path = Dir().File(name);
  char expression[] = "KEY";
  if (NtxCreate(path.c_str(), 'C', expression, kKeySize, 0) != 0) std::abort();
  int32_t h = -1;
  if (NtxOpen(&h, path.c_str(), 0) != 0) std::abort();
  for (uint32_t r = 1; r <= kStableKeys; ++r) {
    if (NtxAddKey(h, StableKey(r).c_str(), r) != 0) std::abort();
  }
  if (NtxClose(h) != 0) std::abort();
  return path;
}

// One insertion or deletion under the update lock, tried again while the lock is refused.
void Change(int32_t h, WriterLocking locking, bool insert, uint32_t recno, WriterReport* report) {
  const std::string key = WriterKey(recno);
  auto change = [&] { return insert ? NtxAddKey(h, key.c_str(), recno) : NtxDeleteKey(h, key.c_str(), recno); };
  const auto begin = std::chrono::steady_clock::now();
  int32_t rc = 0;
  for (;;) {
    report->attempts.fetch_add(1, std::memory_order_relaxed);
    rc = locking == WriterLocking::kExplicit ? NtxLock(h) : change();
    if (rc != kErrLockRefused) break;
    report->refused.fetch_add(1, std::memory_order_relaxed);
    if (report->stop.load() != 0) return;
    sched_yield();
  }
  const long waited = static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
  if (waited > report->longestWaitNs.load()) report->longestWaitNs.store(waited);
  if (locking == WriterLocking::kExplicit) {
    if (rc != 0) std::abort();
    rc = change();
    if (NtxUnlock(h) != 0) std::abort();
  }
  if (rc < 0) report->failures.fetch_add(1, std::memory_order_relaxed);
  report->changes.fetch_add(1, std::memory_order_relaxed);
}

[[noreturn]] void RunWriter(const std::string& path, WriterLocking locking, WriterReport* report) {
  int status = 1;
  int32_t h = -1;
  // Explicit locking writes through without a commit, which would only slow the writer down
  // and give the reader fewer changes to meet; automatic locking always commits.
  const uint32_t mode = locking == WriterLocking::kExplicit ? kNtxModeShared | kNtxModeDirect : kNtxModeAutoLock;
  if (EngineStartup(255, 15) == 0 && NtxOpen(&h, path.c_str(), mode) == 0) {
    std::mt19937 random(3);
    std::vector<uint32_t> order(kRoundKeys);
    for (uint32_t i = 0; i < kRoundKeys; ++i) order[i] = kWriterBase + 1 + i;
    while (report->stop.load() == 0) {
      std::shuffle(order.begin(), order.end(), random);
      for (uint32_t r : order) {
        if (report->stop.load() != 0) break;
        Change(h, locking, true, r, report);
      }
      std::shuffle(order.begin(), order.end(), random);
      for (uint32_t r : order) {
        if (report->stop.load() != 0) break;
        Change(h, locking, false, r, report);
      }
    }
    status = NtxClose(h) == 0 ? 0 : 2;
  }
  EngineShutdown();
  _exit(status);
}

struct ReaderCounts {
  long operations = 0;
  long damaged = 0;
  long refused = 0;
  long otherErrors = 0;
  long strangers = 0;
  long wrong = 0;
  long longestNs = 0;
};

// What the readers report through memory shared across the fork, with the writer's report.
struct SharedReport {
  WriterReport writer;
  ReaderCounts readers[kMaxReaders];
};

long NsSince(std::chrono::steady_clock::time_point begin) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
}

// Counts one answer; false when it delivered no entry of the index.
bool Count(int32_t rc, const char* key, uint32_t recno, ReaderCounts* counts) {
  ++counts->operations;
  if (rc == kErrCorrupted) {
    ++counts->damaged;
  } else if (rc == kErrLockRefused) {
    ++counts->refused;
  } else if (rc < 0) {
    ++counts->otherErrors;
  } else if (rc != kStatusEmpty && !KnownEntry(key, recno)) {
    ++counts->strangers;
  } else {
    return rc != kStatusEmpty;
  }
  return false;
}

// Seeks a stable key and walks a few steps from it, until told to stop. The stable entries are
// always in the index, so the seek must find its key and a walk must meet the stable entries in
// order, one after the other, whatever writer entries lie between them ("wrong" counts the
// answers that break this).
void RunReader(int32_t h, int seed, const std::atomic<int>& stop, ReaderCounts* out) {
  ReaderCounts counts;
  std::mt19937 random(static_cast<unsigned>(5 + seed));
  auto timed = [&counts](auto operation) {
    const auto begin = std::chrono::steady_clock::now();
    const int32_t rc = operation();
    counts.longestNs = std::max(counts.longestNs, NsSince(begin));
    return rc;
  };
  while (stop.load(std::memory_order_relaxed) == 0) {
    char key[kKeySize + 1];
    // Half of the seeks near a cluster, where the pages change.
    const uint32_t target = random() % 2 ? 1 + random() % kStableKeys
                                         : ClusterBase(random() % kClusters) - 8 + random() % 16;
    std::memcpy(key, StableKey(target).c_str(), kKeySize + 1);
    uint32_t recno = 0;
    const int32_t found = timed([&] { return NtxSeek(h, key, &recno, kSeekAtOrAfter); });
    if (!Count(found, key, recno, &counts)) continue;
    if (found != 0 || recno != target) {
      ++counts.wrong;
      continue;
    }
    const bool forward = random() % 2 == 0;
    uint32_t stable = target;
    for (int i = 0; i < kWalkSteps; ++i) {
      const int32_t rc =
          timed([&] { return forward ? NtxNext(h, key, &recno) : NtxPrevious(h, key, &recno); });
      if (!Count(rc, key, recno, &counts) || rc == kStatusNoEntry) break;
      if (!IsStable(recno)) continue;
      if (recno != (forward ? stable + 1 : stable - 1)) {
        ++counts.wrong;
        break;
      }
      stable = recno;
    }
  }
  *out = counts;
}

[[noreturn]] void RunReaderProcess(const std::string& path, int seed, SharedReport* report) {
  int status = 1;
  int32_t h = -1;
  if (EngineStartup(255, 15) == 0 && NtxOpen(&h, path.c_str(), kNtxModeShared | kNtxModeCommit) == 0) {
    RunReader(h, seed, report->writer.stop, &report->readers[seed]);
    status = NtxClose(h) == 0 ? 0 : 2;
  }
  EngineShutdown();
  _exit(status);
}

bool Reaped(pid_t child) {
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_SharedReader(benchmark::State& state) {
  static const bool started = EngineStartup(255, 15) == 0;
  if (!started) std::abort();
  const auto locking = static_cast<WriterLocking>(state.range(0));
  const int readers = static_cast<int>(state.range(1));
  if (readers < 1 || readers > kMaxReaders) std::abort();
  const bool withWriter = locking != WriterLocking::kNone;
  const std::string name = std::string(locking == WriterLocking::kNone       ? "quiet"
                                       : locking == WriterLocking::kExplicit ? "written"
                                                                             : "autolocked") +
                           std::to_string(readers) + ".ntx";
  const std::string path = MakeIndex(name.c_str());
  auto* report = static_cast<SharedReport*>(
      mmap(nullptr, sizeof(SharedReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (report == MAP_FAILED) std::abort();
  new (report) SharedReport();
  for (auto _ : state) {
    std::vector<pid_t> children;
    if (withWriter) {
      const pid_t writer = fork();
      if (writer == 0) RunWriter(path, locking, &report->writer);
      if (writer < 0) std::abort();
      children.push_back(writer);
    }
    for (int r = 0; r < readers; ++r) {
      const pid_t reader = fork();
      if (reader == 0) RunReaderProcess(path, r, report);
      if (reader < 0) std::abort();
      children.push_back(reader);
    }
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kWindow);
    report->writer.stop.store(1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (pid_t child : children) {
      if (!Reaped(child)) std::abort();
    }
    ReaderCounts sum;
    for (int r = 0; r < readers; ++r) {
      const ReaderCounts& c = report->readers[r];
      sum.operations += c.operations;
      sum.damaged += c.damaged;
      sum.refused += c.refused;
      sum.otherErrors += c.otherErrors;
      sum.strangers += c.strangers;
      sum.wrong += c.wrong;
      sum.longestNs = std::max(sum.longestNs, c.longestNs);
    }
    state.counters["reads/s"] = static_cast<double>(sum.operations) / seconds;
    state.counters["damaged"] = static_cast<double>(sum.damaged);
    state.counters["refused"] = static_cast<double>(sum.refused);
    state.counters["otherErrors"] = static_cast<double>(sum.otherErrors);
    state.counters["strangers"] = static_cast<double>(sum.strangers);
    state.counters["wrong"] = static_cast<double>(sum.wrong);
    state.counters["readerWaitMs"] = static_cast<double>(sum.longestNs) / 1e6;
    state.counters["writes/s"] = static_cast<double>(report->writer.changes.load()) / seconds;
    state.counters["writerRefused"] = static_cast<double>(report->writer.refused.load());
    state.counters["writerFailures"] = static_cast<double>(report->writer.failures.load());
    state.counters["writerWaitMs"] = static_cast<double>(report->writer.longestWaitNs.load()) / 1e6;
  }
  munmap(report, sizeof(SharedReport));
}

BENCHMARK(BM_SharedReader)
    ->ArgNames({"writer", "readers"})
    ->ArgsProduct({{0, 1, 2}, {1, 3, 6}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
