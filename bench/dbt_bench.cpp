// Memo reads and appends beside the file primitives doing the same transfers, in the same
// run: the ratio shows what the memo engine adds (terminator search, buffer growth, header
// updates) over the bare seeks, reads and writes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "memo/dbt.h"
#include "table/engine_state.h"
#include "table/io.h"

namespace {

constexpr int kMemos = 4000;

// A fresh name in /tmp; the caller's create replaces the empty file and unlinks it at the end.
std::string TempName() {
  char pattern[] = "/tmp/q71dbtbench-XXXXXX";
  int fd = ::mkstemp(pattern);
  if (fd < 0) std::abort();
  ::close(fd);
  return pattern;
}

std::string MemoText(size_t length) {
  std::string text(length, 'm');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
  return text;
}

// A memo file of kMemos memos of the given length, and their blocks.
struct MemoFile {
  std::string path;
  std::vector<int32_t> blocks;
};

MemoFile MakeMemoFile(size_t length) {
  MemoFile f{TempName(), {}};
  if (DbtCreate(f.path.c_str()) != 0) std::abort();
  int32_t memo = -1;
  if (DbtOpen(&memo, f.path.c_str(), kDbtDialect) != 0) std::abort();
  const std::string text = MemoText(length);
  for (int i = 0; i < kMemos; ++i) {
    int32_t block = 0;
    if (DbtWrite(memo, &block, text, 0) != 0) std::abort();
    f.blocks.push_back(block);
  }
  if (DbtClose(memo) != 0) std::abort();
  return f;
}

std::vector<int32_t> RandomOrder(const std::vector<int32_t>& blocks) {
  std::vector<int32_t> order = blocks;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  return order;
}

void BM_DbtRead(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  if (EngineStartup(255, 15) != 0) std::abort();
  MemoFile f = MakeMemoFile(length);
  const std::vector<int32_t> order = RandomOrder(f.blocks);
  int32_t memo = -1;
  if (DbtOpen(&memo, f.path.c_str(), kDbtDialect) != 0) std::abort();
  std::string text;
  size_t i = 0;
  for (auto _ : state) {
    if (DbtRead(memo, order[i++ % order.size()], &text) != 0) std::abort();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  (void)DbtClose(memo);
  EngineShutdown();
  ::unlink(f.path.c_str());
}

// Baseline: the same blocks read with one IoSeek and one IoRead of the memo's bytes.
void BM_PrimitiveRead(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  if (EngineStartup(255, 15) != 0) std::abort();
  MemoFile f = MakeMemoFile(length);
  const std::vector<int32_t> order = RandomOrder(f.blocks);
  SysHandle h;
  uint16_t flags = 0;
  if (IoOpen(&h, f.path.c_str(), 0, &flags) != 0) std::abort();
  std::string buffer(length + 2, '\0');
  size_t i = 0;
  for (auto _ : state) {
    const uint32_t at = static_cast<uint32_t>(order[i++ % order.size()]) * kDbtBlockSize;
    if (IoSeek(h, at) != 0 || IoRead(h, buffer.data(), static_cast<uint32_t>(buffer.size())) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  (void)IoClose(h);
  EngineShutdown();
  ::unlink(f.path.c_str());
}

void BM_DbtAppend(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  if (EngineStartup(255, 15) != 0) std::abort();
  const std::string path = TempName();
  const std::string text = MemoText(length);
  int32_t memo = -1;
  int n = 0;
  for (auto _ : state) {
    if (n++ % kMemos == 0) {  // start a fresh file now and then, so that it stays small
      state.PauseTiming();
      if (memo >= 0) (void)DbtClose(memo);
      if (DbtCreate(path.c_str()) != 0 || DbtOpen(&memo, path.c_str(), kDbtDialect) != 0) {
        std::abort();
      }
      state.ResumeTiming();
    }
    int32_t block = 0;
    if (DbtWrite(memo, &block, text, 0) != 0) std::abort();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  (void)DbtClose(memo);
  EngineShutdown();
  ::unlink(path.c_str());
}

// Baseline: the same appends as one IoSeek and one IoWrite of text and terminator.
void BM_PrimitiveAppend(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  if (EngineStartup(255, 15) != 0) std::abort();
  const std::string path = TempName();
  const std::string bytes = MemoText(length) + "\x1A\x1A";
  SysHandle h = kNoSysHandle;
  uint32_t at = 0;
  int n = 0;
  for (auto _ : state) {
    if (n++ % kMemos == 0) {
      state.PauseTiming();
      if (h != kNoSysHandle) (void)IoClose(h);
      if (IoCreate(&h, path.c_str()) != 0) std::abort();
      at = kDbtBlockSize;
      state.ResumeTiming();
    }
    if (IoSeek(h, at) != 0 || IoWrite(h, bytes.data(), static_cast<uint32_t>(bytes.size()), 0) != 0) {
      std::abort();
    }
    at += static_cast<uint32_t>(bytes.size() / kDbtBlockSize + 1) * kDbtBlockSize;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  (void)IoClose(h);
  EngineShutdown();
  ::unlink(path.c_str());
}

BENCHMARK(BM_DbtRead)->Arg(100)->Arg(1000)->Arg(20000);
BENCHMARK(BM_PrimitiveRead)->Arg(100)->Arg(1000)->Arg(20000);
BENCHMARK(BM_DbtAppend)->Arg(100)->Arg(1000)->Arg(20000);
BENCHMARK(BM_PrimitiveAppend)->Arg(100)->Arg(1000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
