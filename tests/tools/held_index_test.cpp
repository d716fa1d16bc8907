// Files that another handle holds open: the tool still reads them. An index held elsewhere is
// walked through a private copy, taken under the index's read lock, which is removed
// afterwards.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_helpers.h"
#include "index/ntx_file.h"
#include "index/update.h"
#include "table/dbf_table.h"
#include "table/engine_state.h"
#include "test_dir.h"
#include "tool_runner.h"

namespace {

class HeldIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fixtures = FixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    for (const char* file : {"cust.dbf", "cust.dbt", "cust_born.ntx", "cust_name.ntx"}) {
      CopyFile(fixtures + "/" + file, dir_.File(file));
    }
    std::filesystem::create_directory(dir_.File("tmp"));
    alone_ = Run({"keys", dir_.File("cust_born.ntx")});
    ASSERT_EQ(alone_.exitCode, 0) << alone_.err;
  }
  void TearDown() override { EngineShutdown(); }

  // The tool's temporary files go to a directory of the test, so that leftovers show.
  ToolResult Run(const std::vector<std::string>& args) {
    return RunClipdb(args, "", {"TMPDIR=" + dir_.File("tmp")});
  }
  bool TemporaryDirectoryEmpty() const {
    return std::filesystem::is_empty(dir_.File("tmp"));
  }

  TestDir dir_;
  ToolResult alone_;
};

TEST_F(HeldIndexTest, IndexHeldSharedIsWalkedAndCheckedAsUsual) {
  ASSERT_EQ(EngineStartup(255, 2), 0);
  int32_t index = -1;
  int32_t table = -1;
  ASSERT_EQ(NtxOpen(&index, dir_.File("cust_born.ntx").c_str(), 6 | 0x200 | 0x400), 0);
  ASSERT_GE(DbfOpen(&table, dir_.File("cust.dbf").c_str(), 6 | 0x200 | 0x400), 0);

  ToolResult held = Run({"keys", dir_.File("cust_born.ntx")});
  EXPECT_EQ(held.exitCode, 0) << held.err;
  EXPECT_EQ(held.out, alone_.out);
  ToolResult reverse = Run({"keys", dir_.File("cust_born.ntx"), "--reverse"});
  EXPECT_EQ(reverse.exitCode, 0) << reverse.err;
  EXPECT_EQ(Lines(reverse.out).size(), Lines(alone_.out).size());
  ToolResult check = Run({"check", dir_.File("cust_born.ntx"), "--table", dir_.File("cust.dbf")});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  ToolResult info = Run({"info", dir_.File("cust_born.ntx")});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  ToolResult dump = Run({"dump", dir_.File("cust.dbf"), "--memos"});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_TRUE(TemporaryDirectoryEmpty());
}

// Without a temporary directory for the copy, keys still lists every entry through the shared
// file; check, whose clean answer must hold for one state of the index, refuses instead.
TEST_F(HeldIndexTest, IndexHeldSharedWithoutRoomForACopy) {
  ASSERT_EQ(EngineStartup(255, 2), 0);
  int32_t index = -1;
  ASSERT_EQ(NtxOpen(&index, dir_.File("cust_born.ntx").c_str(), 6 | 0x200 | 0x400), 0);
  const std::vector<std::string> noTemporaryDirectory = {"TMPDIR=" + dir_.File("none")};

  ToolResult keys = RunClipdb({"keys", dir_.File("cust_born.ntx")}, "", noTemporaryDirectory);
  EXPECT_EQ(keys.exitCode, 0) << keys.err;
  EXPECT_EQ(keys.out, alone_.out);

  ToolResult check = RunClipdb({"check", dir_.File("cust_born.ntx")}, "", noTemporaryDirectory);
  EXPECT_EQ(check.exitCode, 2) << check.out;
  EXPECT_EQ(check.out, "");
  std::vector<std::string> lines = Lines(check.err);
  ASSERT_EQ(lines.size(), 1u) << check.err;
  EXPECT_EQ(lines[0].rfind("clipdb: " + dir_.File("cust_born.ntx") + ": held open elsewhere, "
                           "and no private copy to check could be made", 0),
            0u)
      << lines[0];
}

// A file held alone by another handle cannot be read at all: a clear message, exit 2.
TEST_F(HeldIndexTest, IndexHeldExclusivelyIsRefused) {
  ASSERT_EQ(EngineStartup(255, 2), 0);
  int32_t index = -1;
  ASSERT_EQ(NtxOpen(&index, dir_.File("cust_born.ntx").c_str(), 6), 0);
  ToolResult held = Run({"keys", dir_.File("cust_born.ntx")});
  EXPECT_EQ(held.exitCode, 2);
  EXPECT_EQ(held.out, "");
  std::vector<std::string> lines = Lines(held.err);
  ASSERT_EQ(lines.size(), 1u) << held.err;
  EXPECT_NE(lines[0].find(dir_.File("cust_born.ntx") + ": access to file denied"),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(TemporaryDirectoryEmpty());
}

// A second process that holds cust_name.ntx open shared. Its work runs after it has written one
// byte to `ready`; it stops when `stop` reaches end of file (non-blocking reads), and reports
// through its exit status.
class Holder {
 public:
  template <typename Work>
  void Start(const std::string& index, Work work) {
    int readyPipe[2];
    int stopPipe[2];
    ASSERT_EQ(::pipe(readyPipe), 0);
    ASSERT_EQ(::pipe(stopPipe), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::close(readyPipe[0]);
      ::close(stopPipe[1]);
      ::fcntl(stopPipe[0], F_SETFL, O_NONBLOCK);
      int status = EngineStartup(255, 2) == 0 ? work(index, readyPipe[1], stopPipe[0]) : 10;
      _exit(status);
    }
    ::close(readyPipe[1]);
    ::close(stopPipe[0]);
    stop_ = stopPipe[1];
    char byte = 0;
    ASSERT_EQ(::read(readyPipe[0], &byte, 1), 1) << "the holder did not start";
    ::close(readyPipe[0]);
  }
  // Tells the holder to stop; answers its exit status.
  int Finish() {
    ::close(stop_);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static bool StopAsked(int stop) {
    char byte = 0;
    return ::read(stop, &byte, 1) == 0;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
};

// The private copy is taken under the index's update lock: while another program keeps that
// lock, the tool reads nothing and says so.
TEST_F(HeldIndexTest, UpdateLockHeldElsewhereIsReportedNotCopiedThrough) {
  Holder holder;
  holder.Start(dir_.File("cust_name.ntx"), [](const std::string& index, int ready, int stop) {
    int32_t handle = -1;
    if (NtxOpen(&handle, index.c_str(), 6 | 0x200 | 0x400) != 0) return 11;
    if (NtxLock(handle) != 0) return 12;
    if (::write(ready, "r", 1) != 1) return 13;
    while (!Holder::StopAsked(stop)) {
      const timespec pause{0, 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
    return NtxUnlock(handle) == 0 ? 0 : 14;
  });
  ToolResult keys = Run({"keys", dir_.File("cust_name.ntx")});
  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_EQ(keys.exitCode, 2);
  EXPECT_EQ(keys.out, "");
  std::vector<std::string> lines = Lines(keys.err);
  ASSERT_EQ(lines.size(), 1u) << keys.err;
  EXPECT_NE(lines[0].find(dir_.File("cust_name.ntx") + ": locked by another program"),
            std::string::npos)
      << lines[0];
  EXPECT_TRUE(TemporaryDirectoryEmpty());
}

// The private copy is taken under the index's read lock, which readers share: a reader of
// another program that holds it for all the time of the tool's run does not keep the tool out.
TEST_F(HeldIndexTest, AReaderElsewhereDoesNotKeepTheCopyOut) {
  Holder holder;
  holder.Start(dir_.File("cust_name.ntx"), [](const std::string& index, int ready, int stop) {
    int32_t handle = -1;
    if (NtxOpen(&handle, index.c_str(), 6 | 0x200 | 0x400) != 0) return 11;
    bool taken = false;
    if (TakeReadLock(*FindIndex(handle), &taken) != 0 || !taken) return 12;
    if (::write(ready, "r", 1) != 1) return 13;
    while (!Holder::StopAsked(stop)) {
      const timespec pause{0, 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
    return ReleaseReadLock(*FindIndex(handle)) == 0 && NtxClose(handle) == 0 ? 0 : 14;
  });
  ToolResult keys = Run({"keys", dir_.File("cust_name.ntx")});
  ToolResult check = Run({"check", dir_.File("cust_name.ntx")});
  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_EQ(keys.exitCode, 0) << keys.err;
  EXPECT_EQ(Lines(keys.out).size(), 300u);
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  EXPECT_TRUE(TemporaryDirectoryEmpty());
}

// While another program keeps inserting entries (each under the update lock, taken
// automatically), every check of the index is clean and sees no fewer entries than the one
// before. While the tool copies, the writer's automatic lock waits for the tool's read lock.
TEST_F(HeldIndexTest, IndexChangingElsewhereIsCopiedInOneState) {
  Holder holder;
  holder.Start(dir_.File("cust_name.ntx"), [](const std::string& index, int ready, int stop) {
    int32_t handle = -1;
    if (NtxOpen(&handle, index.c_str(), 6 | 0x800) != 0) return 11;
    if (::write(ready, "r", 1) != 1) return 13;
    const char* names[] = {"ADAMS, ANN", "MARTIN, GEORGE", "ZZ TOP", "BROWN, CAROL"};
    for (uint32_t n = 0; n < 20000 && !Holder::StopAsked(stop); ++n) {
      int32_t added = NtxAddKey(handle, names[n % 4], 301 + n);
      while (added == -279) added = NtxAddKey(handle, names[n % 4], 301 + n);
      if (added != 0) return 15;
      const timespec pause{0, 200 * 1000};
      ::nanosleep(&pause, nullptr);
    }
    return NtxClose(handle) == 0 ? 0 : 16;
  });
  uint64_t before = 300;
  for (int run = 0; run < 24; ++run) {
    ToolResult check = Run({"check", dir_.File("cust_name.ntx")});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    std::vector<std::string> lines = Lines(check.out);
    ASSERT_EQ(lines.size(), 1u) << check.out;
    ASSERT_EQ(lines[0].rfind("summary: ", 0), 0u) << lines[0];
    uint64_t entries = std::stoull(lines[0].substr(9));
    EXPECT_GE(entries, before) << lines[0];
    before = entries;
  }
  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_TRUE(TemporaryDirectoryEmpty());
}

}  // namespace
