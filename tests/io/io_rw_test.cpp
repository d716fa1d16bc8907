// Reading, writing, positions, sizes, deletion and renaming, and the faults the seam injects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io_support.h"
#include "test_dir.h"

namespace {

// Exercises the file primitives on real files in a test directory, with the engine started before
// and shut down after each test. OpenFile writes the starting bytes through a plain stream and
// then opens the file shared. Tests that need faults, short transfers or call counts put a backend
// of their own between the primitives and the system, in most cases once the file is open, so that
// the open is not affected. Outcomes are read from the returned code, Engine().engineError and
// Engine().lastReadCount, and contents are read back by a stream that bypasses the backend.
class IoReadWrite : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no primitive runs on an engine
  // that did not start.
  void SetUp() override { ASSERT_EQ(EngineStartup(255, 15), 0); }
  void TearDown() override { EngineShutdown(); }

  SysHandle OpenFile(const std::string& name, const std::string& bytes) {
    WriteFile(dir.File(name), bytes);
    SysHandle h = kNoSysHandle;
    uint16_t flags = 0;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a handle.
    EXPECT_EQ(IoOpen(&h, dir.File(name).c_str(), kOpenShared, &flags), 0);
    return h;
  }
  // As a member it is destroyed after TearDown, so the engine is shut down before the directory
  // object goes.
  TestDir dir;
};

// One read of a ten-byte file: `delivered` is the smaller of `count` and the bytes left after
// `at`, and 0 when `at` is at or beyond the end.
struct ShortReadCase {
  uint32_t at;
  uint32_t count;
  uint32_t delivered;
};

TEST_F(IoReadWrite, ShortReadFailsAndCountsWhatArrived) {
  SysHandle h = OpenFile("a.bin", "0123456789");
  // At 4 only six of the ten bytes are left, so a request for 10 fails with a count of 6. At 50
  // the seek still succeeds, and it is the read that fails, with a count of 0.
  const ShortReadCase cases[] = {{0, 10, 10}, {4, 10, 6}, {9, 2, 1}, {10, 1, 0}, {50, 3, 0}};
  for (const ShortReadCase& c : cases) {
    SCOPED_TRACE(c.at);
    char buf[16];
    ASSERT_EQ(IoSeek(h, c.at), 0);
    // Cleared so that the check after the read sees the outcome of this case and not a code left
    // by the one before.
    Engine().engineError = 0;
    const int32_t expected = c.delivered == c.count ? 0 : kErrReadFailure;
    EXPECT_EQ(IoRead(h, buf, c.count), expected);
    EXPECT_EQ(Engine().engineError, expected);
    EXPECT_EQ(Engine().lastReadCount, c.delivered);
    // The guard also keeps the pointer arithmetic legal: at 50 the expression would point far
    // outside the literal.
    if (c.delivered) {
      EXPECT_EQ(std::memcmp(buf, "0123456789" + c.at, c.delivered), 0);
    }
  }
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoReadWrite, ReadsThatArriveInPiecesAreJoined) {
  SysHandle h = OpenFile("a.bin", "0123456789");
  FaultBackend pieces;
  pieces.readLimit = 3;
  ScopedBackend scope(&pieces);
  char buf[10];
  ASSERT_EQ(IoSeek(h, 0), 0);
  EXPECT_EQ(IoRead(h, buf, 10), 0);
  EXPECT_EQ(std::memcmp(buf, "0123456789", 10), 0);
  // Ten bytes at three per call take 3 + 3 + 3 + 1, so four reads. A fifth would mean that the
  // primitive goes on asking after the request is complete.
  EXPECT_EQ(pieces.reads, 4);
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoReadWrite, ReadErrorAfterSomeBytesKeepsTheirCount) {
  SysHandle h = OpenFile("a.bin", "0123456789");
  FaultBackend faulty;
  // The first call delivers four bytes and the second fails with EIO, so the primitive has to
  // report the failure and still keep the 4.
  faulty.readLimit = 4;
  faulty.readFailAfter = 1;
  ScopedBackend scope(&faulty);
  char buf[10];
  ASSERT_EQ(IoSeek(h, 0), 0);
  EXPECT_EQ(IoRead(h, buf, 10), kErrReadFailure);
  EXPECT_EQ(Engine().lastReadCount, 4u);
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoReadWrite, PositionedReadsAnswerAsReadsAndLeaveThePosition) {
  SysHandle h = OpenFile("a.bin", "0123456789");
  // Position 2 is the marker: the plain read at the end must return '2', which it does only if the
  // positioned reads in between left the position alone.
  ASSERT_EQ(IoSeek(h, 2), 0);
  const ShortReadCase cases[] = {{0, 10, 10}, {4, 10, 6}, {9, 2, 1}, {10, 1, 0}, {50, 3, 0}};
  FaultBackend counting;
  ScopedBackend scope(&counting);
  for (const ShortReadCase& c : cases) {
    SCOPED_TRACE(c.at);
    char buf[16];
    Engine().engineError = 0;
    const int32_t expected = c.delivered == c.count ? 0 : kErrReadFailure;
    EXPECT_EQ(IoReadAt(h, buf, c.count, c.at), expected);
    EXPECT_EQ(Engine().engineError, expected);
    EXPECT_EQ(Engine().lastReadCount, c.delivered);
    if (c.delivered) {
      EXPECT_EQ(std::memcmp(buf, "0123456789" + c.at, c.delivered), 0);
    }
  }
  // The backend counts a positioned read in both counters, so equality proves that no plain read
  // was used. The check has to come before the IoRead below, which raises `reads` alone.
  EXPECT_EQ(counting.preads, counting.reads);
  char c;
  ASSERT_EQ(IoRead(h, &c, 1), 0);
  EXPECT_EQ(c, '2');
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoReadWrite, PositionedReadsInPiecesAreJoinedAndFailuresKeepTheirCount) {
  SysHandle h = OpenFile("a.bin", "0123456789");
  {
    // Each block has its own backend because the limits compare with counters that start at zero
    // in a new object. The ScopedBackend is declared after it and so is destroyed first, which
    // restores the previous backend while this one still exists.
    FaultBackend pieces;
    pieces.readLimit = 3;
    ScopedBackend scope(&pieces);
    char buf[8];
    EXPECT_EQ(IoReadAt(h, buf, 8, 1), 0);
    EXPECT_EQ(std::memcmp(buf, "12345678", 8), 0);
    // Eight bytes at three per call: 3 + 3 + 2. Each later piece must also move its offset on, to
    // 4 and then 7, or the joined text would be wrong.
    EXPECT_EQ(pieces.preads, 3);
  }
  {
    FaultBackend faulty;
    faulty.readLimit = 4;
    faulty.readFailAfter = 1;
    ScopedBackend scope(&faulty);
    char buf[10];
    EXPECT_EQ(IoReadAt(h, buf, 10, 0), kErrReadFailure);
    EXPECT_EQ(Engine().lastReadCount, 4u);
  }
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoReadWrite, PositionedWritesLandAtTheirOffsetInPieces) {
  SysHandle h = OpenFile("a.bin", "0123456789");
  ASSERT_EQ(IoSeek(h, 1), 0);
  FaultBackend pieces;
  pieces.writeLimit = 2;
  ScopedBackend scope(&pieces);
  // The five bytes go out as 2 + 2 + 1 at offsets 3, 5 and 7, which replaces "34567". The final
  // argument 0 asks for no flush, hence no sync.
  ASSERT_EQ(IoWriteAt(h, "abcde", 5, 3, 0), 0);
  EXPECT_EQ(pieces.pwrites, 3);
  EXPECT_EQ(pieces.syncs, 0);
  ASSERT_EQ(IoWriteAt(h, "Z", 1, 12, 1), 0);  // beyond the end: a hole of zeros before it
  EXPECT_EQ(pieces.syncs, 1);
  // The length is given because the text holds zero bytes, at which a plain literal would end: ten
  // old bytes, two zeros at 10 and 11, and Z at 12 make 13.
  EXPECT_EQ(ReadFile(dir.File("a.bin")), std::string("012abcde89\0\0Z", 13));
  ASSERT_EQ(IoWrite(h, "y", 1, 0), 0);  // the handle's position stayed where it was
  EXPECT_EQ(ReadFile(dir.File("a.bin")), std::string("0y2abcde89\0\0Z", 13));
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoReadWrite, PositionedWritesThroughAReadOnlyHandleAreRefused) {
  WriteFile(dir.File("r.bin"), "0123");
  SysHandle h = kNoSysHandle;
  uint16_t flags = 0;
  ASSERT_EQ(IoOpen(&h, dir.File("r.bin").c_str(), kOpenShared | kOpenReadOnly, &flags), 0);
  FaultBackend counting;
  ScopedBackend scope(&counting);
  EXPECT_EQ(IoWriteAt(h, "x", 1, 0, 0), kErrWriteFailure);
  // `writes` counts plain and positioned writes alike, so zero shows that the refusal came before
  // a write reached the backend.
  EXPECT_EQ(counting.writes, 0);
  EXPECT_EQ(ReadFile(dir.File("r.bin")), "0123");
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoReadWrite, SizeLeavesThePositionAlone) {
  SysHandle h = OpenFile("a.bin", "0123456789");
  ASSERT_EQ(IoSeek(h, 3), 0);
  // `at` starts at 0, so finding 3 in it shows both that IoTell stored a value and that IoSize did
  // not move the position.
  uint32_t size = 0, at = 0;
  ASSERT_EQ(IoSize(h, &size), 0);
  EXPECT_EQ(size, 10u);
  IoTell(h, &at);
  EXPECT_EQ(at, 3u);
  char c;
  ASSERT_EQ(IoRead(h, &c, 1), 0);
  EXPECT_EQ(c, '3');
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoReadWrite, AtEndCompareswithTheLength) {
  SysHandle h = OpenFile("a.bin", "0123");
  // The file has four bytes: position 3 still has one to read, 4 is the end, and 9, beyond it,
  // counts as the end too.
  const std::pair<uint32_t, uint8_t> cases[] = {{0, 0}, {3, 0}, {4, 1}, {9, 1}};
  for (auto [at, expected] : cases) {
    ASSERT_EQ(IoSeek(h, at), 0);
    // 7 is neither of the two answers, so a call that stored nothing would be noticed.
    uint8_t end = 7;
    EXPECT_EQ(IoAtEnd(h, &end), 0);
    EXPECT_EQ(end, expected) << at;
  }
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoReadWrite, WritesAdvanceAndTruncateCuts) {
  SysHandle h = OpenFile("a.bin", "");
  ASSERT_EQ(IoWrite(h, "abcdef", 6, 0), 0);
  uint32_t at = 0;
  IoTell(h, &at);
  EXPECT_EQ(at, 6u);
  ASSERT_EQ(IoSeek(h, 10), 0);
  ASSERT_EQ(IoWrite(h, "Z", 1, 1), 0);  // a hole of zeros before it
  // The file is already 11 bytes long (six letters, four zeros and Z), so this cut must change
  // nothing. The next one, to 2, really shortens it.
  ASSERT_EQ(IoTruncate(h, 11), 0);
  EXPECT_EQ(ReadFile(dir.File("a.bin")), std::string("abcdef\0\0\0\0Z", 11));
  ASSERT_EQ(IoTruncate(h, 2), 0);
  uint32_t size = 0;
  ASSERT_EQ(IoSize(h, &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(IoClose(h), 0);
}

// Faults injected below the primitives reach the callers as engine codes.
struct FaultCase {
  const char* label;
  // Sets the faults on a fresh backend before it is installed. The lambdas in the table capture
  // nothing, which is what lets them convert to plain function pointers.
  void (*arm)(FaultBackend&);
  // Makes the one call under test, on a handle that stands at position 0 of a ten-byte file.
  int32_t (*run)(SysHandle);
  // Must match both the returned code and Engine().engineError.
  int32_t expected;
};

// The code names the step that failed, not the primitive called: a seek failing inside truncate
// gives the seek code, and a failed flush gives the same code from IoFlush and from a committed
// write. In the partial write the first call takes two of six bytes and the second fails, so the
// whole write fails. The last two cases arm nothing: UINT64_MAX - 1 does not fit a signed 64-bit
// file offset, so the request itself has to be refused.
const FaultCase kFaults[] = {
    {"failed write", [](FaultBackend& b) { b.writeFailAfter = 0; },
     [](SysHandle h) { return IoWrite(h, "abc", 3, 0); }, kErrWriteFailure},
    {"write that takes nothing", [](FaultBackend& b) { b.writeReturnsZero = true; },
     [](SysHandle h) { return IoWrite(h, "abc", 3, 0); }, kErrWriteFailure},
    {"write failing after a part", [](FaultBackend& b) { b.writeLimit = 2; b.writeFailAfter = 1; },
     [](SysHandle h) { return IoWrite(h, "abcdef", 6, 0); }, kErrWriteFailure},
    {"failed flush", [](FaultBackend& b) { b.failSync = true; },
     [](SysHandle h) { return IoFlush(h); }, kErrInvalidHandle},
    {"failed flush of a committed write", [](FaultBackend& b) { b.failSync = true; },
     [](SysHandle h) { return IoWrite(h, "abc", 3, 1); }, kErrInvalidHandle},
    {"failed seek", [](FaultBackend& b) { b.failSeek = true; },
     [](SysHandle h) { return IoSeek(h, 5); }, kErrSeekFailure},
    {"failed size", [](FaultBackend& b) { b.failStat = true; },
     [](SysHandle h) { uint32_t n; return IoSize(h, &n); }, kErrReposition},
    {"failed truncate", [](FaultBackend& b) { b.failTruncate = true; },
     [](SysHandle h) { return IoTruncate(h, 1); }, kErrWriteFailure},
    {"seek failing inside truncate", [](FaultBackend& b) { b.failSeek = true; },
     [](SysHandle h) { return IoTruncate(h, 1); }, kErrSeekFailure},
    {"refused lock", [](FaultBackend& b) { b.failLock = true; },
     [](SysHandle h) { return IoLockRegion(h, 0, 1000000001u, 1); }, kErrLockRefused},
    {"short read", [](FaultBackend& b) { b.readFailAfter = 0; },
     [](SysHandle h) { char c[2]; return IoRead(h, c, 2); }, kErrReadFailure},
    {"failed positioned read", [](FaultBackend& b) { b.readFailAfter = 0; },
     [](SysHandle h) { char c[2]; return IoReadAt(h, c, 2, 3); }, kErrReadFailure},
    {"failed positioned write", [](FaultBackend& b) { b.writeFailAfter = 0; },
     [](SysHandle h) { return IoWriteAt(h, "abc", 3, 2, 0); }, kErrWriteFailure},
    {"positioned write that takes nothing", [](FaultBackend& b) { b.writeReturnsZero = true; },
     [](SysHandle h) { return IoWriteAt(h, "abc", 3, 2, 0); }, kErrWriteFailure},
    {"failed flush of a committed positioned write", [](FaultBackend& b) { b.failSync = true; },
     [](SysHandle h) { return IoWriteAt(h, "abc", 3, 2, 1); }, kErrInvalidHandle},
    {"positioned read beyond every file offset", [](FaultBackend&) {},
     [](SysHandle h) { char c[2]; return IoReadAt(h, c, 2, UINT64_MAX - 1); }, kErrReadFailure},
    {"positioned write beyond every file offset", [](FaultBackend&) {},
     [](SysHandle h) { return IoWriteAt(h, "ab", 2, UINT64_MAX - 1, 0); }, kErrWriteFailure},
};

TEST_F(IoReadWrite, InjectedFaultsAnswerTheirEngineCodes) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.label);
    // The file is written anew for each case, since an earlier one may have changed its contents.
    // Opening and seeking happen before the fault is installed, so only the call under test can
    // meet it.
    SysHandle h = OpenFile("f.bin", "0123456789");
    ASSERT_EQ(IoSeek(h, 0), 0);
    FaultBackend faulty;
    c.arm(faulty);
    {
      // The inner scope puts the previous backend back before the close, which therefore runs
      // without the fault.
      ScopedBackend scope(&faulty);
      Engine().engineError = 0;
      EXPECT_EQ(c.run(h), c.expected);
      EXPECT_EQ(Engine().engineError, c.expected);
    }
    EXPECT_TRUE(Engine().locks.empty());  // a refused lock is not recorded
    EXPECT_EQ(IoClose(h), 0);
  }
}

TEST_F(IoReadWrite, CommitFlushesOnlyWhenAsked) {
  SysHandle h = OpenFile("a.bin", "");
  FaultBackend counting;
  ScopedBackend scope(&counting);
  // A new file and its first write cause no sync by themselves; only the final argument decides.
  ASSERT_EQ(IoWrite(h, "a", 1, 0), 0);
  EXPECT_EQ(counting.syncs, 0);
  ASSERT_EQ(IoWrite(h, "b", 1, 1), 0);
  EXPECT_EQ(counting.syncs, 1);
  EXPECT_EQ(IoClose(h), 0);
}

TEST_F(IoReadWrite, CloseOfABadHandleAnswersMinus213) {
  EXPECT_EQ(IoClose(kNoSysHandle), kErrInvalidHandle);
  EXPECT_EQ(IoFlush(kNoSysHandle), kErrInvalidHandle);
}

TEST_F(IoReadWrite, DeleteAnswers204ForMissingAndHeldFiles) {
  EXPECT_EQ(IoDelete(dir.File("none").c_str()), kStatusNotFoundDelete);
  // An empty name gets the same answer as a missing file.
  EXPECT_EQ(IoDelete(""), kStatusNotFoundDelete);
  SysHandle h = OpenFile("a.bin", "x");
  // The handle belongs to this same process and was opened shared, and still blocks the deletion.
  // Once it is closed the same call succeeds.
  EXPECT_EQ(IoDelete(dir.File("a.bin").c_str()), kStatusNotFoundDelete);
  EXPECT_EQ(ReadFile(dir.File("a.bin")), "x");
  EXPECT_EQ(IoClose(h), 0);
  EXPECT_EQ(IoDelete(dir.File("a.bin").c_str()), 0);
  EXPECT_EQ(IoExists(dir.File("a.bin").c_str()), 0);
}

// One move within the test directory, used by both the rename and the replace test. `from` and
// `to` are relative to that directory.
struct RenameCase {
  const char* label;
  const char* from;
  const char* to;
  int32_t expected;
};

TEST_F(IoReadWrite, RenameAnswersItsCodes) {
  // A missing source file has an engine code of its own, while the other refusals are a system
  // code added to 0xC000. A missing directory, on either side, is told apart from a missing file.
  // The cases run in order on the same files.
  const RenameCase cases[] = {
      {"plain rename", "a.bin", "b.bin", 0},
      {"missing source", "none.bin", "c.bin", kErrNotFound},
      {"target exists", "c.dbf", "d.dbf", 0xC000 + kSysAlreadyExists},
      {"target directory missing", "c.dbf", "nodir/c.dbf", 0xC000 + kSysPathNotFound},
      {"source directory missing", "nodir/x", "y", 0xC000 + kSysPathNotFound},
  };
  WriteFile(dir.File("a.bin"), "a");
  WriteFile(dir.File("c.dbf"), "c");
  WriteFile(dir.File("d.dbf"), "d");
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.label);
    Engine().engineError = 0;
    EXPECT_EQ(IoRename(dir.File(c.from).c_str(), dir.File(c.to).c_str()), c.expected);
    EXPECT_EQ(Engine().engineError, c.expected);
  }
  // Only the plain rename took effect; c.dbf and d.dbf must come through the refused cases with
  // their contents unchanged.
  EXPECT_EQ(ReadFile(dir.File("b.bin")), "a");
  EXPECT_EQ(ReadFile(dir.File("c.dbf")), "c");
  EXPECT_EQ(ReadFile(dir.File("d.dbf")), "d");
}

TEST_F(IoReadWrite, RenameOfAFileHeldOpenIsASharingViolation) {
  SysHandle h = OpenFile("a.bin", "x");
  EXPECT_EQ(IoRename(dir.File("a.bin").c_str(), dir.File("b.bin").c_str()),
            kRenameSharingViolation);
  // 49184 is 49152 (0xC000) plus 32, the same base-plus-code form as the refusals in
  // RenameAnswersItsCodes. Stating the number keeps a change of the constant from going unnoticed.
  EXPECT_EQ(kRenameSharingViolation, 49184);
  EXPECT_EQ(ReadFile(dir.File("a.bin")), "x");
  EXPECT_EQ(IoExists(dir.File("b.bin").c_str()), 0);
  EXPECT_EQ(IoClose(h), 0);
  EXPECT_EQ(IoRename(dir.File("a.bin").c_str(), dir.File("b.bin").c_str()), 0);
}

TEST_F(IoReadWrite, ReplaceTakesTheTargetsPlace) {
  // The order matters: the last case uses e.dbf, which the second one creates, so its source
  // exists and only the target directory is missing.
  const RenameCase cases[] = {
      {"over an existing file", "a.bin", "b.bin", 0},
      {"to a free name", "c.dbf", "e.dbf", 0},
      {"missing source", "none.bin", "b.bin", kErrNotFound},
      {"target directory missing", "e.dbf", "nodir/e.dbf", 0xC000 + kSysPathNotFound},
  };
  WriteFile(dir.File("a.bin"), "new");
  WriteFile(dir.File("b.bin"), "old");
  WriteFile(dir.File("c.dbf"), "c");
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.label);
    Engine().engineError = 0;
    EXPECT_EQ(IoReplace(dir.File(c.from).c_str(), dir.File(c.to).c_str()), c.expected);
    EXPECT_EQ(Engine().engineError, c.expected);
  }
  // "new" also shows that the later replace with a missing source did not remove or empty the
  // existing target.
  EXPECT_EQ(ReadFile(dir.File("b.bin")), "new");
  EXPECT_EQ(ReadFile(dir.File("e.dbf")), "c");
  EXPECT_EQ(IoExists(dir.File("a.bin").c_str()), 0);
  EXPECT_EQ(IoExists(dir.File("c.dbf").c_str()), 0);
}

TEST_F(IoReadWrite, ReplaceRefusesATargetOrSourceHeldOpen) {
  WriteFile(dir.File("new.bin"), "new");
  // The first pass holds the target and the second the source. OpenFile rewrites the held file
  // with the text it should already have, so both passes expect the same contents afterwards.
  for (const char* held : {"old.bin", "new.bin"}) {
    SCOPED_TRACE(held);
    // The conversion to std::string makes this compare the characters; two `const char*` would
    // compare addresses.
    SysHandle h = OpenFile(held, std::string(held) == "old.bin" ? "old" : "new");
    EXPECT_EQ(IoReplace(dir.File("new.bin").c_str(), dir.File("old.bin").c_str()),
              kRenameSharingViolation);
    EXPECT_EQ(ReadFile(dir.File("old.bin")), "old");
    EXPECT_EQ(ReadFile(dir.File("new.bin")), "new");
    EXPECT_EQ(IoClose(h), 0);
  }
  EXPECT_EQ(IoReplace(dir.File("new.bin").c_str(), dir.File("old.bin").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.File("old.bin")), "new");
}

// The unnamed work file: it can be written and read back, and leaves no name in the directory.
TEST_F(IoReadWrite, AWorkFileLeavesNoName) {
  // The first pass lets the system create a file without a name; the second refuses that, so the
  // fallback path has to be created and unlinked. Both must look the same to the caller.
  for (const bool unnamedRefused : {false, true}) {
    SCOPED_TRACE(unnamedRefused ? "named, then unlinked" : "unnamed");
    struct NoUnnamedFiles : FaultBackend {
      bool refuse = false;
      int Open(const char* path, int flags, mode_t mode) override {
        // On Linux O_TMPFILE includes the O_DIRECTORY bit, so testing for a non-zero result would
        // also catch ordinary directory opens. The whole mask has to match.
        if (refuse && (flags & O_TMPFILE) == O_TMPFILE) {
          errno = EOPNOTSUPP;
          return -1;
        }
        return FaultBackend::Open(path, flags, mode);
      }
    } backend;
    backend.refuse = unnamedRefused;
    IoBackend* previous = IoSetBackend(&backend);
    SysHandle h = kNoSysHandle;
    // Starts as the opposite of the expected answer, so the check shows that the call stored it.
    // The taken-name case below starts from false for the same reason.
    bool existed = true;
    const std::string fallback = dir.File("WORK0.TMP");
    ASSERT_EQ(IoCreateWorkFile(&h, (dir.path() + "/").c_str(), fallback.c_str(), &existed), 0);
    EXPECT_FALSE(existed);
    EXPECT_EQ(IoWrite(h, "abc", 3, 0), 0);
    EXPECT_EQ(IoSeek(h, 0), 0);
    char back[3] = {};
    EXPECT_EQ(IoRead(h, back, 3), 0);
    EXPECT_EQ(std::string(back, 3), "abc");
    // Checked while the handle is still open, so the file has no name even during use and not
    // merely after the close.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_EQ(IoClose(h), 0);
    IoSetBackend(previous);
  }
  // The fallback name is taken only when free.
  WriteFile(dir.File("WORK0.TMP"), "someone's");
  struct AlwaysNamed : FaultBackend {
    int Open(const char* path, int flags, mode_t mode) override {
      if ((flags & O_TMPFILE) == O_TMPFILE) {
        // EISDIR is another errno with which Linux can refuse O_TMPFILE, so this covers a second
        // way into the fallback.
        errno = EISDIR;
        return -1;
      }
      return FaultBackend::Open(path, flags, mode);
    }
  } named;
  IoBackend* previous = IoSetBackend(&named);
  SysHandle h = kNoSysHandle;
  bool existed = false;
  // With the fallback name taken the call must fail and report it through `existed`, rather than
  // open or empty the file that is there.
  EXPECT_EQ(IoCreateWorkFile(&h, dir.path().c_str(), dir.File("WORK0.TMP").c_str(), &existed),
            kErrCouldNotOpen);
  EXPECT_TRUE(existed);
  IoSetBackend(previous);
  EXPECT_EQ(ReadFile(dir.File("WORK0.TMP")), "someone's");
}

// The permissions of a file this process may not read (or not touch at all), as the system
// answers them: opens for the denied access fail with EACCES.
class DenyingOpens : public IoBackend {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    // The access modes are values and not separate bits (O_RDONLY is 0), so they are masked out
    // and compared. O_RDWR counts as both, and is refused when either access is denied.
    const int access = flags & O_ACCMODE;
    const bool reads = access == O_RDONLY || access == O_RDWR;
    const bool writes = access == O_WRONLY || access == O_RDWR;
    if ((reads && denyRead) || (writes && denyWrite)) {
      errno = EACCES;
      return -1;
    }
    return IoBackend::Open(path, flags, mode);
  }
  bool denyRead = false;
  bool denyWrite = false;
};

// Rename and delete check that no other handle holds the file through a descriptor of their
// own: a file this process may only write is checked through a write-only one, and one it may
// neither read nor write is refused rather than renamed or deleted unchecked.
TEST_F(IoReadWrite, RenameAndDeleteOfFilesThisProcessMayNotRead) {
  WriteFile(dir.File("a.bin"), "a");
  WriteFile(dir.File("b.bin"), "b");
  // Opened before the denying backend goes in, so this handle exists although later opens of the
  // file are refused.
  SysHandle held = OpenFile("held.bin", "h");
  DenyingOpens denying;
  IoBackend* previous = IoSetBackend(&denying);
  // Write-only opens still pass, and that is enough to tell the held file, which is refused, from
  // the free a.bin, which is renamed.
  denying.denyRead = true;
  EXPECT_EQ(IoRename(dir.File("held.bin").c_str(), dir.File("moved.bin").c_str()),
            kRenameSharingViolation);
  EXPECT_EQ(IoDelete(dir.File("held.bin").c_str()), kStatusNotFoundDelete);
  EXPECT_EQ(IoRename(dir.File("a.bin").c_str(), dir.File("a2.bin").c_str()), 0);
  // Now no descriptor can be had, so held and free files get the same answer: access denied for a
  // rename, and for a delete the one status it also gives for missing and held files.
  denying.denyWrite = true;
  EXPECT_EQ(IoRename(dir.File("b.bin").c_str(), dir.File("b2.bin").c_str()), kErrAccessDenied);
  EXPECT_EQ(IoDelete(dir.File("b.bin").c_str()), kStatusNotFoundDelete);
  EXPECT_EQ(IoRename(dir.File("held.bin").c_str(), dir.File("moved.bin").c_str()),
            kErrAccessDenied);
  EXPECT_EQ(IoDelete(dir.File("held.bin").c_str()), kStatusNotFoundDelete);
  IoSetBackend(previous);
  EXPECT_EQ(ReadFile(dir.File("a2.bin")), "a");
  EXPECT_EQ(ReadFile(dir.File("b.bin")), "b");
  EXPECT_EQ(ReadFile(dir.File("held.bin")), "h");
  EXPECT_EQ(IoExists(dir.File("moved.bin").c_str()), 0);
  EXPECT_EQ(IoClose(held), 0);
}

TEST_F(IoReadWrite, PlatformErrorsMapInOnePlace) {
  // Several errno values share a code: EACCES, EPERM and EROFS all mean access denied, and a
  // process limit (EMFILE) is not told apart from a system limit (ENFILE). EIO gets the general
  // code kSysOther.
  const std::pair<int, int32_t> cases[] = {
      {EMFILE, kSysTooManyFiles}, {ENFILE, kSysTooManyFiles}, {EACCES, kSysAccessDenied},
      {EPERM, kSysAccessDenied},  {EROFS, kSysAccessDenied},  {EINVAL, kSysInvalidAccess},
      {EWOULDBLOCK, kSysSharingViolation}, {ENOTDIR, kSysPathNotFound},
      {EEXIST, kSysAlreadyExists}, {EXDEV, kSysNotSameDevice}, {EIO, kSysOther},
      {ENOENT, kSysNotFound},
  };
  for (auto [err, expected] : cases) EXPECT_EQ(PlatformErrorOf(err, nullptr), expected) << err;
  // ENOENT alone cannot say which part of a path is missing, so the path decides: the directory of
  // "x" exists, that of "nodir/x" does not. Without a path the answer is the plain not-found code.
  EXPECT_EQ(PlatformErrorOf(ENOENT, dir.File("x").c_str()), kSysNotFound);
  EXPECT_EQ(PlatformErrorOf(ENOENT, dir.File("nodir/x").c_str()), kSysPathNotFound);
}

TEST_F(IoReadWrite, TooManyOpenFilesAnswersMinus208) {
  // The file really exists, so the failure can only come from the backend's EMFILE.
  WriteFile(dir.File("a.bin"), "x");
  struct Exhausted : FaultBackend {
    int Open(const char*, int, mode_t) override {
      errno = EMFILE;
      return -1;
    }
  } exhausted;
  ScopedBackend scope(&exhausted);
  SysHandle h;
  uint16_t flags = 0;
  EXPECT_EQ(IoOpen(&h, dir.File("a.bin").c_str(), 0, &flags), kErrNoHandles);
}

}  // namespace
