// Bulk index build beside its physical floor, measured in the same run, over the table users
// time (KEY C(10): six hex digits of a random number in 0..0xFFFFFF and four of one in
// 0..0xFFFF; VAL N(10,2): a random integer in -99,999,999..999,999,999 divided by 100; NAME
// C(30): "Last, First nnnnn" from 20 last and 20 first names in mixed case; a fixed seed):
//   the floor of a build: reading the table once in record order (DbfReadRecord with the build's
//   block buffer), std::sort of the same (key, record number) items in memory, and writing the
//   index's bytes with one write (the keys of a computed index are made before the floor's
//   timer starts: the floor holds no key computation);
//   NtxBuild of the field key KEY and of the computed key UPPER(NAME)+STR(VAL,10,2), with the
//   65000-byte sort area and the 4 MiB default;
//   the computed keys alone, through the evaluator and compiled;
//   the KEY build over 1,000,000 and 4,000,000 records (time per record: linear when equal).
// Each build reports the growth of the process's peak resident memory while it ran, and the
// peak of its live heap (every operator new counted, through malloc_usable_size), which is the
// exact figure to hold against the sort area plus the table's block buffer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "expr/build_from_expression.h"
#include "expr/compiled_key.h"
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
constexpr int32_t kKeyLength = 10;
constexpr int32_t kValLength = 10;
constexpr int32_t kNameLength = 30;
constexpr int32_t kRecordLength = 1 + kKeyLength + kValLength + kNameLength;
constexpr int32_t kBlockBufferBytes = 32767;  // the build's block buffer
constexpr const char* kNameKey = "UPPER(NAME)+STR(VAL,10,2)";
constexpr int32_t kNameKeySize = kNameLength + 10;

const char* const kLastNames[20] = {
    "Smith",    "JOHNSON",   "williams", "Brown",    "JONES",  "garcia",   "Miller",
    "DAVIS",    "rodriguez", "Martinez", "HERNANDEZ", "lopez", "Gonzalez", "WILSON",
    "anderson", "Thomas",    "TAYLOR",   "moore",    "Jackson", "MARTIN"};
const char* const kFirstNames[20] = {
    "John",   "Mary",    "ROBERT",   "patricia", "Michael", "LINDA",   "william",
    "Barbara", "DAVID",  "Elizabeth", "james",   "Jennifer", "Richard", "SUSAN",
    "Joseph", "jessica", "Thomas",   "SARAH",    "charles", "Karen"};

// The table of `records` records, made once per program.
const std::string& TablePath(int32_t records) {
  static std::map<int32_t, std::string> paths;
  std::string& path = paths[records];
  if (!path.empty()) return path;
  if (paths.size() == 1 && (EngineStartup(255, 15) != 0 || RegisterAllKnownFunctions() != 0)) {
    std::abort();
  }
  path = Dir().File(("BENCH" + std::to_string(records) + ".DBF").c_str());
  DbfFieldDefinition fields[3] = {};
  std::strcpy(fields[0].name, "KEY");
  fields[0].type = 'C';
  fields[0].length = kKeyLength;
  std::strcpy(fields[1].name, "VAL");
  fields[1].type = 'N';
  fields[1].length = kValLength;
  fields[1].decimals = 2;
  std::strcpy(fields[2].name, "NAME");
  fields[2].type = 'C';
  fields[2].length = kNameLength;
  if (DbfCreate(path.c_str(), 3, fields, 6) != 0) std::abort();
  int32_t table = -1;
  if (DbfOpen(&table, path.c_str(), 6) != 0) std::abort();
  std::mt19937_64 random(20261224);
  char key[kKeyLength + 1];
  char val[32];
  char name[64];
  for (int32_t r = 0; r < records; ++r) {
    std::snprintf(key, sizeof key, "%06X%04X", static_cast<unsigned>(random() % 0x1000000),
                  static_cast<unsigned>(random() % 0x10000));
    const int64_t cents = static_cast<int64_t>(random() % 1099999999ull) - 99999999;
    std::snprintf(val, sizeof val, "%10.2f", static_cast<double>(cents) / 100);
    std::snprintf(name, sizeof name, "%s, %s %u", kLastNames[random() % 20],
                  kFirstNames[random() % 20], static_cast<unsigned>(1 + random() % 99999));
    if (DbfPutFieldRaw(table, 0, key, kKeyLength) != 0) std::abort();
    if (DbfPutFieldRaw(table, 1, val, kValLength) != 0) std::abort();
    if (DbfPutFieldText(table, 2, name) < 0) std::abort();
    int32_t record = 0;
    if (DbfWriteRecord(table, &record, kDbfAppend) != 0) std::abort();
  }
  if (DbfClose(table) != 0) std::abort();
  return path;
}

// The table opened with the build's block buffer.
int32_t OpenTable(int32_t records = kRecords) {
  int32_t table = -1;
  if (DbfOpen(&table, TablePath(records).c_str(), 6) != 0) std::abort();
  int32_t buffered = kBlockBufferBytes / kRecordLength;
  if (DbfBufferRecords(table, &buffered, kDbfBufferSet) < 0) std::abort();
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

int32_t Build(int32_t table, const std::string& indexPath, const char* expressionText,
              int32_t keySize, int32_t sortMemory) {
  std::string expression = expressionText;
  NtxBuildOptions options;
  options.sortMemory = sortMemory;
  return NtxBuildFromExpression(table, indexPath.c_str(), 'C', expression.data(), keySize, 0,
                                options);
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The index's bytes as the build writes them (built once, outside any timing).
const std::vector<uint8_t>& IndexBytes(const char* expression, int32_t keySize) {
  static std::map<std::string, std::vector<uint8_t>> bytes;
  std::vector<uint8_t>& file = bytes[expression];
  if (!file.empty()) return file;
  const int32_t table = OpenTable();
  const std::string path = Dir().File("FLOOR.NTX");
  if (Build(table, path, expression, keySize, kNtxDefaultSortMemory) != 0) std::abort();
  (void)DbfClose(table);
  file = FileBytes(path);
  return file;
}

// Writes the bytes to a new file with one write.
void WriteOnce(const std::vector<uint8_t>& bytes) {
  const std::string path = Dir().File("WRITTEN.NTX");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

template <size_t kSize>
struct Item {
  uint8_t bytes[kSize];
  bool operator<(const Item& o) const { return std::memcmp(bytes, o.bytes, kSize) < 0; }
};

template <size_t kSize>
void PutRecordNumber(Item<kSize>* item, int32_t record) {
  for (int b = 0; b < 4; ++b) {
    item->bytes[kSize - 4 + b] = static_cast<uint8_t>(static_cast<uint32_t>(record) >> (24 - 8 * b));
  }
}

void BM_ReadTable(benchmark::State& state) {
  const int32_t table = OpenTable();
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

// The floor of the KEY build: read the table once taking each KEY, std::sort, one write.
void BM_FloorKey(benchmark::State& state) {
  const std::vector<uint8_t>& index = IndexBytes("KEY", kKeyLength);
  const int32_t table = OpenTable();
  const DbfTable& t = *DbfTableOf(table);
  std::vector<Item<kKeyLength + 4>> items(kRecords);
  for (auto _ : state) {
    for (int32_t r = 1; r <= kRecords; ++r) {
      if (DbfReadRecord(table, r) < 0) std::abort();
      std::memcpy(items[r - 1].bytes, t.recordImage.data() + 1, kKeyLength);
      PutRecordNumber(&items[r - 1], r);
    }
    std::sort(items.begin(), items.end());
    WriteOnce(index);
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  (void)DbfClose(table);
}

// The floor of the UPPER(NAME)+STR(VAL,10,2) build: read the table once, std::sort the items
// (their keys made before the timer), one write.
void BM_FloorNameKey(benchmark::State& state) {
  const std::vector<uint8_t>& index = IndexBytes(kNameKey, kNameKeySize);
  const int32_t table = OpenTable();
  const DbfTable& t = *DbfTableOf(table);
  CompiledKey compiled;
  if (!CompiledKey::Compile(t, kNameKey, &compiled)) std::abort();
  std::vector<Item<kNameKeySize + 4>> made(kRecords);
  for (int32_t r = 1; r <= kRecords; ++r) {
    if (DbfReadRecord(table, r) < 0) std::abort();
    compiled.Make(t.recordImage.data(), made[r - 1].bytes, kNameKeySize);
    PutRecordNumber(&made[r - 1], r);
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Item<kNameKeySize + 4>> items = made;
    state.ResumeTiming();
    uint64_t sum = 0;
    for (int32_t r = 1; r <= kRecords; ++r) {
      if (DbfReadRecord(table, r) < 0) std::abort();
      sum += t.recordImage[1];
    }
    std::sort(items.begin(), items.end());
    WriteOnce(index);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  (void)DbfClose(table);
}

// The computed keys alone: the evaluator (arg 0) or the compiled form (arg 1).
void BM_NameKeys(benchmark::State& state) {
  const int32_t table = OpenTable();
  const std::string indexPath = Dir().File("EVAL.NTX");
  std::string expression = kNameKey;
  if (NtxCreate(indexPath.c_str(), 'C', expression.data(), kNameKeySize, 0) != 0) std::abort();
  int32_t index = -1;
  if (NtxOpen(&index, indexPath.c_str(), 0) != 0) std::abort();
  const DbfTable& t = *DbfTableOf(table);
  CompiledKey compiled;
  if (!CompiledKey::Compile(t, FindIndex(index)->expression, &compiled)) std::abort();
  std::string key;
  uint8_t made[kNameKeySize];
  for (auto _ : state) {
    for (int32_t r = 1; r <= kRecords; ++r) {
      if (DbfReadRecord(table, r) < 0) std::abort();
      if (state.range(0) == 0) {
        if (NtxKeyFromRecord(table, index, &key) < 0) std::abort();
      } else {
        compiled.Make(t.recordImage.data(), made, kNameKeySize);
      }
    }
    benchmark::DoNotOptimize(key.data());
    benchmark::DoNotOptimize(made);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  (void)NtxClose(index);
  (void)DbfClose(table);
}

void RunBuild(benchmark::State& state, const char* expression, int32_t keySize,
              int32_t sortMemory, int32_t records) {
  const int32_t table = OpenTable(records);
  const std::string indexPath = Dir().File("BUILD.NTX");
  long peakGrowth = 0;
  size_t heapGrowth = 0;
  for (auto _ : state) {
    const long before = StatusKb("VmRSS:");
    ResetPeak();
    const size_t heapBefore = gHeapLive;
    ResetHeapPeak();
    if (Build(table, indexPath, expression, keySize, sortMemory) != 0) std::abort();
    peakGrowth = std::max(peakGrowth, StatusKb("VmHWM:") - before);
    heapGrowth = std::max(heapGrowth, gHeapPeak - heapBefore);
  }
  state.counters["peak_rss_growth_kB"] = static_cast<double>(peakGrowth);
  state.counters["peak_heap_growth_B"] = static_cast<double>(heapGrowth);
  state.counters["index_kB"] =
      static_cast<double>(std::filesystem::file_size(indexPath)) / 1024.0;
  state.counters["time_per_record"] = benchmark::Counter(
      static_cast<double>(records),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * records);
  (void)DbfClose(table);
}

void BM_BuildKey(benchmark::State& state) {
  RunBuild(state, "KEY", kKeyLength, static_cast<int32_t>(state.range(0)), kRecords);
}
void BM_BuildNameKey(benchmark::State& state) {
  RunBuild(state, kNameKey, kNameKeySize, static_cast<int32_t>(state.range(0)), kRecords);
}
// The KEY build at the default sort area over 1,000,000 and 4,000,000 records.
void BM_BuildKeyScaling(benchmark::State& state) {
  RunBuild(state, "KEY", kKeyLength, kNtxDefaultSortMemory, static_cast<int32_t>(state.range(0)));
}

BENCHMARK(BM_ReadTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildKey)->Arg(65000)->Arg(kNtxDefaultSortMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorNameKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildNameKey)->Arg(65000)->Arg(kNtxDefaultSortMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NameKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildKeyScaling)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
