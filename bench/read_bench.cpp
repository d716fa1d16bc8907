// Reads through the driver against the same reads straight on the engines: a whole walk of a
// 100,000-record table in key order (NEXT after SETk) and in record order (NEXT after SETf),
// each beside the engine's own walk that reads the same records (NtxNext or the record number,
// then DbfReadRecord). The ratio of the two is the cost of the driver layer: the entry and its
// locks, the sequence, and the conversion of every field into the host's record buffer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "expr/build_from_expression.h"
#include "expr/functions.h"
#include "frame/dispatcher.h"
#include "frame/file_block.h"
#include "host/declare.h"
#include "host/statements.h"
#include "index/ntx_file.h"
#include "index/search.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "bench_dir.h"
#include "bench_table.h"

namespace {

constexpr int32_t kRecords = 100000;
constexpr int32_t kNameLength = 10;

// WALK.DBF with NAME C(10) (random letters) and VAL N(10,2), and WALK.NTX over NAME; made once
// through the engines, then closed, so that every benchmark opens the files itself.
const std::string& MakeSet() {
  static std::string base;
  if (!base.empty()) return base;
  if (EngineStartup(255, 15) != 0 || RegisterAllKnownFunctions() != 0) std::abort();
  base = Dir().File("WALK");
  DbfFieldDefinition fields[2] = {BenchField("NAME", 'C', kNameLength),
                            BenchField("VAL", 'N', 10, 2)};
  const std::string table = base + ".DBF";
  if (DbfCreate(table.c_str(), 2, fields, 6) != 0) std::abort();
  int32_t handle = -1;
  if (DbfOpen(&handle, table.c_str(), 6) != 0) std::abort();
  std::mt19937 random(7);
  char name[kNameLength + 1];
  char val[24];
  for (int32_t r = 0; r < kRecords; ++r) {
    RandomLetters(random, name, kNameLength);
    std::snprintf(val, sizeof val, "%10.2f", static_cast<double>(random() % 1000000) / 100);
    if (DbfPutFieldRaw(handle, 0, name, kNameLength) != 0) std::abort();
    if (DbfPutFieldRaw(handle, 1, val, 10) != 0) std::abort();
    int32_t record = 0;
    if (DbfWriteRecord(handle, &record, kDbfAppend) != 0) std::abort();
  }
  std::string expression = "NAME";
  const std::string index = base + ".NTX";
  if (NtxBuildFromExpression(handle, index.c_str(), 'C', expression.data(), kNameLength, 0) != 0)
    std::abort();
  if (DbfClose(handle) != 0) std::abort();
  return base;
}

void BM_EngineWalkInKeyOrder(benchmark::State& state) {
  const std::string& base = MakeSet();
  int32_t table = -1, index = -1;
  if (DbfOpen(&table, (base + ".DBF").c_str(), 6) != 0) std::abort();
  if (NtxOpen(&index, (base + ".NTX").c_str(), 0) != 0) std::abort();
  char key[kNameLength + 1];
  for (auto _ : state) {
    uint32_t record = 0;
    int32_t read = 0;
    for (int32_t r = NtxFirst(index, key, &record); r == 0; r = NtxNext(index, key, &record)) {
      benchmark::DoNotOptimize(DbfReadRecord(table, static_cast<int32_t>(record)));
      ++read;
    }
    if (read != kRecords) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  (void)NtxClose(index);
  (void)DbfClose(table);
}
BENCHMARK(BM_EngineWalkInKeyOrder)->Unit(benchmark::kMillisecond);

void BM_EngineWalkInRecordOrder(benchmark::State& state) {
  const std::string& base = MakeSet();
  int32_t table = -1;
  if (DbfOpen(&table, (base + ".DBF").c_str(), 6) != 0) std::abort();
  for (auto _ : state) {
    int32_t read = 0;
    for (int32_t n = 1; DbfReadRecord(table, n) >= 0; ++n) ++read;
    if (read != kRecords) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  (void)DbfClose(table);
}
BENCHMARK(BM_EngineWalkInRecordOrder)->Unit(benchmark::kMillisecond);

// The same walks through CLIPPER: a declaration with NAME (text) and VAL (double) and the key.
void DriverWalk(benchmark::State& state, bool keyOrder) {
  const std::string& base = MakeSet();
  FileDeclaration d(base);
  d.DriverString("/BUFFERS=8");  // the table with its record buffer, as the engines' walk has it
  d.Field(kHostTypePictured, "W:NAME", kNameLength);
  d.Field(kHostTypeDouble, "W:VAL", 8);
  d.Key("WALK", "W:BYNAME", {1}, kKeyAttrDuplicates);
  HostFile* f = d.Build();
  Statements st(&CLIPPER);
  if (st.Open(f, 0x12) != 0) std::abort();
  for (auto _ : state) {
    if ((keyOrder ? st.SetK(f, f->keys[0]) : st.SetF(f)) != 0) std::abort();
    int32_t read = 0;
    while (st.Next(f) == 0) ++read;
    if (read != kRecords) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  (void)st.Close(f);
  DestroyFileBlock(f);
}

void BM_DriverWalkInKeyOrder(benchmark::State& state) { DriverWalk(state, true); }
BENCHMARK(BM_DriverWalkInKeyOrder)->Unit(benchmark::kMillisecond);

void BM_DriverWalkInRecordOrder(benchmark::State& state) { DriverWalk(state, false); }
BENCHMARK(BM_DriverWalkInRecordOrder)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
