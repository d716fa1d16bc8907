// Sequential reading through the file primitives (IoSeek + IoRead per block) beside plain
// read() of the same file, in the same run: the ratio shows what the primitive layer costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "table/engine_state.h"
#include "table/io.h"

namespace {

constexpr uint32_t kFileSize = 32u << 20;  // 32 MB: in the page cache after the first pass

// One file for every benchmark of the run, removed at exit.
const std::string& BenchFile() {
  static const std::string path = [] {
    char pattern[] = "/tmp/q71bench-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    std::vector<char> block(1 << 16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    for (uint32_t done = 0; done < kFileSize; done += block.size()) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
        std::abort();
      }
    }
    ::close(fd);
    std::atexit([] { ::unlink(BenchFile().c_str()); });
    return std::string(pattern);
  }();
  return path;
}

void BM_PrimitivesSequentialRead(benchmark::State& state) {
  const uint32_t block = static_cast<uint32_t>(state.range(0));
  if (EngineStartup(255, 15) != 0) std::abort();
  SysHandle h;
  uint16_t flags = 0;
  if (IoOpen(&h, BenchFile().c_str(), kOpenShared | kOpenReadOnly, &flags) != 0) std::abort();
  std::vector<char> buffer(block);
  for (auto _ : state) {
    for (uint32_t at = 0; at + block <= kFileSize; at += block) {
      if (IoSeek(h, at) != 0 || IoRead(h, buffer.data(), block) != 0) std::abort();
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  (void)IoClose(h);
  EngineShutdown();
}

void BM_PlainRead(benchmark::State& state) {
  const size_t block = static_cast<size_t>(state.range(0));
  int fd = ::open(BenchFile().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::vector<char> buffer(block);
  for (auto _ : state) {
    if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    for (size_t at = 0; at + block <= kFileSize; at += block) {
      if (::read(fd, buffer.data(), block) != static_cast<ssize_t>(block)) std::abort();
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
  ::close(fd);
}

// 512 bytes: a small record; 1024: an index page; 64 KB: a bulk copy.
BENCHMARK(BM_PrimitivesSequentialRead)->Arg(512)->Arg(1024)->Arg(65536);
BENCHMARK(BM_PlainRead)->Arg(512)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
