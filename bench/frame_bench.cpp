// Cost of one call through the entry CLIPPER: the locks, the block lookup, the host's check and
// update, and the epilogue, beside a plain indirect call as the baseline.
#include <benchmark/benchmark.h>

#include "frame/dispatcher.h"
#include "frame/file_block.h"
#include "host/declare.h"
#include "host/string_stack.h"

namespace {

__attribute__((noinline)) intptr_t PlainCall(int32_t op, HostFile* file, const uintptr_t* args) {
  benchmark::DoNotOptimize(file);
  return op + static_cast<intptr_t>(args ? args[0] : 0);
}

void BM_PlainIndirectCall(benchmark::State& state) {
  DriverEntry entry = &PlainCall;
  benchmark::DoNotOptimize(entry);
  uintptr_t args[2] = {0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(entry(kOpNoOp5C, nullptr, args));
}
BENCHMARK(BM_PlainIndirectCall);

void RunOp(benchmark::State& state, int32_t op, bool pushText) {
  FileDeclaration d("BENCH");
  HostFile* f = d.Build();
  uintptr_t args[2] = {0, 0};
  CLIPPER(kOpNoOp5C, f, args);  // builds the block once
  for (auto _ : state) {
    if (pushText) Kex$PushString("x", 1);
    benchmark::DoNotOptimize(CLIPPER(op, f, args));
    if (pushText) HostClearStack();
  }
  DestroyFileBlock(f);
}

void BM_ClipperQuiet(benchmark::State& state) { RunOp(state, kOpQuiet, false); }
BENCHMARK(BM_ClipperQuiet);

void BM_ClipperNoOp(benchmark::State& state) { RunOp(state, kOpNoOp5C, false); }
BENCHMARK(BM_ClipperNoOp);

void BM_ClipperTextAnswer(benchmark::State& state) { RunOp(state, kOpText4F, true); }
BENCHMARK(BM_ClipperTextAnswer);

}  // namespace

BENCHMARK_MAIN();
