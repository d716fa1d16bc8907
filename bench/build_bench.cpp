// Bulk index build over 1,000,000 records, beside baselines measured in the same run:
//   reading the table once in record order (DbfReadRecord with the build's block buffer),
//   computing every record's key with the evaluator (the computed key's share of the work),
//   std::sort of the same (key, record number) items in memory;
//   NtxBuild for the field key NAME C(10), and for the computed key UPPER(NAME)+STR(VAL,10,2),
//   with the 65000-byte sort area and with larger ones (to show what the small area costs).
// Each build reports the growth of the process's peak resident memory while it ran, and the
// peak of its live heap (every operator new counted, through malloc_usable_size), which is the
// exact figure to hold against the sort area plus the table's block buffer.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "expr/build_from_expression.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "index/build.h"
#include "index/ntx_file.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "bench_dir.h"

// Live heap bytes and their peak since the last ResetHeapPeak. The replaced operators pair
// malloc with free themselves, which the compiler cannot see through the inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
size_t gHeapLive = 0;
size_t gHeapPeak = 0;

void* CountedAlloc(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) {
    gHeapLive += malloc_usable_size(p);
    if (gHeapLive > gHeapPeak) gHeapPeak = gHeapLive;
  }
  return p;
}
void CountedFree(void* p) {
  if (p == nullptr) return;
  gHeapLive -= malloc_usable_size(p);
  std::free(p);
}

void* operator new(size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }

namespace {

void ResetHeapPeak() { gHeapPeak = gHeapLive; }

constexpr int32_t kRecords = 1000000;
constexpr int32_t kNameLength = 10;
constexpr int32_t kValLength = 10;

// NAME C(10): random mixed-case letters; VAL N(10,2): random amounts, some negative.
const std::string& TablePath() {
  static std::string path;
  if (!path.empty()) return path;
  if (EngineStartup(255, 15) != 0 || RegisterAllKnownFunctions() != 0) std::abort();
  path = Dir().File("BIG.DBF");
  DbfFieldSpec fields[2] = {};
  std::strcpy(fields[0].name, "NAME");
  fields[0].type = 'C';
  fields[0].length = kNameLength;
  std::strcpy(fields[1].name, "VAL");
  fields[1].type = 'N';
  fields[1].length = kValLength;
  fields[1].decimals = 2;
  if (DbfCreate(path.c_str(), 2, fields, 6) != 0) std::abort();
  int32_t table = -1;
  if (DbfOpen(&table, path.c_str(), 6) != 0) std::abort();
  std::mt19937 random(42);
  char name[kNameLength + 1];
  char val[kValLength + 8];
  for (int32_t r = 0; r < kRecords; ++r) {
    for (int i = 0; i < kNameLength; ++i) {
      const uint32_t x = random() % 52;
      name[i] = static_cast<char>(x < 26 ? 'A' + x : 'a' + (x - 26));
    }
    const double amount = static_cast<double>(static_cast<int64_t>(random() % 20000000) - 5000000) / 100;
    std::snprintf(val, sizeof val, "%10.2f", amount);
    if (DbfPutFieldRaw(table, 0, name, kNameLength) != 0) std::abort();
    if (DbfPutFieldRaw(table, 1, val, kValLength) != 0) std::abort();
    int32_t record = 0;
    if (DbfWriteRecord(table, &record, kDbfAppend) != 0) std::abort();
  }
  if (DbfClose(table) != 0) std::abort();
  return path;
}

int32_t OpenTable() {
  int32_t table = -1;
  if (DbfOpen(&table, TablePath().c_str(), 6) != 0) std::abort();
  return table;
}

// Peak resident memory: reset before a run, read after it (kB).
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ReadTable(benchmark::State& state) {
  const int32_t table = OpenTable();
  int32_t records = 32767 / (kNameLength + kValLength + 1);
  if (DbfBufferRecords(table, &records, kDbfBufferSet) < 0) std::abort();
  const DbfTable& t = *DbfTableOf(table);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int32_t r = 1; r <= kRecords; ++r) {
      if (DbfReadRecord(table, r) < 0) std::abort();
      sum += t.recordImage[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  (void)DbfClose(table);
}

void BM_EvaluateKeys(benchmark::State& state) {
  const int32_t table = OpenTable();
  int32_t records = 32767 / (kNameLength + kValLength + 1);
  if (DbfBufferRecords(table, &records, kDbfBufferSet) < 0) std::abort();
  const std::string indexPath = Dir().File("EVAL.NTX");
  std::string expression = "UPPER(NAME)+STR(VAL,10,2)";
  if (NtxCreate(indexPath.c_str(), 'C', expression.data(), 20, 0) != 0) std::abort();
  int32_t index = -1;
  if (NtxOpen(&index, indexPath.c_str(), 0) != 0) std::abort();
  std::string key;
  for (auto _ : state) {
    for (int32_t r = 1; r <= kRecords; ++r) {
      if (DbfReadRecord(table, r) < 0 || NtxKeyFromRecord(table, index, &key) < 0) std::abort();
    }
    benchmark::DoNotOptimize(key.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  (void)NtxClose(index);
  (void)DbfClose(table);
}

// std::sort of the field key's items: 10 key bytes and a big-endian record number.
void BM_StdSortItems(benchmark::State& state) {
  struct Item {
    char bytes[14];
    bool operator<(const Item& o) const { return std::memcmp(bytes, o.bytes, 14) < 0; }
  };
  const int32_t table = OpenTable();
  std::vector<Item> items(kRecords);
  for (int32_t r = 1; r <= kRecords; ++r) {
    if (DbfReadRecord(table, r) < 0) std::abort();
    std::memcpy(items[r - 1].bytes, DbfTableOf(table)->recordImage.data() + 1, 10);
    items[r - 1].bytes[10] = static_cast<char>(r >> 24);
    items[r - 1].bytes[11] = static_cast<char>(r >> 16);
    items[r - 1].bytes[12] = static_cast<char>(r >> 8);
    items[r - 1].bytes[13] = static_cast<char>(r);
  }
  (void)DbfClose(table);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Item> work = items;
    state.ResumeTiming();
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void RunBuild(benchmark::State& state, const char* expressionText, int32_t keySize) {
  NtxBuildOptions options;
  options.sortMemory = static_cast<int32_t>(state.range(0));
  const int32_t table = OpenTable();
  const std::string indexPath = Dir().File("BUILD.NTX");
  long peakGrowth = 0;
  size_t heapGrowth = 0;
  for (auto _ : state) {
    std::string expression = expressionText;
    const long before = StatusKb("VmRSS:");
    ResetPeak();
    const size_t heapBefore = gHeapLive;
    ResetHeapPeak();
    if (NtxBuildFromExpression(table, indexPath.c_str(), 'C', expression.data(), keySize, 0,
                               options) != 0) {
      std::abort();
    }
    peakGrowth = std::max(peakGrowth, StatusKb("VmHWM:") - before);
    heapGrowth = std::max(heapGrowth, gHeapPeak - heapBefore);
  }
  state.counters["peak_rss_growth_kB"] = static_cast<double>(peakGrowth);
  state.counters["peak_heap_growth_B"] = static_cast<double>(heapGrowth);
  state.counters["index_kB"] =
      static_cast<double>(std::filesystem::file_size(indexPath)) / 1024.0;
  state.SetItemsProcessed(state.iterations() * kRecords);
  (void)DbfClose(table);
}

void BM_BuildFieldKey(benchmark::State& state) { RunBuild(state, "NAME", kNameLength); }
void BM_BuildComputedKey(benchmark::State& state) {
  RunBuild(state, "UPPER(NAME)+STR(VAL,10,2)", kNameLength + kValLength);
}

BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSortItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFieldKey)->Arg(65000)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildComputedKey)->Arg(65000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
