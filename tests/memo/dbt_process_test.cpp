// Two processes append memos to one shared memo file under the header lock.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <tuple>

#include "memo/dbt.h"
#include "memo_test_util.h"

namespace {

using memo_test::MemoTest;
using memo_test::ReadBytes;
using memo_test::Text;

constexpr int kWriters = 2;
constexpr int kMemosEach = 300;

std::string MemoText(int writer, int i) {
  return Text(static_cast<uint32_t>(writer * 10000 + i),
              1 + static_cast<size_t>(i * 37 + writer * 11) % 1500);
}

bool WaitFor(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1;
}

void Signal(int fd) {
  char c = 'x';
  (void)!::write(fd, &c, 1);
}

// A write that meets the other writer's header lock (-279) is tried again, as the driver's
// callers do.
int32_t WriteRetrying(int32_t memo, int32_t* block, const std::string& text) {
  for (long tries = 0; tries < 10000000; ++tries) {
    int32_t r = DbtWrite(memo, block, text, 0);
    if (r != kErrLockRefused) return r;
    sched_yield();
  }
  return kErrLockRefused;
}

std::string BlocksFile(const TestDir& dir, int writer) {
  return dir.File("blocks" + std::to_string(writer));
}

std::vector<int32_t> ReadBlocks(const std::string& path) {
  std::string bytes = ReadBytes(path);
  std::vector<int32_t> blocks(bytes.size() / sizeof(int32_t));
  std::memcpy(blocks.data(), bytes.data(), blocks.size() * sizeof(int32_t));
  return blocks;
}

// The child: open, wait for the start, append, publish its blocks, wait, then read back every
// memo of both writers through its own shared open. Exit status 0 when all is well.
int Writer(const TestDir& dir, int writer, int toParent, int fromParent) {
  if (EngineStartup(255, 15) != 0) return 10;
  int32_t memo = -1;
  const std::string path = dir.File("shared.dbt");
  if (DbtOpen(&memo, path.c_str(), kDbtDialect | kDbtModeSharedUpdate) != 0) return 11;
  Signal(toParent);
  if (!WaitFor(fromParent)) return 12;
  std::vector<int32_t> blocks;
  for (int i = 0; i < kMemosEach; ++i) {
    int32_t block = 0;
    if (WriteRetrying(memo, &block, MemoText(writer, i)) != 0) return 13;
    blocks.push_back(block);
  }
  {
    std::ofstream out(BlocksFile(dir, writer), std::ios::binary);
    out.write(reinterpret_cast<const char*>(blocks.data()),
              static_cast<std::streamsize>(blocks.size() * sizeof(int32_t)));
  }
  Signal(toParent);
  if (!WaitFor(fromParent)) return 14;
  for (int w = 0; w < kWriters; ++w) {
    std::vector<int32_t> theirs = ReadBlocks(BlocksFile(dir, w));
    if (theirs.size() != static_cast<size_t>(kMemosEach)) return 15;
    for (int i = 0; i < kMemosEach; ++i) {
      std::string text;
      if (DbtRead(memo, theirs[i], &text) != 0) return 16;
      if (text != MemoText(w, i)) return 17;
    }
  }
  if (DbtClose(memo) != 0) return 18;
  EngineShutdown();
  return 0;
}

class DbtProcesses : public MemoTest {};

TEST_F(DbtProcesses, AppendersUnderTheHeaderLockNeverShareBlocks) {
  const std::string path = Path("shared.dbt");
  ASSERT_EQ(DbtCreate(path.c_str()), 0);
  int toParent[2];
  ASSERT_EQ(::pipe(toParent), 0);
  std::vector<std::array<int, 2>> fromParent(kWriters);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_EQ(::pipe(fromParent[w].data()), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(Writer(dir, w, toParent[1], fromParent[w][0]));
    children.push_back(pid);
  }
  // Start both together once both have opened; let them verify once both have written.
  for (int stage = 0; stage < 2; ++stage) {
    for (int w = 0; w < kWriters; ++w) ASSERT_TRUE(WaitFor(toParent[0])) << "a writer failed early";
    for (int w = 0; w < kWriters; ++w) Signal(fromParent[w][1]);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::close(toParent[0]);
  ::close(toParent[1]);
  for (auto& p : fromParent) {
    ::close(p[0]);
    ::close(p[1]);
  }

  // Every memo reads back through a fresh open, and no two memos overlap.
  int32_t memo = -1;
  ASSERT_EQ(DbtOpen(&memo, path.c_str(), kDbtDialect | kDbtModeShared), 0);
  std::vector<std::tuple<int32_t, int32_t, int>> spans;  // first block, blocks taken, writer
  for (int w = 0; w < kWriters; ++w) {
    std::vector<int32_t> blocks = ReadBlocks(BlocksFile(dir, w));
    ASSERT_EQ(blocks.size(), static_cast<size_t>(kMemosEach));
    for (int i = 0; i < kMemosEach; ++i) {
      std::string text;
      ASSERT_EQ(DbtRead(memo, blocks[i], &text), 0);
      ASSERT_EQ(text, MemoText(w, i));
      spans.emplace_back(blocks[i], static_cast<int32_t>((text.size() + 2) / 512) + 1, w);
    }
  }
  std::sort(spans.begin(), spans.end());
  int32_t next = 1;
  int switches = 0;  // how often the file changes hands: a measure of the contention seen
  for (size_t i = 0; i < spans.size(); ++i) {
    auto [first, taken, writer] = spans[i];
    EXPECT_EQ(first, next) << "memos are packed one after the other";
    next = first + taken;
    if (i > 0 && std::get<2>(spans[i - 1]) != writer) ++switches;
  }
  RecordProperty("writer_switches", switches);
  EXPECT_EQ(DbtMemoOf(memo)->nextFreeBlock, next);
  ASSERT_EQ(DbtClose(memo), 0);
}

}  // namespace
