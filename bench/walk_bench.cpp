// The tool's listings over 1,000,000 records, as users time them (whole `clipdb` processes,
// standard output to /dev/null), beside their physical floor measured in the same run: reading
// the file once with one read and writing the same output bytes with one write.
//   clipdb keys of an index on KEY C(10)      against  one read of the index + one write
//   clipdb dump of a table KEY, VAL, NAME     against  one read of the table + one write
// The data: KEY = 6 upper-case hex digits of a random number in 0..0xFFFFFF and 4 of one in
// 0..0xFFFF, VAL N(10,2) a random amount (about 10 % negative), NAME C(30) "Last, First n";
// a fixed seed. The index is built with `clipdb index`. The environment variable CLIPDB names
// another build of the tool to time (an earlier version, say) beside the same floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "bench_dir.h"
#include "bench_table.h"
#include "clipdb_process.h"

namespace {

constexpr int32_t kRecords = 1000000;

struct Data {
  std::string table;
  std::string index;
  std::string keysOutput;  // what clipdb keys prints, for the floor's one write
  std::string dumpOutput;
};

const Data& TheData() {
  static Data data;
  if (!data.table.empty()) return data;
  if (EngineStartup(255, 15) != 0) std::abort();
  data.table = Dir().File("bench.dbf");
  data.index = Dir().File("bench_key.ntx");
  DbfFieldDefinition fields[3] = {BenchField("KEY", 'C', 10), BenchField("VAL", 'N', 10, 2),
                            BenchField("NAME", 'C', 30)};
  if (DbfCreate(data.table.c_str(), 3, fields, 6) != 0) std::abort();
  int32_t table = -1;
  if (DbfOpen(&table, data.table.c_str(), 6) != 0) std::abort();
  std::mt19937 random(16);
  char text[64];
  for (int32_t r = 0; r < kRecords; ++r) {
    std::snprintf(text, sizeof text, "%06X%04X", static_cast<unsigned>(random() % 0x1000000),
                  static_cast<unsigned>(random() % 0x10000));
    PutRaw(table, 0, text, 10);
    PutRandomAmount(table, 1, random);
    PutRandomPersonName(table, 2, random);
    int32_t record = 0;
    if (DbfWriteRecord(table, &record, kDbfAppend) != 0) std::abort();
  }
  if (DbfClose(table) != 0) std::abort();
  if (RunClipdb({"index", data.table, data.index, "KEY"}, "/dev/null") != 0) std::abort();
  const std::string out = Dir().File("out.txt");
  if (RunClipdb({"keys", data.index}, out.c_str()) != 0) std::abort();
  data.keysOutput = ReadWhole(out);
  if (RunClipdb({"dump", data.table}, out.c_str()) != 0) std::abort();
  data.dumpOutput = ReadWhole(out);
  return data;
}

void RunTool(benchmark::State& state, const std::vector<std::string>& args, size_t outputBytes) {
  for (auto _ : state) {
    if (RunClipdb(args, "/dev/null") != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["out_MB"] = static_cast<double>(outputBytes) / 1e6;
}

// The floor: the file read once, whole, and the output written at once.
void RunFloor(benchmark::State& state, const std::string& file, const std::string& output) {
  std::vector<char> buffer(ReadWhole(file).size());
  for (auto _ : state) {
    const int in = ::open(file.c_str(), O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) std::abort();
    if (::read(in, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
      std::abort();
    }
    benchmark::DoNotOptimize(buffer.data());
    if (::write(out, output.data(), output.size()) != static_cast<ssize_t>(output.size())) {
      std::abort();
    }
    ::close(in);
    ::close(out);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_KeysWalk(benchmark::State& state) {
  const Data& d = TheData();
  RunTool(state, {"keys", d.index}, d.keysOutput.size());
}
void BM_KeysFloor(benchmark::State& state) {
  const Data& d = TheData();
  RunFloor(state, d.index, d.keysOutput);
}
void BM_KeysReverseWalk(benchmark::State& state) {
  const Data& d = TheData();
  RunTool(state, {"keys", d.index, "--reverse"}, d.keysOutput.size());
}
void BM_Dump(benchmark::State& state) {
  const Data& d = TheData();
  RunTool(state, {"dump", d.table}, d.dumpOutput.size());
}
void BM_DumpFloor(benchmark::State& state) {
  const Data& d = TheData();
  RunFloor(state, d.table, d.dumpOutput);
}

}  // namespace

BENCHMARK(BM_KeysWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KeysFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KeysReverseWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DumpFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
