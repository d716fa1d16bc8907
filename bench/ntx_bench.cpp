// Index engine throughput beside in-memory baselines in the same run: one million random
// 10-byte keys inserted one by one (baseline: std::multimap::insert), one million random
// SeekEqual (baseline: std::multimap::find), and a full walk in key order (baseline: iterating
// the multimap). The index is exclusive and buffered, with page buffers for the whole tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "index/ntx_file.h"
#include "index/search.h"
#include "index/update.h"
#include "table/engine_state.h"

namespace {

constexpr size_t kKeys = 1000000;
constexpr int32_t kKeySize = 10;
constexpr int32_t kBuffers = 60000;  // more than the pages of a tree of a million 10-byte keys

using Key = std::array<char, kKeySize + 1>;

const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> out(kKeys);
    std::mt19937 random(42);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (Key& k : out) {
      for (int i = 0; i < kKeySize; ++i) k[i] = alphabet[random() % 36];
      k[kKeySize] = '\0';
    }
    return out;
  }();
  return keys;
}

// The order of the seeks: a shuffled copy of the keys.
const std::vector<uint32_t>& Probes() {
  static const std::vector<uint32_t> probes = [] {
    std::vector<uint32_t> out(kKeys);
    for (uint32_t i = 0; i < kKeys; ++i) out[i] = i;
    std::shuffle(out.begin(), out.end(), std::mt19937(7));
    return out;
  }();
  return probes;
}

// A temporary directory for the index files, removed when the program ends.
struct BenchDir {
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "q71bench-XXXXXX").string();
    if (const char* made = ::mkdtemp(pattern.data())) path = made;
  }
  ~BenchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

std::string TempDir() {
  static const BenchDir dir;
  if (dir.path.empty()) std::abort();
  return dir.path;
}

int32_t FreshIndex(const std::string& name) {
  const std::string path = TempDir() + "/" + name;
  char expression[] = "KEY";
  if (NtxCreate(path.c_str(), 'C', expression, kKeySize, 0) != 0) std::abort();
  int32_t handle = -1;
  if (NtxOpen(&handle, path.c_str(), 0) != 0) std::abort();
  int32_t buffers = kBuffers;
  if (NtxSetBuffers(handle, &buffers, 0) != 0) std::abort();
  return handle;
}

void InsertAll(int32_t handle) {
  const std::vector<Key>& keys = Keys();
  for (uint32_t i = 0; i < kKeys; ++i) {
    if (NtxAddKey(handle, keys[i].data(), i + 1) != 0) std::abort();
  }
}

void StartEngineOnce() {
  static const bool started = EngineStartup(255, 15) == 0;
  if (!started) std::abort();
}

// The index the seek and walk benchmarks share, built once and warmed (every page cached).
int32_t FilledIndex() {
  static const int32_t handle = [] {
    StartEngineOnce();
    const int32_t h = FreshIndex("filled.ntx");
    InsertAll(h);
    return h;
  }();
  return handle;
}

const std::multimap<std::string, uint32_t>& FilledMap() {
  static const std::multimap<std::string, uint32_t> map = [] {
    std::multimap<std::string, uint32_t> m;
    const std::vector<Key>& keys = Keys();
    for (uint32_t i = 0; i < kKeys; ++i) m.emplace(std::string(keys[i].data(), kKeySize), i + 1);
    return m;
  }();
  return map;
}

void BM_NtxInsert(benchmark::State& state) {
  Keys();
  for (auto _ : state) {
    state.PauseTiming();
    (void)FilledIndex();  // engine started
    const int32_t handle = FreshIndex("insert.ntx");
    state.ResumeTiming();
    InsertAll(handle);
    state.PauseTiming();
    if (NtxClose(handle) != 0) std::abort();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_MultimapInsert(benchmark::State& state) {
  const std::vector<Key>& keys = Keys();
  for (auto _ : state) {
    std::multimap<std::string, uint32_t> map;
    for (uint32_t i = 0; i < kKeys; ++i) map.emplace(std::string(keys[i].data(), kKeySize), i + 1);
    benchmark::DoNotOptimize(map);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_NtxSeekEqual(benchmark::State& state) {
  const int32_t handle = FilledIndex();
  const std::vector<Key>& keys = Keys();
  const std::vector<uint32_t>& probes = Probes();
  for (auto _ : state) {
    for (uint32_t p : probes) {
      Key key = keys[p];
      uint32_t recno = 0;
      if (NtxSeek(handle, key.data(), &recno, kSeekEqual) != 0) std::abort();
      benchmark::DoNotOptimize(recno);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_MultimapFind(benchmark::State& state) {
  const std::multimap<std::string, uint32_t>& map = FilledMap();
  const std::vector<Key>& keys = Keys();
  const std::vector<uint32_t>& probes = Probes();
  for (auto _ : state) {
    for (uint32_t p : probes) {
      auto it = map.find(std::string(keys[p].data(), kKeySize));
      if (it == map.end()) std::abort();
      benchmark::DoNotOptimize(it->second);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_NtxWalk(benchmark::State& state) {
  const int32_t handle = FilledIndex();
  for (auto _ : state) {
    Key key;
    uint32_t recno = 0;
    size_t n = 0;
    for (int32_t rc = NtxFirst(handle, key.data(), &recno); rc == 0; rc = NtxNext(handle, key.data(), &recno)) ++n;
    if (n != kKeys) std::abort();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void BM_MultimapWalk(benchmark::State& state) {
  const std::multimap<std::string, uint32_t>& map = FilledMap();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& [key, recno] : map) sum += recno + static_cast<uint8_t>(key[0]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

// A walk of a shared index re-positions on its saved entry before every step. Over n equal
// keys (state.range(1) == 1) against n distinct keys (0, the baseline): the same cost per step
// shows that re-positioning does not scan the equal keys before the saved one.
void BM_NtxSharedWalk(benchmark::State& state) {
  StartEngineOnce();
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const bool equal = state.range(1) == 1;
  const std::string path = TempDir() + "/shared_walk.ntx";
  char expression[] = "KEY";
  if (NtxCreate(path.c_str(), 'C', expression, kKeySize, 0) != 0) std::abort();
  int32_t handle = -1;
  if (NtxOpen(&handle, path.c_str(), 0) != 0) std::abort();
  for (uint32_t i = 0; i < n; ++i) {
    char key[kKeySize + 1];
    std::snprintf(key, sizeof key, "%010u", equal ? 7u : i);
    if (NtxAddKey(handle, key, i + 1) != 0) std::abort();
  }
  if (NtxClose(handle) != 0 || NtxOpen(&handle, path.c_str(), kNtxModeShared) != 0) std::abort();
  for (auto _ : state) {
    Key key;
    uint32_t recno = 0;
    uint32_t steps = 0;
    for (int32_t rc = NtxFirst(handle, key.data(), &recno); rc == 0; rc = NtxNext(handle, key.data(), &recno)) {
      ++steps;
    }
    if (steps != n) std::abort();
  }
  if (NtxClose(handle) != 0) std::abort();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK(BM_NtxInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapInsert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtxSeekEqual)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapFind)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtxWalk)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultimapWalk)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtxSharedWalk)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({20000, 0})
    ->Args({20000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
