// Sequential record access of the table engine beside plain file I/O on the same data:
//   reading 1,000,000 records of 100 bytes in record order through DbfReadRecord on a buffered
//   exclusive table, against read() of the same file in 64 KiB blocks;
//   appending them through DbfWriteRecord, against write() of the same bytes in 64 KiB blocks.
// Each DBF case runs with the BlockBuffer as sized at open (2048 / 100 = 20 records) and with
// a larger one set through DbfBufferRecords.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "bench_dir.h"

namespace {

// Times one million 100-byte records through the table engine and through plain system calls, so
// that the two can be compared per record and per byte. The read cases share one table, built on
// first use outside their timed loops, while the append cases build theirs inside the loop. Both
// append paths format records with the same helper, so formatting costs count on both sides. The
// engine has to be started before a table is created, which each path sees to for itself,
// whichever benchmarks are selected to run.
constexpr int32_t kRecords = 1000000;
constexpr int32_t kRecordLength = 100;
constexpr size_t kBlock = 64 * 1024;
constexpr int32_t kLargeBuffer = static_cast<int32_t>(kBlock / kRecordLength);  // 655 records

void StartEngine() {
  // The flag lets several benchmarks call this in one process while the engine is started once.
  static bool started = false;
  if (!started && EngineStartup(255, 15) != 0) std::abort();
  started = true;
}

void CreateEmpty(const std::string& path) {
  DbfFieldDefinition fields[2] = {};
  std::strcpy(fields[0].name, "ID");
  fields[0].type = 'N';
  fields[0].length = 9;
  std::strcpy(fields[1].name, "TEXT");
  fields[1].type = 'C';
  // What is left after the leading byte and the nine of ID: 100 - 1 - 9 = 90.
  fields[1].length = kRecordLength - 1 - 9;
  if (DbfCreate(path.c_str(), 2, fields, 6) != 0) std::abort();
}

// Needs 101 writable bytes at `image`: a blank, nine digits and 90 characters of text make the 100
// of the record, and snprintf adds a zero byte after them.
void FillRecord(uint8_t* image, int32_t n) {
  std::snprintf(reinterpret_cast<char*>(image), kRecordLength + 1, " %9d%-90.90s", n,
                "record text of the benchmark table, the same for every record of it");
}

// Appends kRecords records to an empty table; answers 0 or the first error.
int32_t AppendAll(const std::string& path, int32_t bufferRecords) {
  CreateEmpty(path);
  int32_t h = -1;
  int32_t r = DbfOpen(&h, path.c_str(), 6);
  if (r != 0) return r;
  // Zero keeps the buffer size the table was opened with.
  if (bufferRecords > 0) {
    int32_t k = bufferRecords;
    r = DbfBufferRecords(h, &k, kDbfBufferSet);
  }
  int32_t length = 0, count = 0;
  uint8_t* image = nullptr;
  if (r == 0) r = DbfRecordLayout(h, &length, &count, &image);
  // An error in any earlier step leaves r nonzero, so the loop is skipped and control still
  // reaches the close.
  for (int32_t n = 1; n <= kRecords && r == 0; ++n) {
    FillRecord(image, n);
    int32_t at = 0;
    r = DbfWriteRecord(h, &at, kDbfAppend);
  }
  const int32_t closed = DbfClose(h);
  // The first error wins; a failing close is reported when all before it succeeded.
  return r != 0 ? r : closed;
}

// The table the read benchmarks share, made once.
const std::string& ReadTable() {
  static std::string path = [] {
    StartEngine();
    std::string p = Dir().File("READ.DBF");
    if (AppendAll(p, kLargeBuffer) != 0) std::abort();
    return p;
  }();
  return path;
}

void BM_BaselineRead(benchmark::State& state) {
  const std::string& path = ReadTable();
  std::vector<char> block(kBlock);
  for (auto _ : state) {
    // Opening and closing are timed here because the engine's read case times them too.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    size_t total = 0;
    for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) total += static_cast<size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  // Counts record bytes alone, 100,000,000 a pass; the 64-bit factor matters because 22 passes
  // already exceed the int32_t range.
  state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecordLength);
}

void DbfRead(benchmark::State& state, int32_t bufferRecords) {
  const std::string& path = ReadTable();
  for (auto _ : state) {
    int32_t h = -1;
    if (DbfOpen(&h, path.c_str(), 6) != 0) std::abort();
    if (bufferRecords > 0) {
      int32_t k = bufferRecords;
      if (DbfBufferRecords(h, &k, kDbfBufferSet) != 0) std::abort();
    }
    int32_t length = 0, count = 0;
    uint8_t* image = nullptr;
    if (DbfRecordLayout(h, &length, &count, &image) != 0) std::abort();
    uint64_t sum = 0;
    // Record numbers start at 1, so the last one is kRecords itself.
    for (int32_t n = 1; n <= kRecords; ++n) {
      if (DbfReadRecord(h, n) != 0) std::abort();
      // Byte 1 is the first of ID; summing it makes each pass use the record image.
      sum += image[1];
    }
    benchmark::DoNotOptimize(sum);
    if (DbfClose(h) != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecordLength);
}

void BM_DbfReadDefaultBuffer(benchmark::State& state) { DbfRead(state, 0); }
void BM_DbfReadLargeBuffer(benchmark::State& state) { DbfRead(state, kLargeBuffer); }

void BM_BaselineWrite(benchmark::State& state) {
  const std::string path = Dir().File("RAW.DAT");
  std::vector<uint8_t> block(kBlock);
  // Whole records only: 655 fill 65,500 bytes, and the spare 36 take the zero byte after the last
  // one.
  const size_t perBlock = kBlock / kRecordLength;
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    int32_t n = 1;
    while (n <= kRecords) {
      size_t used = 0;
      // The inner loop advances n, so the final block is short: 1526 full blocks hold 999,530
      // records and the last holds 470.
      for (size_t i = 0; i < perBlock && n <= kRecords; ++i, ++n) {
        FillRecord(block.data() + used, n);
        used += kRecordLength;
      }
      if (::write(fd, block.data(), used) != static_cast<ssize_t>(used)) std::abort();
    }
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecordLength);
}

void DbfAppend(benchmark::State& state, int32_t bufferRecords) {
  // Needed here because this path never goes through ReadTable.
  StartEngine();
  const std::string path = Dir().File("APPEND.DBF");
  for (auto _ : state) {
    if (AppendAll(path, bufferRecords) != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.SetBytesProcessed(state.iterations() * int64_t{kRecords} * kRecordLength);
}

void BM_DbfAppendDefaultBuffer(benchmark::State& state) { DbfAppend(state, 0); }
void BM_DbfAppendLargeBuffer(benchmark::State& state) { DbfAppend(state, kLargeBuffer); }

BENCHMARK(BM_BaselineRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbfReadDefaultBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbfReadLargeBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineWrite)->Unit(benchmark::kMillisecond);
// A fixed count replaces the library's own choice of iterations, as each one writes a whole table.
BENCHMARK(BM_DbfAppendDefaultBuffer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DbfAppendLargeBuffer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
