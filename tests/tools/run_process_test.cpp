// clipdb run: the statements that act as other programs do (byte-range locks and sharing
// locks on descriptors of their own, spawned runs), the file system, and the timeouts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "run_support.h"

namespace {

// Checks that the runner's locks, spawned runs and timeouts behave as those of separate programs.
// The test process takes locks itself through LockRange, or lets the runner take them and tries
// the same bytes. Files such as "ready" and "go" serve as signals between the two, and a spawned
// run leaves its output in files named after its label. In the output, 5 is a refused lock or a
// file not held, and 2 a path that is not there.
constexpr const char* kSmallDeclaration =
    R"json({"file": "t", "fields": [{"label": "X", "type": "double"}]})json";

// A write lock of this (test) process on [offset, offset + length) of the file.
int LockRange(const std::string& path, off_t offset, off_t length) {
  // The lock lives as long as this descriptor, which the caller must close to release it. The
  // range may lie beyond the end of the file.
  int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return -1;
  // Zeroing the structure also sets l_pid to 0, which the F_OFD_SETLK command demands.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  // An OFD lock belongs to the open file and not to the process, so closing another descriptor of
  // the same file does not drop it. The call does not wait: a range held elsewhere fails at once
  // and gives -1.
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(RunProcessTest, LocksOfAnotherProcessRefuseTheRunnersLocks) {
  TestDir dir;
  WriteFileBytes(dir.File("data"), "0123456789");
  WriteFileBytes(dir.File("held"), "x");
  // Covers bytes 100 to 109, so the runner is refused at 105 and gets its lock at 110, the first
  // byte past the range.
  int locked = LockRange(dir.File("data"), 100, 10);
  ASSERT_GE(locked, 0);
  int held = ::open(dir.File("held").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // This lock covers the whole file and is of another kind than byte ranges. That is why the
  // runner can hold "data" exclusively although some of its bytes are locked here.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ToolResult run = RunScript(dir, kSmallDeclaration,
                             "RAWLOCK data 105 1\nRAWLOCK data 110 1\nRAWUNLOCK data 110 1\n"
                             "RAWLOCK none 0 1\nHOLDOPEN held shared\nHOLDOPEN data exclusive\n"
                             "CLOSEHELD data\nCLOSEHELD data\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "RAWLOCK data 105 1 -> 5\nRAWLOCK data 110 1 -> 0\nRAWUNLOCK data 110 1 -> 0\n"
            "RAWLOCK none 0 1 -> 2\nHOLDOPEN held shared -> 5\nHOLDOPEN data exclusive -> 0\n"
            "CLOSEHELD data -> 0\nCLOSEHELD data -> 5\n");
  ::close(held);
  ::close(locked);
}

TEST(RunProcessTest, TheRunnersLockHoldsAgainstThisProcessUntilItEnds) {
  TestDir dir;
  WriteFileBytes(dir.File("data"), "0123456789");
  // Written by the thread and read here only after join, so it needs no lock.
  ToolResult run;
  std::thread runner([&] {
    run = RunScript(dir, kSmallDeclaration,
                    "RAWLOCK data 1000000001 1 => 0\nTOUCH ready\nWAITFOR go 20\n");
  });
  // Bounds the wait for "ready", which the script creates only once its lock is in place. Without
  // the limit, a runner that failed early would hang the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(dir.File("ready")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The checks up to the join are EXPECT and not ASSERT: returning early would destroy a thread
  // that is still joinable, which ends the whole program.
  EXPECT_LT(LockRange(dir.File("data"), 1000000001, 1), 0) << "the runner holds the byte";
  int other = LockRange(dir.File("data"), 1000000002, 1);
  EXPECT_GE(other, 0) << "only the byte it locked";
  if (other >= 0) ::close(other);
  // Lets the script's WAITFOR finish. Done after the join, it would leave the runner waiting until
  // its 20 seconds are up.
  WriteFileBytes(dir.File("go"), "");
  runner.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "RAWLOCK data 1000000001 1 -> 0\n");
  int after = LockRange(dir.File("data"), 1000000001, 1);
  EXPECT_GE(after, 0) << "the lock ends with the run";
  if (after >= 0) ::close(after);
}

TEST(RunProcessTest, SpawnedRunsSeeTheLocksOfTheSpawningRun) {
  TestDir dir;
  WriteFileBytes(dir.File("data"), "");
  // B runs while its parent holds the byte and a shared hold on the file, so the byte and the
  // exclusive hold are refused and a second shared one is granted.
  WriteFileBytes(dir.File("b.txt"), "RAWLOCK data 1000000001 1 => 5\nHOLDOPEN data exclusive => 5\n"
                                    "HOLDOPEN data shared\n");
  // C asks for the same after the parent has let go, and gets both.
  WriteFileBytes(dir.File("c.txt"), "RAWLOCK data 1000000001 1\nHOLDOPEN data exclusive\n");
  // D fails its check and exits with 1. The parent only reports that in its WAIT line and itself
  // still exits with 0.
  WriteFileBytes(dir.File("d.txt"), "NEXT => 0\nECHO not reached\n");
  // D is awaited before C although it was started later: WAIT goes by label, not by the order of
  // the spawns.
  ToolResult run = RunScript(dir, kSmallDeclaration,
                             "RAWLOCK data 1000000001 1\nHOLDOPEN data shared\n"
                             "SPAWN B decl.json b.txt\nWAIT B\n"
                             "RAWUNLOCK data 1000000001 1\nCLOSEHELD data\n"
                             "SPAWN C decl.json c.txt\nSPAWN D decl.json d.txt\nWAIT D\nWAIT C\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "RAWLOCK data 1000000001 1 -> 0\nHOLDOPEN data shared -> 0\nWAIT B -> exit 0\n"
            "RAWUNLOCK data 1000000001 1 -> 0\nCLOSEHELD data -> 0\nWAIT D -> exit 1\n"
            "WAIT C -> exit 0\n");
  EXPECT_EQ(ReadFileBytes(dir.File("B.out")),
            "RAWLOCK data 1000000001 1 -> 5\nHOLDOPEN data exclusive -> 5\n"
            "HOLDOPEN data shared -> 0\n");
  EXPECT_EQ(ReadFileBytes(dir.File("C.out")),
            "RAWLOCK data 1000000001 1 -> 0\nHOLDOPEN data exclusive -> 0\n");
  EXPECT_EQ(ReadFileBytes(dir.File("D.out")), "NEXT -> 37\nMISMATCH line 1: expected 0, got 37\n");
  EXPECT_EQ(ReadFileBytes(dir.File("D.err")), "");
}

TEST(RunProcessTest, FilesCdAndTouch) {
  TestDir dir;
  std::filesystem::create_directory(dir.File("sub"));
  WriteFileBytes(dir.File("sub/b.dbf"), "12345");
  // A CD or TOUCH that succeeds prints nothing; one that fails shows its code. FILES lists by name
  // with sizes, and without a pattern it shows everything in the current directory, here "sub".
  ToolResult run = RunScript(dir, kSmallDeclaration,
                             "CD sub\nTOUCH a.dbf\nTOUCH \"c d.ntx\"\nFILES\nFILES *.dbf\n"
                             "CD missing\nCD missing => 2\nTOUCH nodir/x\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "FILE a.dbf 0\nFILE b.dbf 5\nFILE c d.ntx 0\nFILE a.dbf 0\nFILE b.dbf 5\n"
            "CD missing -> 2\nCD missing -> 2\nTOUCH nodir/x -> 2\n");
}

TEST(RunProcessTest, TimeoutsEndTheRunWithExitThree) {
  TestDir dir;
  // Sleeps far longer than the limits below, so a run that waited for it to finish would fail the
  // checks on elapsed time.
  WriteFileBytes(dir.File("long.txt"), "SLEEP 30000\nTOUCH late\n");
  const auto start = std::chrono::steady_clock::now();
  ToolResult run = RunScript(dir, kSmallDeclaration,
                             "ECHO before\nSPAWN L decl.json long.txt\nWAIT L\n", {"--timeout", "1"});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "before\n");
  EXPECT_EQ(run.err, "clipdb: run: timed out after 1 seconds\n");
  EXPECT_LT(seconds, 10) << "the run ends at its timeout, its spawned runs with it";

  const auto waitStart = std::chrono::steady_clock::now();
  // Here the limit belongs to WAITFOR and not to the run, so the message names the script line.
  // The exit code is 3 in both cases.
  run = RunScript(dir, kSmallDeclaration,
                  "ECHO before\nSPAWN M decl.json long.txt\nWAITFOR never 1\nECHO after\n");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "before\n");
  EXPECT_EQ(run.err, "clipdb: script.txt:3: WAITFOR never: not there after 1 seconds\n");
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                             waitStart)
                .count(),
            10)
      << "the spawned run ends with the run";

  // Zero lies outside the accepted range and is refused as a wrong option with exit 2, not taken
  // as "no limit".
  run = RunScript(dir, kSmallDeclaration, "ECHO x\n", {"--timeout", "0"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "clipdb: run: --timeout takes seconds (1 to 86400)\n");
}

}  // namespace
