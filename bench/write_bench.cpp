// Writes through the driver against the same writes straight on the engines: 100,000 ADDs to a
// table with one index, then 100,000 PUTs of random records that change the key, each beside
// the engines doing the same (record append or update with DbfWriteRecord, NtxDeleteKey and
// NtxAddKey). The ratio is the cost of the driver layer: the entry and its locks, the record
// conversion, the key values evaluated from the record images, the duplicate check and the
// index locks. Exclusive files, so that the disk's flushes do not hide it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "expr/functions.h"
#include "frame/dispatcher.h"
#include "frame/file_block.h"
#include "host/declare.h"
#include "host/statements.h"
#include "index/ntx_file.h"
#include "index/update.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "table/fields.h"
#include "bench_dir.h"
#include "bench_table.h"

namespace {

constexpr int32_t kRecords = 100000;
constexpr int32_t kNameLength = 10;

// Both benchmarks of one side run in one go: the PUTs need the records the ADDs made.
void BM_EngineAddThenPut(benchmark::State& state) {
  if (EngineStartup(255, 15) != 0 || RegisterAllKnownFunctions() != 0) std::abort();
  for (auto _ : state) {
    const std::string base = Dir().File("EWRITE");
    DbfFieldDefinition fields[2] = {BenchField("NAME", 'C', kNameLength),
                              BenchField("VAL", 'N', 10, 2)};
    if (DbfCreate((base + ".DBF").c_str(), 2, fields, 6) != 0) std::abort();
    char expression[] = "NAME";
    if (NtxCreate((base + ".NTX").c_str(), 'C', expression, kNameLength, 0) != 0) std::abort();
    int32_t table = -1, index = -1;
    // The open flags the driver gives an exclusive set without BUFFERS: direct write, no commit.
    if (DbfOpen(&table, (base + ".DBF").c_str(), 6 | kDbfOpenDirect) != 0) std::abort();
    if (NtxOpen(&index, (base + ".NTX").c_str(), 6 | kDbfOpenDirect) != 0) std::abort();
    std::mt19937 random(7);
    std::vector<std::string> names(kRecords + 1);
    char name[kNameLength + 1] = {};
    char val[24];
    for (int32_t r = 1; r <= kRecords; ++r) {
      RandomLetters(random, name, kNameLength);
      std::snprintf(val, sizeof val, "%10.2f", static_cast<double>(r) / 100);
      if (DbfPutFieldRaw(table, 0, name, kNameLength) != 0) std::abort();
      if (DbfPutFieldRaw(table, 1, val, 10) != 0) std::abort();
      int32_t record = 0;
      if (DbfWriteRecord(table, &record, kDbfAppend) != 0) std::abort();
      if (NtxAddKey(index, name, kNameLength, static_cast<uint32_t>(record)) < 0) std::abort();
      names[static_cast<size_t>(record)] = name;
    }
    for (int32_t i = 0; i < kRecords; ++i) {
      const int32_t record = 1 + static_cast<int32_t>(random() % kRecords);
      if (DbfReadRecord(table, record) < 0) std::abort();
      RandomLetters(random, name, kNameLength);
      std::string& old = names[static_cast<size_t>(record)];
      if (NtxDeleteKey(index, old.data(), kNameLength, static_cast<uint32_t>(record)) < 0) std::abort();
      if (DbfPutFieldRaw(table, 0, name, kNameLength) != 0) std::abort();
      int32_t n = record;
      if (DbfWriteRecord(table, &n, kDbfUpdate) != 0) std::abort();
      if (NtxAddKey(index, name, kNameLength, static_cast<uint32_t>(record)) < 0) std::abort();
      old = name;
    }
    (void)NtxClose(index);
    (void)DbfClose(table);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRecords);
}
BENCHMARK(BM_EngineAddThenPut)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DriverAddThenPut(benchmark::State& state) {
  for (auto _ : state) {
    FileDeclaration d(Dir().File("DWRITE"));
    d.Attributes(kFileAttrCreate);
    const int nameField = d.Field(kHostTypePictured, "W:NAME", kNameLength);
    const int valField = d.Field(kHostTypeDouble, "W:VAL", 8, FieldOptions{"VAL=N(10,2)", "", {}, 0});
    d.Key("DWRITE", "W:BYNAME", {nameField}, kKeyAttrDuplicates);
    HostFile* f = d.Build();
    Statements st(&CLIPPER);
    if (st.Create(f) != 0 || st.Open(f, 0x12) != 0) std::abort();
    uint8_t* name = f->recordBuffer + d.Entry(nameField).offset;
    uint8_t* val = f->recordBuffer + d.Entry(valField).offset;
    std::mt19937 random(7);
    char text[kNameLength + 1] = {};
    for (int32_t r = 1; r <= kRecords; ++r) {
      RandomLetters(random, text, kNameLength);
      std::memcpy(name, text, kNameLength);
      const double v = static_cast<double>(r) / 100;
      std::memcpy(val, &v, sizeof v);
      if (st.Call(kOpAdd, f) != 0) std::abort();
    }
    for (int32_t i = 0; i < kRecords; ++i) {
      const int32_t record = 1 + static_cast<int32_t>(random() % kRecords);
      RandomLetters(random, text, kNameLength);
      std::memcpy(name, text, kNameLength);
      if (st.Call(kOpPutFl, f, {}, {Statements::Word(record)}) != 0) std::abort();
    }
    (void)st.Close(f);
    DestroyFileBlock(f);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kRecords);
}
BENCHMARK(BM_DriverAddThenPut)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
