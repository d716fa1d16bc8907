// Readers of a shared index while another process changes it. A forked writer (its own engine
// and handle) inserts 600 keys a round and deletes them again, so pages
// split and merge all the time; this process seeks and walks the same index for a fixed time.
// The writer takes the update lock for each change, as automatic locking does.
// Baseline in the same run: the same reader with no writer. Counters:
//   reads/s        reader operations (seeks and moves) per second
//   damaged        reader operations that answered -206 (the file stays sound throughout)
//   refused        reader operations that answered -279 (the update lock stayed taken too long)
//   otherErrors    reader operations that answered any other error
//   strangers      entries delivered that were never in the index
//   writes/s       insertions and deletions of the writer per second
//   writerRefused  share of the writer's attempts that were refused (-279) and retried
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

// Counters the writer child reports through memory shared across the fork.
struct WriterReport {
  std::atomic<int> stop{0};
  std::atomic<long> changes{0};
  std::atomic<long> attempts{0};
  std::atomic<long> refused{0};
  std::atomic<long> failures{0};
};

std::string KeyText(char kind, uint32_t n) {
  char text[kKeySize + 1];
  std::snprintf(text, sizeof text, "%c%09u", kind, n);
  return text;
}

// True when (key, recno) is an entry that the index held at some moment.
bool KnownEntry(const char* key, uint32_t recno) {
  if (recno >= 1 && recno <= kStableKeys) return std::memcmp(key, KeyText('S', recno).c_str(), kKeySize) == 0;
  if (recno > kWriterBase && recno <= kWriterBase + kRoundKeys) {
    return std::memcmp(key, KeyText('W', recno).c_str(), kKeySize) == 0;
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
    if (NtxAddKey(h, KeyText('S', r).c_str(), r) != 0) std::abort();
  }
  if (NtxClose(h) != 0) std::abort();
  return path;
}

// One insertion or deletion under the update lock, taken as automatic locking takes it (one
// attempt) and retried until granted. The index is written through without a commit, which
// would only slow the writer down and give the reader fewer changes to meet.
void Change(int32_t h, bool insert, uint32_t recno, WriterReport* report) {
  const std::string key = KeyText('W', recno);
  for (;;) {
    report->attempts.fetch_add(1, std::memory_order_relaxed);
    const int32_t locked = NtxLock(h);
    if (locked == 0) break;
    if (locked != kErrLockRefused) std::abort();
    report->refused.fetch_add(1, std::memory_order_relaxed);
    sched_yield();
  }
  const int32_t rc = insert ? NtxAddKey(h, key.c_str(), recno) : NtxDeleteKey(h, key.c_str(), recno);
  if (rc < 0) report->failures.fetch_add(1, std::memory_order_relaxed);
  if (NtxUnlock(h) != 0) std::abort();
  report->changes.fetch_add(1, std::memory_order_relaxed);
}

[[noreturn]] void RunWriter(const std::string& path, WriterReport* report) {
  int status = 1;
  int32_t h = -1;
  if (EngineStartup(255, 15) == 0 && NtxOpen(&h, path.c_str(), kNtxModeShared | kNtxModeDirect) == 0) {
    std::mt19937 random(3);
    std::vector<uint32_t> order(kRoundKeys);
    for (uint32_t i = 0; i < kRoundKeys; ++i) order[i] = kWriterBase + 1 + i;
    while (report->stop.load() == 0) {
      std::shuffle(order.begin(), order.end(), random);
      for (uint32_t r : order) Change(h, true, r, report);
      std::shuffle(order.begin(), order.end(), random);
      for (uint32_t r : order) Change(h, false, r, report);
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
};

void Count(int32_t rc, const char* key, uint32_t recno, ReaderCounts* counts) {
  ++counts->operations;
  if (rc == kErrCorrupted) {
    ++counts->damaged;
  } else if (rc == kErrLockRefused) {
    ++counts->refused;
  } else if (rc < 0) {
    ++counts->otherErrors;
  } else if (rc != kStatusEmpty && !KnownEntry(key, recno)) {
    ++counts->strangers;
  }
}

// Seeks a random key and walks a few steps from it, until the window has passed.
ReaderCounts RunReader(int32_t h) {
  ReaderCounts counts;
  std::mt19937 random(5);
  const auto end = std::chrono::steady_clock::now() + kWindow;
  while (std::chrono::steady_clock::now() < end) {
    char key[kKeySize + 1];
    std::string probe = random() % 2 ? KeyText('S', 1 + random() % kStableKeys)
                                     : KeyText('W', kWriterBase + 1 + random() % kRoundKeys);
    std::memcpy(key, probe.c_str(), kKeySize + 1);
    uint32_t recno = 0;
    const int32_t found = NtxSeek(h, key, &recno, kSeekAtOrAfter);
    Count(found, key, recno, &counts);
    const bool forward = random() % 2 == 0;
    for (int i = 0; i < kWalkSteps; ++i) {
      const int32_t rc = forward ? NtxNext(h, key, &recno) : NtxPrevious(h, key, &recno);
      Count(rc, key, recno, &counts);
      if (rc == kStatusNoEntry) break;
    }
  }
  return counts;
}

void BM_SharedReader(benchmark::State& state) {
  static const bool started = EngineStartup(255, 15) == 0;
  if (!started) std::abort();
  const bool withWriter = state.range(0) == 1;
  const std::string path = MakeIndex(withWriter ? "written.ntx" : "quiet.ntx");
  auto* report = static_cast<WriterReport*>(
      mmap(nullptr, sizeof(WriterReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (report == MAP_FAILED) std::abort();
  new (report) WriterReport();
  int32_t h = -1;
  if (NtxOpen(&h, path.c_str(), kNtxModeShared | kNtxModeCommit) != 0) std::abort();
  for (auto _ : state) {
    pid_t writer = -1;
    if (withWriter) {
      writer = fork();
      if (writer == 0) RunWriter(path, report);
      if (writer < 0) std::abort();
    }
    const auto begin = std::chrono::steady_clock::now();
    const ReaderCounts counts = RunReader(h);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    report->stop.store(1);
    int status = 0;
    if (withWriter && (waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
      std::abort();
    }
    state.counters["reads/s"] = static_cast<double>(counts.operations) / seconds;
    state.counters["damaged"] = static_cast<double>(counts.damaged);
    state.counters["refused"] = static_cast<double>(counts.refused);
    state.counters["otherErrors"] = static_cast<double>(counts.otherErrors);
    state.counters["strangers"] = static_cast<double>(counts.strangers);
    state.counters["reads"] = static_cast<double>(counts.operations);
    state.counters["writes/s"] = static_cast<double>(report->changes.load()) / seconds;
    const long attempts = report->attempts.load();
    state.counters["writerRefused"] =
        attempts == 0 ? 0.0 : static_cast<double>(report->refused.load()) / static_cast<double>(attempts);
    state.counters["writerFailures"] = static_cast<double>(report->failures.load());
  }
  if (NtxClose(h) != 0) std::abort();
  munmap(report, sizeof(WriterReport));
}

BENCHMARK(BM_SharedReader)->ArgName("writer")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
