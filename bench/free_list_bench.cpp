// Page reuse under churn: cycles of inserting and deleting the same random 10-byte keys, with
// the file's size in pages as counters beside its size after the first insertion (the size a
// release that reuses every page stays near). One handle for all cycles, and a handle per
// insertion or deletion phase (as when two programs take turns: pages that no free-list link
// can name are kept aside only by the handle that released them, so each close loses them).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_dir.h"
#include "index/ntx_file.h"
#include "index/update.h"
#include "table/engine_state.h"

namespace {

constexpr int kCycles = 8;

std::vector<std::pair<std::string, uint32_t>> RandomEntries(size_t n) {
  std::mt19937 random(11);
  std::vector<std::pair<std::string, uint32_t>> entries;
  for (uint32_t r = 1; r <= n; ++r) {
    std::string k;
    for (int j = 0; j < 10; ++j) k.push_back(static_cast<char>('A' + random() % 26));
    entries.emplace_back(k, r);
  }
  return entries;
}

int32_t Open(const std::string& path) {
  int32_t h = -1;
  if (NtxOpen(&h, path.c_str(), 0) != 0) std::abort();
  return h;
}

void Close(int32_t h) {
  if (NtxClose(h) != 0) std::abort();
}

uint32_t Pages(int32_t h) { return FindIndex(h)->fileLength / 1024; }

void Churn(benchmark::State& state, bool handlePerPhase) {
  static const bool started = EngineStartup(255, 15) == 0;
  if (!started) std::abort();
  auto entries = RandomEntries(static_cast<size_t>(state.range(0)));
  std::mt19937 random(5);
  uint32_t first = 0;
  uint32_t last = 0;
  for (auto _ : state) {
    const std::string path = Dir().File("churn.ntx");
    char expression[] = "K";
    if (NtxCreate(path.c_str(), 'C', expression, 10, 0) != 0) std::abort();
    int32_t h = Open(path);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      for (const auto& [key, recno] : entries) {
        if (NtxAddKey(h, key.c_str(), recno) != 0) std::abort();
      }
      if (cycle == 0) first = Pages(h);
      if (handlePerPhase) {
        Close(h);
        h = Open(path);
      }
      std::shuffle(entries.begin(), entries.end(), random);
      for (const auto& [key, recno] : entries) {
        if (NtxDeleteKey(h, key.c_str(), recno) < 0) std::abort();
      }
      if (handlePerPhase) {
        Close(h);
        h = Open(path);
      }
    }
    last = Pages(h);
    Close(h);
  }
  state.counters["pages_first"] = first;
  state.counters["pages_after"] = last;
  state.counters["growth"] = static_cast<double>(last) / first;
  state.SetItemsProcessed(state.iterations() * kCycles * 2 * state.range(0));
}

void BM_ChurnOneHandle(benchmark::State& state) { Churn(state, false); }
void BM_ChurnHandlePerPhase(benchmark::State& state) { Churn(state, true); }

}  // namespace

BENCHMARK(BM_ChurnOneHandle)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChurnHandlePerPhase)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
