// clipdb export of 1,000,000 records, as users time it (whole `clipdb` processes, standard
// output to /dev/null), beside clipdb dump of the same table and a plain read of the file
// (one read of the whole file) in the same run:
//   export --format csv, export --format jsonl, dump, plain read
// The table: ID N(8), NAME C(30) "Last, First n", AMOUNT N(10,2) a random amount (about 10 %
// negative), BORN D a random date (1 in 20 blank), PAID L; a fixed seed. CLIPDB names
// another build of the tool to time beside the same baselines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "bench_table.h"
#include "clipdb_process.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"

namespace {

constexpr int32_t kRecords = 1000000;

const std::string& TheTable() {
  static std::string path;
  if (!path.empty()) return path;
  if (EngineStartup(255, 15) != 0) std::abort();
  path = Dir().File("export.dbf");
  DbfFieldDefinition fields[5] = {BenchField("ID", 'N', 8), BenchField("NAME", 'C', 30),
                            BenchField("AMOUNT", 'N', 10, 2), BenchField("BORN", 'D', 8),
                            BenchField("PAID", 'L', 1)};
  if (DbfCreate(path.c_str(), 5, fields, 6) != 0) std::abort();
  int32_t table = -1;
  if (DbfOpen(&table, path.c_str(), 6) != 0) std::abort();
  std::mt19937 random(19);
  char text[64];
  for (int32_t r = 0; r < kRecords; ++r) {
    std::snprintf(text, sizeof text, "%8d", r + 1);
    PutRaw(table, 0, text, 8);
    PutRandomPersonName(table, 1, random);
    PutRandomAmount(table, 2, random);
    if (random() % 20 == 0) {
      PutRaw(table, 3, "        ", 8);
    } else {
      std::snprintf(text, sizeof text, "%04u%02u%02u", static_cast<unsigned>(1900 + random() % 120),
                    static_cast<unsigned>(1 + random() % 12), static_cast<unsigned>(1 + random() % 28));
      PutRaw(table, 3, text, 8);
    }
    PutRaw(table, 4, random() % 2 ? "T" : "F", 1);
    int32_t record = 0;
    if (DbfWriteRecord(table, &record, kDbfAppend) != 0) std::abort();
  }
  if (DbfClose(table) != 0) std::abort();
  return path;
}

void RunTool(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state) {
    if (RunClipdb(args, "/dev/null") != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ExportCsv(benchmark::State& state) { RunTool(state, {"export", TheTable()}); }
void BM_ExportJsonLines(benchmark::State& state) {
  RunTool(state, {"export", TheTable(), "--format", "jsonl"});
}
void BM_Dump(benchmark::State& state) { RunTool(state, {"dump", TheTable()}); }

// The baseline: the file read once, whole.
void BM_PlainRead(benchmark::State& state) {
  const std::string& path = TheTable();
  std::vector<char> buffer(ReadWhole(path).size());
  for (auto _ : state) {
    const int in = ::open(path.c_str(), O_RDONLY);
    if (in < 0) std::abort();
    if (::read(in, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
      std::abort();
    }
    benchmark::DoNotOptimize(buffer.data());
    ::close(in);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ExportJsonLines)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
