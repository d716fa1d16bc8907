// clipdb index over an existing index: the old index stays whole until the new one is
// complete, whatever ends the build (a failure, a program holding the old index, a kill).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "table/engine_state.h"
#include "table/io.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

// A second process that holds a file as `hold` does it (in the child, with handles of its
// own) until Release; Held waits for the child and tells whether its hold succeeded.
class ForkedHolder {
 public:
  explicit ForkedHolder(const std::function<bool()>& hold) {
    if (pipe(toParent_) != 0 || pipe(toChild_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char code = hold() ? 0 : 1;
      (void)!write(toParent_[1], &code, 1);
      (void)!read(toChild_[0], &code, 1);
      _exit(0);
    }
  }
  ~ForkedHolder() {
    (void)Release();
    for (int fd : {toParent_[0], toParent_[1], toChild_[0], toChild_[1]})
      if (fd >= 0) close(fd);
  }
  ForkedHolder(const ForkedHolder&) = delete;
  ForkedHolder& operator=(const ForkedHolder&) = delete;

  [[nodiscard]] bool Held() {
    char ready = 1;
    return pid_ > 0 && read(toParent_[0], &ready, 1) == 1 && ready == 0;
  }
  // Lets the child end and waits for it; false when there was no child to wait for.
  [[nodiscard]] bool Release() {
    if (pid_ <= 0) return false;
    const char go = 0;
    (void)!write(toChild_[1], &go, 1);
    int status = 0;
    const bool waited = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return waited;
  }

 private:
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Enough records for a build that takes a while (the kill lands inside it), and fewer for the
// rest.
constexpr int kManyRecords = 60000;
constexpr int kSomeRecords = 20000;

class IndexReplaceTest : public ::testing::Test {
 protected:
  // `badDateAt` (1-based, 0 for none) gets an impossible date, which DTOS refuses.
  void MakeTable(int count, int badDateAt = 0) {
    std::vector<std::pair<std::string, std::string>> records;
    records.reserve(static_cast<size_t>(count));
    uint32_t value = 12345;
    for (int n = 1; n <= count; ++n) {
      value = value * 1103515245u + 12345u;
      char key[16];
      std::snprintf(key, sizeof key, "%010u", value % 1000000000u);
      records.emplace_back(key, n == badDateAt ? "20050230" : "19991231");
    }
    WriteKeyDateTable(table_, records);
  }

  ToolResult Index(const std::string& expression) {
    return RunClipdb({"index", table_, index_, expression});
  }

  // Names in the directory other than the table and the index.
  std::vector<std::string> OtherFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "big.dbf" && name != "big.ntx") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TestDir dir_;
  std::string table_ = dir_.File("big.dbf");
  std::string index_ = dir_.File("big.ntx");
};

TEST_F(IndexReplaceTest, AFailedBuildLeavesTheOldIndexAndNoWorkFiles) {
  MakeTable(kSomeRecords, kSomeRecords / 2);
  ToolResult old = Index("K");
  ASSERT_EQ(old.exitCode, 0) << old.err;
  const std::string before = ReadFileBytes(index_);

  ToolResult failed = Index("DTOS(D)");
  EXPECT_EQ(failed.exitCode, 2) << failed.out;
  EXPECT_NE(failed.err.find("big.ntx"), std::string::npos) << failed.err;
  EXPECT_EQ(ReadFileBytes(index_), before);
  EXPECT_EQ(OtherFiles(), std::vector<std::string>{});
  ToolResult check = RunClipdb({"check", index_, "--table", table_});
  EXPECT_EQ(check.exitCode, 0) << check.out;
}

TEST_F(IndexReplaceTest, AnIndexHeldOpenByAProgramIsNotReplaced) {
  MakeTable(kSomeRecords);
  ASSERT_EQ(Index("K").exitCode, 0);
  const std::string before = ReadFileBytes(index_);
  // The holder opens the index shared, as a running program does.
  ForkedHolder holder([&] {
    SysHandle held = kNoSysHandle;
    uint16_t flags = 0;
    return EngineStartup(255, 2) == 0 &&
           IoOpen(&held, index_.c_str(), kOpenShared | kOpenReadOnly, &flags) == 0;
  });
  ASSERT_TRUE(holder.Held());

  ToolResult refused = Index("K+DTOS(D)");
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_NE(refused.err.find("held open by another program"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFileBytes(index_), before);
  EXPECT_EQ(OtherFiles(), std::vector<std::string>{});

  ASSERT_TRUE(holder.Release());
  ToolResult replaced = Index("K+DTOS(D)");
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_NE(ReadFileBytes(index_), before);
}

// Killed at moments spread over a build, the tool leaves either the old index or the complete
// new one, never a sort work file; at most its own work index beside them. (The table is large
// enough for the kills to land inside the build: about half a second natively, a few seconds
// under the sanitizers.)
TEST_F(IndexReplaceTest, AKilledBuildLeavesTheOldIndexOrTheNewOne) {
  MakeTable(kManyRecords);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Index("SUBSTR(K,3,8)").exitCode, 0);
  const auto buildTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string rebuilt = ReadFileBytes(index_);
  ASSERT_EQ(Index("K").exitCode, 0);
  const std::string old = ReadFileBytes(index_);

  constexpr int kTrials = 6;
  int killedMidBuild = 0;
  for (int trial = 1; trial <= kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const auto delay = buildTime * trial / (kTrials + 1);
    ToolResult run = RunClipdbKilledAfter({"index", table_, index_, "SUBSTR(K,3,8)"}, delay);
    const std::string now = ReadFileBytes(index_);
    if (run.signal == SIGKILL) {
      EXPECT_TRUE(now == old || now == rebuilt) << "index of " << now.size() << " bytes";
      if (now == old) ++killedMidBuild;
    } else {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(now, rebuilt);
    }
    for (const std::string& name : OtherFiles()) {
      EXPECT_EQ(name.find("STKS"), std::string::npos) << name;
      EXPECT_EQ(name.rfind("big.ntx.", 0), 0u) << name;  // the work index, INDEX.NTX.<n>.tmp
    }
    for (const std::string& name : OtherFiles()) std::filesystem::remove(dir_.File(name));
    if (now != old) WriteFileBytes(index_, old);
  }
  EXPECT_GT(killedMidBuild, 0);
}

// The line a build writes for each work file it removes.
std::string RemovedLine(const std::string& path) {
  return "clipdb: " + path + ": removed, a work file left by a build that did not finish\n";
}

// A build killed with SIGKILL leaves its work file; the next build of the index removes it
// (one line each) and leaves names that are not a build's work names alone.
TEST_F(IndexReplaceTest, WorkFilesOfKilledBuildsAreRemovedByTheNextBuild) {
  MakeTable(kManyRecords);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Index("K").exitCode, 0);
  const auto buildTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  WriteFileBytes(index_ + ".01.tmp", "not a work name");
  // Kills spread over the build until one lands after the work file was made.
  std::vector<std::string> left;
  for (int trial = 1; trial <= 8 && left.empty(); ++trial) {
    const auto delay = buildTime * (trial % 4 + 1) / 6;
    ToolResult run = RunClipdbKilledAfter({"index", table_, index_, "SUBSTR(K,3,8)"}, delay);
    if (run.signal != SIGKILL) continue;
    for (const std::string& name : OtherFiles())
      if (name != "big.ntx.01.tmp") left.push_back(name);
  }
  ASSERT_FALSE(left.empty()) << "no kill left a work file";
  ToolResult build = Index("K+DTOS(D)");
  EXPECT_EQ(build.exitCode, 0) << build.err;
  std::string lines;
  for (const std::string& name : left) lines += RemovedLine(dir_.File(name));
  EXPECT_EQ(build.err, lines);
  EXPECT_EQ(OtherFiles(), std::vector<std::string>{"big.ntx.01.tmp"});
  EXPECT_EQ(RunClipdb({"check", index_, "--table", table_}).exitCode, 0);
}

// A work file that a program holds open (with the sharing lock, as a running build holds it
// while it writes) or that a running build claims between its opens (the claim's read lock
// alone) is named and left alone; the build takes the next free work name.
TEST_F(IndexReplaceTest, WorkFilesHeldOrClaimedAreNamedAndKept) {
  MakeTable(kSomeRecords);
  for (bool claimOnly : {false, true}) {
    SCOPED_TRACE(claimOnly ? "claimed" : "held open");
    const std::string work = index_ + ".0.tmp";
    WriteFileBytes(work, "being written");
    ForkedHolder holder([&] {
      if (claimOnly) {
        const int fd = open(work.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock region {};
        region.l_type = F_RDLCK;
        region.l_whence = SEEK_SET;
        region.l_start = 2000000000;
        region.l_len = 1;
        return fd >= 0 && fcntl(fd, F_OFD_SETLK, &region) == 0;
      }
      SysHandle held = kNoSysHandle;
      return EngineStartup(255, 2) == 0 && IoOpen(&held, work.c_str(), 0, nullptr) == 0;
    });
    ASSERT_TRUE(holder.Held());

    ToolResult build = Index("K");
    EXPECT_EQ(build.exitCode, 0) << build.err;
    EXPECT_EQ(build.err, "clipdb: " + work + ": warning: in the way of the build's work file and "
                         "held open by a program, perhaps a build that still runs; it is left "
                         "alone\n");
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{"big.ntx.0.tmp"});
    EXPECT_EQ(ReadFileBytes(work), "being written");
    EXPECT_EQ(RunClipdb({"check", index_, "--table", table_}).exitCode, 0);

    ASSERT_TRUE(holder.Release());
    // Once nothing holds it, the next build removes it.
    build = Index("K");
    EXPECT_EQ(build.exitCode, 0) << build.err;
    EXPECT_EQ(build.err, RemovedLine(work));
    EXPECT_EQ(OtherFiles(), std::vector<std::string>{});
  }
}

}  // namespace
