/*
 * Pins down the memo file format and the behaviour of the Dbt calls by comparing return codes,
 * handle state and raw file bytes. A file is a 512-byte header, whose first four bytes hold the
 * next free block, followed by texts that start on 512-byte blocks and end with two 0x1A bytes.
 * Most tests create a file, write through a handle, and read back through the same handle or a
 * fresh open. Parameter tables cover sizes, modes and limits. Substitute I/O backends make single
 * calls fail to show that a failed operation leaves file, handle and locks usable.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <random>

#include "memo/dbt.h"
#include "memo_test_util.h"
#include "table/io.h"

namespace {

using memo_test::GetLe32At;
using memo_test::Header;
using memo_test::MemoTest;
using memo_test::ReadBytes;
using memo_test::Text;
using memo_test::WriteBytes;

class DbtFile : public MemoTest {};

// The lone 0x1A lies at the start of block 1, yet the next free block is 1 as well: the byte marks
// the end of an empty file and does not occupy a block.
TEST_F(DbtFile, NewFileIsHeaderAndOneTerminator) {
  ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
  std::string expected = Header(1) + "\x1A";
  EXPECT_EQ(ReadBytes(Path("m.dbt")), expected);
  EXPECT_EQ(expected.size(), 513u);
}

// The old file is longer than a new one, so equality also proves that its tail was cut off.
TEST_F(DbtFile, CreateReplacesAnExistingFile) {
  WriteBytes(Path("m.dbt"), std::string(5000, 'x'));
  ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
  EXPECT_EQ(ReadBytes(Path("m.dbt")), Header(1) + "\x1A");
}

TEST_F(DbtFile, CreateNewRefusesAnExistingName) {
  WriteBytes(Path("m.dbt"), "keep");
  bool existed = false;
  EXPECT_EQ(DbtCreateNew(Path("m.dbt").c_str(), &existed), kErrCouldNotOpen);
  EXPECT_TRUE(existed);
  EXPECT_EQ(ReadBytes(Path("m.dbt")), "keep");
  // existed is still true from the refused call, so the check after this one shows that success
  // sets it to false.
  ASSERT_EQ(DbtCreateNew(Path("n.dbt").c_str(), &existed), 0);
  EXPECT_FALSE(existed);
  EXPECT_EQ(ReadBytes(Path("n.dbt")), Header(1) + "\x1A");
}

// A new file's next free block is 1, so the first text lands on the terminator at byte 512. With
// 100 bytes of text and two terminators the file ends at byte 614, without padding to a full
// block.
TEST_F(DbtFile, FirstMemoOverwritesTheTerminatorAtBlockOne) {
  int32_t h = CreateOpen("m.dbt");
  std::string text = Text(1, 100);
  int32_t block = 0;
  ASSERT_EQ(DbtWrite(h, &block, text.c_str(), 0), 0);
  EXPECT_EQ(block, 1);
  ASSERT_EQ(DbtClose(h), 0);
  std::string bytes = ReadBytes(Path("m.dbt"));
  EXPECT_EQ(bytes, Header(2) + text + "\x1A\x1A");
  EXPECT_EQ(bytes.size(), 512u + 102u);
}

// How far the next free block advances: floor((L + 2) / 512) + 1.
struct AdvanceCase {
  size_t length;
  int32_t advance;
};
class DbtAdvance : public MemoTest, public ::testing::WithParamInterface<AdvanceCase> {};

TEST_P(DbtAdvance, NextFreeBlockMovesBy) {
  const AdvanceCase c = GetParam();
  int32_t h = CreateOpen("m.dbt");
  // A first memo, so that the case does not start at block 1 only.
  int32_t first = 0;
  ASSERT_EQ(DbtWrite(h, &first, "x", 0), 0);
  int32_t block = 0;
  std::string text = Text(7, c.length);
  ASSERT_EQ(DbtWrite(h, &block, text, 0), 0);
  // The text "x" with its terminators makes 3 bytes and takes one block, so the measured memo
  // starts at block 2 and byte 1024.
  EXPECT_EQ(block, 2);
  ASSERT_EQ(DbtClose(h), 0);
  std::string bytes = ReadBytes(Path("m.dbt"));
  EXPECT_EQ(static_cast<int32_t>(GetLe32At(bytes, 0)), 2 + c.advance);
  // The file stops right after the second terminator, even when the next free block lies further
  // on.
  EXPECT_EQ(bytes.size(), 2 * 512 + c.length + 2);
  EXPECT_EQ(bytes.substr(1024), text + "\x1A\x1A");
}

// The pairs stand on both sides of a step. 509 + 2 = 511 advances by 1 and 510 + 2 = 512 already
// by 2, although it would just fit one block. 1021 and 1022 do the same one block later, and 65535
// + 2 = 65537 gives 128 + 1 = 129.
INSTANTIATE_TEST_SUITE_P(Lengths, DbtAdvance,
                         ::testing::Values(AdvanceCase{1, 1}, AdvanceCase{509, 1},
                                           AdvanceCase{510, 2}, AdvanceCase{511, 2},
                                           AdvanceCase{1021, 2}, AdvanceCase{1022, 3},
                                           AdvanceCase{40000, 79}, AdvanceCase{65535, 129}));

// The stored length is nowhere in the file; a read derives it from the position of the terminator.
// The sizes surround one and two blocks and end at 65535, the longest text that can be read back.
TEST_F(DbtFile, TextsReadBackWithTheirLengths) {
  int32_t h = CreateOpen("m.dbt");
  std::vector<std::pair<int32_t, std::string>> stored;
  for (size_t length : {1u, 2u, 510u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 4000u, 65535u}) {
    std::string text = Text(static_cast<uint32_t>(length), length);
    int32_t block = 0;
    ASSERT_EQ(DbtWrite(h, &block, text, 0), 0);
    stored.emplace_back(block, text);
  }
  for (const auto& [block, text] : stored) {
    std::string got;
    ASSERT_EQ(DbtRead(h, block, &got), 0) << block;
    EXPECT_EQ(got, text);
  }
  ASSERT_EQ(DbtClose(h), 0);
  // And through a fresh open.
  ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect | kDbtModeReadOnly), 0);
  for (const auto& [block, text] : stored) {
    std::string got;
    ASSERT_EQ(DbtRead(h, block, &got), 0);
    EXPECT_EQ(got, text);
  }
  ASSERT_EQ(DbtClose(h), 0);
}

TEST_F(DbtFile, TextsAreBytesNotCStrings) {
  int32_t h = CreateOpen("m.dbt");
  // The explicit length keeps the zero byte inside the string. Zero, 0xFF and line ends are
  // ordinary text; a read ends at 0x1A and at no other byte.
  std::string text("a\0b\xFF\r\n", 6);
  int32_t block = 0;
  ASSERT_EQ(DbtWrite(h, &block, text, 0), 0);
  std::string got;
  ASSERT_EQ(DbtRead(h, block, &got), 0);
  EXPECT_EQ(got, text);
  ASSERT_EQ(DbtClose(h), 0);
}

// One terminator is enough for a read. The second one is lost whenever a text is one byte short of
// a full block and another memo follows.
TEST_F(DbtFile, ReadStopsAtTheFirstTerminator) {
  // A 511-byte memo fills its block; the next memo overwrites its second terminator byte.
  WriteBytes(Path("m.dbt"), Header(4) + Text(1, 511) + "\x1A" + "next" + "\x1A\x1A");
  int32_t h = -1;
  ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect), 0);
  std::string got;
  ASSERT_EQ(DbtRead(h, 1, &got), 0);
  EXPECT_EQ(got, Text(1, 511));
  ASSERT_EQ(DbtRead(h, 2, &got), 0);
  EXPECT_EQ(got, "next");
  ASSERT_EQ(DbtClose(h), 0);
}

TEST_F(DbtFile, TerminatorAtTheLastByteOf128BlocksIsRead) {
  // 65535 bytes of text and one terminator fill exactly 128 blocks, so the search has to include
  // the very last byte of that range.
  WriteBytes(Path("m.dbt"), Header(130) + std::string(65535, 'q') + "\x1A");
  int32_t h = -1;
  ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect), 0);
  std::string got;
  ASSERT_EQ(DbtRead(h, 1, &got), 0);
  EXPECT_EQ(got.size(), 65535u);
  ASSERT_EQ(DbtClose(h), 0);
}

// The limit is checked on reading, not on writing. With 65536 bytes of text the first terminator
// lies just outside the range that is searched, so the read answers kErrFieldLength and clears the
// caller's string.
TEST_F(DbtFile, ALongerTextIsStoredButNotReadBack) {
  int32_t h = CreateOpen("m.dbt");
  int32_t block = 0;
  ASSERT_EQ(DbtWrite(h, &block, std::string(65536, 'z'), 0), 0);
  std::string got = "left over";
  EXPECT_EQ(DbtRead(h, block, &got), kErrFieldLength);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(Engine().engineError, kErrFieldLength);
  ASSERT_EQ(DbtClose(h), 0);
}

// ---- open modes -------------------------------------------------------------------------------

struct ModeCase {
  // Bits added to kDbtDialect for the open.
  uint32_t mode;
  uint32_t flags;  // expected DbtMemo flags
  int16_t flush;
};
class DbtOpenMode : public MemoTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(DbtOpenMode, FlagsFollowTheMode) {
  const ModeCase c = GetParam();
  ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
  int32_t h = -1;
  ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect | c.mode), 0);
  DbtMemo* m = DbtMemoOf(h);
  ASSERT_NE(m, nullptr);
  // Compared as a whole, so an unexpected extra flag fails as well.
  EXPECT_EQ(m->flags, c.flags | kDbtFlagOpen);
  EXPECT_EQ(m->flushEachWrite, c.flush);
  EXPECT_EQ(m->nextFreeBlock, 1);
  EXPECT_EQ(m->blockCount, 1);
  EXPECT_EQ(m->fileName, Path("m.dbt"));
  ASSERT_EQ(DbtClose(h), 0);
}

// Shared update implies sharing and flushing and adds a lock around each write. Together with
// read-only the lock flag is dropped, since such a handle cannot write, but the flush setting
// stays.
INSTANTIATE_TEST_SUITE_P(
    Modes, DbtOpenMode,
    ::testing::Values(
        ModeCase{0, 0, 0}, ModeCase{kDbtModeReadOnly, kDbtFlagReadOnly, 0},
        ModeCase{kDbtModeFlush, 0, 1}, ModeCase{kDbtModeShared, kDbtFlagShared, 0},
        ModeCase{kDbtModeSharedUpdate, kDbtFlagShared | kDbtFlagLockEachWrite, 1},
        ModeCase{kDbtModeSharedUpdate | kDbtModeReadOnly, kDbtFlagShared | kDbtFlagReadOnly, 1},
        ModeCase{kDbtModeShared | kDbtModeReadOnly, kDbtFlagShared | kDbtFlagReadOnly, 0}));

// An exclusive open shuts out even a handle that asks for sharing, and the refused open gives back
// its slot. Two shared opens can coexist.
TEST_F(DbtFile, ExclusiveOpenExcludesEveryOtherOpen) {
  ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
  int32_t a = -1, b = -1;
  ASSERT_EQ(DbtOpen(&a, Path("m.dbt").c_str(), kDbtDialect), 0);
  EXPECT_EQ(DbtOpen(&b, Path("m.dbt").c_str(), kDbtDialect | kDbtModeShared), kErrAccessDenied);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(Engine().handlesInUse, 1);
  ASSERT_EQ(DbtClose(a), 0);
  ASSERT_EQ(DbtOpen(&a, Path("m.dbt").c_str(), kDbtDialect | kDbtModeShared), 0);
  ASSERT_EQ(DbtOpen(&b, Path("m.dbt").c_str(), kDbtDialect | kDbtModeShared), 0);
  ASSERT_EQ(DbtClose(a), 0);
  ASSERT_EQ(DbtClose(b), 0);
}

// The handle is left open on purpose. Without the close at shutdown, the exclusive open would
// still block the one after the restart.
TEST_F(DbtFile, ShutdownClosesOpenMemoFiles) {
  int32_t h = CreateOpen("m.dbt");
  EXPECT_GE(h, 0);
  EngineShutdown();
  ASSERT_EQ(EngineStartup(255, 15), 0);
  // The exclusive open is gone with the shutdown.
  int32_t again = -1;
  ASSERT_EQ(DbtOpen(&again, Path("m.dbt").c_str(), kDbtDialect), 0);
  ASSERT_EQ(DbtClose(again), 0);
}

// ---- limits -------------------------------------------------------------------------------------

struct LimitCase {
  const char* name;
  std::string fileBytes;  // the memo file, or "" for a new one
  uint32_t mode;
  // Runs with the freshly opened handle and returns the engine code to compare with expected.
  std::function<int32_t(int32_t handle)> operation;
  int32_t expected;
};

std::vector<LimitCase> LimitCases() {
  auto read = [](int32_t block) {
    return [block](int32_t h) {
      std::string text = "stale";
      int32_t r = DbtRead(h, block, &text);
      // 999 is no engine code of these cases. It turns a failed read that left the old text in
      // place into a mismatch.
      return r != 0 && !text.empty() ? 999 : r;  // a failed read leaves no text
    };
  };
  // The target block number is copied for each run, so one case cannot pass a changed number on to
  // another.
  auto write = [](std::string text, int replace = 0, int32_t at = 0) {
    return [text, replace, at](int32_t h) {
      int32_t block = at;
      return DbtWrite(h, &block, text, replace);
    };
  };
  // "first" with two terminators makes 7 bytes, and 505 zeros fill block 1 up to 512. "second"
  // therefore starts at block 2, and the header names 3 as next free.
  const std::string twoMemos = Header(3) + "first\x1A\x1A" + std::string(505, 0) + "second\x1A\x1A";
  // Reads without a terminator split in two: if the file ends first it is damaged, if 65536 bytes
  // pass first the text is too long. Writes trust the header only within limits. A next free block
  // of 0 would put the text over the header, and one far beyond the end would leave a gap, so both
  // are refused, the latter even for a replacement in place.
  return {
      {"block0", twoMemos, 0, read(0), kErrReposition},
      {"negativeBlock", twoMemos, 0, read(-1), kErrReposition},
      {"blockBeyondCount", twoMemos, 0, read(3), kErrReposition},
      {"lastBlockReads", twoMemos, 0, read(2), 0},
      {"noTerminatorBeforeEnd", Header(3) + std::string(700, 'x'), 0, read(1), kErrCorrupted},
      {"noTerminatorInOneBlockFile", Header(2) + std::string(512, 'x'), 0, read(1),
       kErrCorrupted},
      {"noTerminatorIn65536", Header(200) + std::string(70000, 'x') + "\x1A", 0, read(1),
       kErrFieldLength},
      {"emptyText", "", 0, write(""), kErrBadData},
      {"readOnly", "", kDbtModeReadOnly, write("abc"), kErrReadOnly},
      {"sharedWithoutHeaderLock", "", kDbtModeShared, write("abc"), kErrMustLock},
      {"sharedUpdateLocksItself", "", kDbtModeSharedUpdate, write("abc"), 0},
      {"nextFreeBeyondEnd", Header(5) + "a\x1A\x1A", 0, write("abc"), kErrCorrupted},
      {"nextFreeZero", Header(0) + "a\x1A\x1A", 0, write("abc"), kErrCorrupted},
      {"nextFreeNegative", Header(0x80000000u) + "a\x1A\x1A", 0, write("abc"), kErrCorrupted},
      {"nextFreeBeyondEndInPlace", Header(9) + "a\x1A\x1A", 0, write("b", 1, 1), kErrCorrupted},
  };
}

class DbtLimits : public MemoTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DbtLimits, AnswerTheEngineCode) {
  const LimitCase& c = GetParam();
  const std::string path = Path("m.dbt");
  if (c.fileBytes.empty()) {
    ASSERT_EQ(DbtCreate(path.c_str()), 0);
  } else {
    WriteBytes(path, c.fileBytes);
  }
  const std::string before = ReadBytes(path);
  int32_t h = -1;
  ASSERT_EQ(DbtOpen(&h, path.c_str(), kDbtDialect | c.mode), 0);
  int32_t r = c.operation(h);
  EXPECT_EQ(r, c.expected);
  // Engine error codes are negative, so the cases that expect 0 skip these checks; a successful
  // write does change the file.
  if (c.expected < 0) {
    EXPECT_EQ(Engine().engineError, c.expected);
    EXPECT_EQ(ReadBytes(path), before) << "a failed operation changed the file";
  }
  // Matters most for the shared-update case, which takes the header lock itself and has to give it
  // back.
  EXPECT_TRUE(Engine().locks.empty());
  ASSERT_EQ(DbtClose(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DbtLimits, ::testing::ValuesIn(LimitCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct OpenFailure {
  const char* name;
  std::string fileBytes;  // "" means no file
  const char* fileName;   // relative to the test directory; "" for an empty name
  int32_t expected;
};
class DbtOpenFailure : public MemoTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(DbtOpenFailure, LeavesNothingOpen) {
  const OpenFailure& c = GetParam();
  // An empty name is passed on as it is. Joined to the directory it would name the directory
  // instead.
  std::string path = c.fileName[0] ? Path(c.fileName) : std::string();
  if (!c.fileBytes.empty()) WriteBytes(path, c.fileBytes);
  // Starts at a value that is neither 0 nor -1, to show that a failed open overwrites the caller's
  // handle.
  int32_t h = 7;
  EXPECT_EQ(DbtOpen(&h, path.c_str(), kDbtDialect), c.expected);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(Engine().engineError, c.expected);
  EXPECT_EQ(Engine().handlesInUse, 0);
  if (!c.fileBytes.empty()) {
    // The file is not held open: an exclusive open succeeds.
    SysHandle s;
    // The expected error of the failed open is still recorded, so it is cleared before the file is
    // opened directly.
    SetEngineError(0);
    ASSERT_EQ(IoOpen(&s, path.c_str(), 0, nullptr), 0);
    (void)IoClose(s);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbtOpenFailure,
    ::testing::Values(OpenFailure{"shorterThan512", std::string(511, '\0'), "m.dbt",
                                  kErrNotMemoFormat},
                      OpenFailure{"emptyFile", std::string(), "missing.dbt", kErrNotFound},
                      OpenFailure{"missingDirectory", std::string(), "no/such.dbt",
                                  kErrPathNotFound},
                      OpenFailure{"emptyName", std::string(), "", kErrInvalidFilename}),
    [](const auto& info) { return std::string(info.param.name); });

// Kept apart from the table above, where empty bytes mean that the file does not exist.
TEST_F(DbtFile, AZeroLengthFileIsNotAMemoFile) {
  WriteBytes(Path("m.dbt"), "");
  int32_t h = -1;
  EXPECT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect), kErrNotMemoFormat);
}

// Such a file has no byte at 512, so block 1 begins exactly at its end. That still counts as a
// valid next free block.
TEST_F(DbtFile, AHeaderOnlyFileTakesItsFirstMemoAtBlockOne) {
  // Other programs write an empty memo file as the 512-byte header alone.
  WriteBytes(Path("m.dbt"), Header(1));
  int32_t h = -1;
  ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect), 0);
  int32_t block = 0;
  ASSERT_EQ(DbtWrite(h, &block, "abc", 0), 0);
  EXPECT_EQ(block, 1);
  std::string got;
  ASSERT_EQ(DbtRead(h, 1, &got), 0);
  EXPECT_EQ(got, "abc");
  ASSERT_EQ(DbtClose(h), 0);
}

// No memo file is open during the loop, so in-range and out-of-range numbers alike must be refused
// before any memo state is touched.
TEST_F(DbtFile, InvalidHandlesAnswer213) {
  int32_t table = -1;
  std::string text;
  int32_t block = 0;
  for (int32_t h : {-1, 0, 249, 250, 100000}) {
    EXPECT_EQ(DbtRead(h, 1, &text), kErrInvalidHandle);
    EXPECT_EQ(DbtWrite(h, &block, "x", 0), kErrInvalidHandle);
    EXPECT_EQ(DbtLockHeader(h), kErrInvalidHandle);
    EXPECT_EQ(DbtUnlockHeader(h), kErrInvalidHandle);
    EXPECT_EQ(DbtClose(h), kErrInvalidHandle);
  }
  (void)table;
  int32_t h = CreateOpen("m.dbt");
  ASSERT_EQ(DbtClose(h), 0);
  EXPECT_EQ(DbtClose(h), kErrInvalidHandle);  // closed handles are invalid
}

// ---- replacement -------------------------------------------------------------------------------

struct ReplaceCase {
  size_t oldLength;
  size_t newLength;
  // Whether the new text stays in the old blocks or moves to the end of the file.
  bool inPlace;
};
class DbtReplace : public MemoTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(DbtReplace, InPlaceOnlyWhenItFits) {
  const ReplaceCase c = GetParam();
  int32_t h = CreateOpen("m.dbt");
  int32_t old = 0, after = 0;
  ASSERT_EQ(DbtWrite(h, &old, Text(1, c.oldLength), 0), 0);
  // Sits directly behind the old memo, so a replacement that runs over the old blocks would damage
  // it.
  ASSERT_EQ(DbtWrite(h, &after, Text(2, 300), 0), 0);  // the neighbour that must survive
  const int32_t nextFree = DbtMemoOf(h)->nextFreeBlock;

  int32_t block = old;
  const std::string text = Text(3, c.newLength);
  ASSERT_EQ(DbtWrite(h, &block, text, 1), 0);
  // Staying in place leaves both the block number and the next free block alone. Moving takes the
  // next free block and advances it, and the old blocks are not reused.
  if (c.inPlace) {
    EXPECT_EQ(block, old);
    EXPECT_EQ(DbtMemoOf(h)->nextFreeBlock, nextFree);
  } else {
    EXPECT_EQ(block, nextFree);
    EXPECT_GT(DbtMemoOf(h)->nextFreeBlock, nextFree);
  }
  std::string got;
  ASSERT_EQ(DbtRead(h, block, &got), 0);
  EXPECT_EQ(got, text);
  ASSERT_EQ(DbtRead(h, after, &got), 0);
  EXPECT_EQ(got, Text(2, 300));
  ASSERT_EQ(DbtClose(h), 0);
  // The header on disk carries the next free block in either case.
  ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect), 0);
  // For 100 replaced by 511, old takes block 1 and the neighbour block 2, so the text moves to
  // block 3. It needs (511 + 2) / 512 + 1 = 2 blocks and the header must say 5.
  EXPECT_EQ(DbtMemoOf(h)->nextFreeBlock, c.inPlace ? nextFree : block + static_cast<int32_t>(
                                                                            (text.size() + 2) / 512) + 1);
  ASSERT_EQ(DbtClose(h), 0);
}

// The fit compares the new text with its two terminators, rounded up to blocks, with the old text
// rounded up without them. This differs from the advance of an append: 510 + 2 = 512 counts as one
// block here, so it may replace a 1-byte text and ends exactly where the neighbour begins.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DbtReplace,
    ::testing::Values(ReplaceCase{1, 510, true},       // fits one block: always in place
                      ReplaceCase{100, 1, true},       //
                      ReplaceCase{2000, 5, true},      //
                      ReplaceCase{100, 511, false},    // needs 2 blocks, old used 1
                      // The old text is measured without its terminator: 512 bytes count as one
                      // block, although the memo took two.
                      ReplaceCase{512, 1022, false},   //
                      ReplaceCase{513, 1022, true},    // 513 bytes cover 2
                      ReplaceCase{1000, 1022, true},   // 2 blocks for 2 blocks
                      ReplaceCase{1000, 1023, false},  // 3 blocks for 2
                      ReplaceCase{1024, 1534, false},  // 2 blocks measured, 3 needed
                      ReplaceCase{1025, 1534, true},   // 3 blocks for 3
                      ReplaceCase{1025, 1535, false},  // 4 blocks for 3
                      ReplaceCase{40000, 39000, true}, //
                      ReplaceCase{3000, 40000, false}));

TEST_F(DbtFile, ReplacingOverFreeSpaceGoesToTheNextFreeBlock) {
  // A block number at or past the next free block is not a live memo: rewriting there would
  // be overwritten by the next append.
  int32_t h = CreateOpen("m.dbt");
  int32_t a = 0;
  ASSERT_EQ(DbtWrite(h, &a, "one", 0), 0);
  int32_t bogus = 2;  // == next free block
  ASSERT_EQ(DbtWrite(h, &bogus, "two", 1), 0);
  EXPECT_EQ(bogus, 2);
  EXPECT_EQ(DbtMemoOf(h)->nextFreeBlock, 3);
  // Block 1000 is far beyond the end of the file. The write ignores the number, appends at block 3
  // and reports that back.
  int32_t far = 1000;
  ASSERT_EQ(DbtWrite(h, &far, "three", 1), 0);
  EXPECT_EQ(far, 3);
  int32_t b = 0;
  ASSERT_EQ(DbtWrite(h, &b, "four", 0), 0);
  // "four" was appended last. The earlier texts must still be intact, which would fail if one of
  // the replacements had been written without advancing the next free block.
  for (auto [block, text] : {std::pair{a, "one"}, {bogus, "two"}, {far, "three"}, {b, "four"}}) {
    std::string got;
    ASSERT_EQ(DbtRead(h, block, &got), 0);
    EXPECT_EQ(got, text);
  }
  ASSERT_EQ(DbtClose(h), 0);
}

// Random writes and replacements against a model of what every live memo holds.
TEST_F(DbtFile, RandomWritesAgainstAModel) {
  // A fixed seed gives the same sequence of steps in every run, so a failing step can be repeated.
  std::mt19937 rng(7);
  int32_t h = CreateOpen("m.dbt");
  std::vector<std::pair<int32_t, std::string>> live;  // block, text
  // Three of ten draws hit 510, 511 or 1022, where the block count changes. One goes up to 5000
  // bytes, and the other six stay at or below 1200.
  std::uniform_int_distribution<int> lengthKind(0, 9);
  auto randomLength = [&]() -> size_t {
    switch (lengthKind(rng)) {
      case 0: return 510;
      case 1: return 511;
      case 2: return 1022;
      case 3: return std::uniform_int_distribution<size_t>(1, 5000)(rng);
      default: return std::uniform_int_distribution<size_t>(1, 1200)(rng);
    }
  };
  for (int step = 0; step < 600; ++step) {
    std::string text = Text(static_cast<uint32_t>(step), randomLength());
    // Once a memo exists, about half of the steps replace one and the rest append.
    if (!live.empty() && rng() % 2) {
      auto& entry = live[rng() % live.size()];
      int32_t block = entry.first;
      ASSERT_EQ(DbtWrite(h, &block, text, 1), 0);
      // The replacement may have moved, so the model takes the block number the write returned.
      // The old blocks are no longer checked.
      entry = {block, text};
    } else {
      int32_t block = 0;
      ASSERT_EQ(DbtWrite(h, &block, text, 0), 0);
      live.emplace_back(block, text);
    }
    // Reads every live memo, not just the one last written, so a write that spilled into a
    // neighbour is found within 50 steps.
    if (step % 50 == 49) {
      for (const auto& [block, expected] : live) {
        std::string got;
        ASSERT_EQ(DbtRead(h, block, &got), 0);
        ASSERT_EQ(got, expected) << "step " << step << " block " << block;
      }
    }
  }
  const int32_t nextFree = DbtMemoOf(h)->nextFreeBlock;
  ASSERT_EQ(DbtClose(h), 0);
  std::string bytes = ReadBytes(Path("m.dbt"));
  EXPECT_EQ(static_cast<int32_t>(GetLe32At(bytes, 0)), nextFree);
  // The last memo at block b with L bytes ends at b * 512 + L + 2, so size / 512 + 1 leads to the
  // same number as the advance. One 510-byte memo at block 1 makes 1024 bytes: 1024 / 512 + 1 = 3,
  // and the next free block is 1 + 2 = 3.
  EXPECT_EQ(static_cast<int32_t>(bytes.size() / 512) + 1, nextFree);
}

// ---- the 4 GB limit -------------------------------------------------------------------------

TEST_F(DbtFile, AWritePastFourGigabytesFailsWithoutWriting) {
  // A sparse file whose next free block is 8,388,608: block x 512 no longer fits 32 bits.
  const std::string path = Path("big.dbt");
  struct Case {
    uint32_t nextFree;
    size_t length;
  };
  // In the first case the text would start at 4 GB exactly. In the others it starts at 8388607 *
  // 512 = 4294966784, below the limit, but 511 + 2 more bytes reach 4294967297, so the end has to
  // be checked as well as the start.
  for (Case c : {Case{8388608u, 1}, Case{8388607u, 511}, Case{8388607u, 600}}) {
    WriteBytes(path, Header(c.nextFree));
    // truncate lengthens the file with a hole, so it takes hardly any disk space. It ends where
    // the block before the next free one starts, which the write does not report as damage.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.nextFree - 1) * 512), 0);
    int32_t h = -1;
    ASSERT_EQ(DbtOpen(&h, path.c_str(), kDbtDialect), 0);
    int32_t block = 0;
    EXPECT_EQ(DbtWrite(h, &block, Text(1, c.length), 0), kErrWriteFailure) << c.length;
    EXPECT_EQ(block, 0);
    ASSERT_EQ(DbtClose(h), 0);
    // Reads just the four header bytes; loading the file would need almost 4 GB of memory.
    EXPECT_EQ(GetLe32At(memo_test::ReadPrefix(path, 4), 0), c.nextFree);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(c.nextFree - 1) * 512);
  }
  // The last memo that still fits ends at 4 GB - 1.
  WriteBytes(path, Header(8388607u));
  // 509 bytes and two terminators from 4294966784 end at 4294967295, one byte below 4 GB.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(8388606u) * 512), 0);
  int32_t h = -1;
  ASSERT_EQ(DbtOpen(&h, path.c_str(), kDbtDialect), 0);
  int32_t block = 0;
  ASSERT_EQ(DbtWrite(h, &block, Text(1, 509), 0), 0);
  EXPECT_EQ(block, 8388607);
  std::string got;
  ASSERT_EQ(DbtRead(h, block, &got), 0);
  EXPECT_EQ(got, Text(1, 509));
  ASSERT_EQ(DbtClose(h), 0);
  std::filesystem::remove(path);
}

// ---- header lock ------------------------------------------------------------------------------

TEST_F(DbtFile, HeaderLockIsBytesZeroToTwentyThree) {
  ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
  int32_t a = -1, b = -1;
  ASSERT_EQ(DbtOpen(&a, Path("m.dbt").c_str(), kDbtDialect | kDbtModeShared), 0);
  ASSERT_EQ(DbtOpen(&b, Path("m.dbt").c_str(), kDbtDialect | kDbtModeSharedUpdate), 0);
  ASSERT_EQ(DbtLockHeader(a), 0);
  EXPECT_EQ(DbtMemoOf(a)->headerLock, kDbtHeaderLocked);
  // The lock table entry holds offset 0 and length 24.
  EXPECT_TRUE(LockTableHas(DbtMemoOf(a)->file, 0, 24));
  ASSERT_EQ(DbtLockHeader(a), 0);  // already held: nothing more
  EXPECT_EQ(Engine().locks.size(), 1u);

  // The other handle's write cannot take the lock and writes nothing.
  const std::string before = ReadBytes(Path("m.dbt"));
  int32_t block = 0;
  // A refused lock fails the call at once; it does not wait. A caller that wants to wait has to
  // try again.
  EXPECT_EQ(DbtWrite(b, &block, "blocked", 0), kErrLockRefused);
  EXPECT_EQ(DbtMemoOf(b)->headerLock, kDbtHeaderUnlocked);
  EXPECT_EQ(ReadBytes(Path("m.dbt")), before);

  // The lock holder writes; the other sees the memo through its shared reads.
  ASSERT_EQ(DbtWrite(a, &block, "from a", 0), 0);
  std::string got;
  ASSERT_EQ(DbtRead(b, block, &got), 0);
  EXPECT_EQ(got, "from a");
  ASSERT_EQ(DbtUnlockHeader(a), 0);
  EXPECT_EQ(DbtMemoOf(a)->headerLock, kDbtHeaderUnlocked);
  EXPECT_TRUE(Engine().locks.empty());

  // Now the shared-update handle locks around its own write, after the other's memo.
  int32_t second = 0;
  ASSERT_EQ(DbtWrite(b, &second, "from b", 0), 0);
  // This handle was opened before the other one wrote, when the next free block was still 1. It
  // has to take the current number from the header under its lock, or it would overwrite "from a".
  EXPECT_EQ(second, block + 1);
  EXPECT_TRUE(Engine().locks.empty());
  // Without the lock, the plain shared handle may not write.
  EXPECT_EQ(DbtWrite(a, &block, "again", 0), kErrMustLock);

  // Closing releases a held header lock.
  ASSERT_EQ(DbtLockHeader(a), 0);
  ASSERT_EQ(DbtClose(a), 0);
  EXPECT_TRUE(Engine().locks.empty());
  ASSERT_EQ(DbtLockHeader(b), 0);
  ASSERT_EQ(DbtClose(b), 0);
}

// Restarts the engine with tiny limits, so that the lock table can be filled with two entries. The
// error for a full table differs from the one for a refused lock, because trying again would not
// help.
TEST_F(DbtFile, AFullLockTableRefusesTheHeaderLock) {
  EngineShutdown();
  ASSERT_EQ(EngineStartup(6, 15), 0);  // one handle slot, two lock entries
  ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
  int32_t h = -1;
  ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect | kDbtModeSharedUpdate), 0);
  const SysHandle file = DbtMemoOf(h)->file;
  // These two locks use up both entries, and the header lock finds no room.
  ASSERT_EQ(IoLockRegion(file, 0, 100, 1), 0);
  ASSERT_EQ(IoLockRegion(file, 0, 200, 1), 0);
  EXPECT_EQ(DbtLockHeader(h), kErrLockBufferOverflow);
  int32_t block = 0;
  EXPECT_EQ(DbtWrite(h, &block, "x", 0), kErrLockBufferOverflow);
  EXPECT_EQ(DbtMemoOf(h)->headerLock, kDbtHeaderUnlocked);
  ASSERT_EQ(DbtClose(h), 0);
}

// Nobody else can have an exclusive file open, so locking and unlocking succeed without recording
// anything. Callers can use the same sequence in every mode.
TEST_F(DbtFile, HeaderLockDoesNothingOnAnExclusiveFile) {
  int32_t h = CreateOpen("m.dbt");
  ASSERT_EQ(DbtLockHeader(h), 0);
  EXPECT_EQ(DbtMemoOf(h)->headerLock, kDbtHeaderUnlocked);
  EXPECT_TRUE(Engine().locks.empty());
  ASSERT_EQ(DbtUnlockHeader(h), 0);
  ASSERT_EQ(DbtClose(h), 0);
}

// Each 700-byte text takes (700 + 2) / 512 + 1 = 2 blocks, so the memos start at blocks 1, 3, 5, 7
// and 9, most of them past the block count the reader saw at its open.
TEST_F(DbtFile, SharedReadSeesBlocksAppendedThroughAnotherHandle) {
  ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
  int32_t reader = -1, writer = -1;
  ASSERT_EQ(DbtOpen(&reader, Path("m.dbt").c_str(), kDbtDialect | kDbtModeShared), 0);
  ASSERT_EQ(DbtOpen(&writer, Path("m.dbt").c_str(), kDbtDialect | kDbtModeSharedUpdate), 0);
  std::vector<int32_t> blocks;
  for (int i = 0; i < 5; ++i) {
    int32_t block = 0;
    ASSERT_EQ(DbtWrite(writer, &block, Text(i, 700), 0), 0);
    blocks.push_back(block);
  }
  // The count is still the one from the open. The reads that follow succeed, so a shared read has
  // to look at the file's present size before it rejects a block.
  EXPECT_EQ(DbtMemoOf(reader)->blockCount, 1);  // opened before the writes
  for (int i = 0; i < 5; ++i) {
    std::string got;
    ASSERT_EQ(DbtRead(reader, blocks[i], &got), 0);
    EXPECT_EQ(got, Text(i, 700));
  }
  ASSERT_EQ(DbtClose(reader), 0);
  ASSERT_EQ(DbtClose(writer), 0);
}

// ---- injected faults --------------------------------------------------------------------------

// Fails the n-th write (1-based) from the moment it is installed.
class FailingWrites : public IoBackend {
 public:
  explicit FailingWrites(int failAt) : failAt_(failAt) {}
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    // Exactly one write fails; the ones after it reach the file again.
    if (++writes_ == failAt_) {
      errno = EIO;
      return -1;
    }
    return IoBackend::Write(fd, buffer, count);
  }

 private:
  int failAt_;
  int writes_ = 0;
};

// Fails every region lock.
class RefusingLocks : public IoBackend {
 public:
  // Unlocking goes through this call too, so the class serves for failed unlocks as well as
  // refused locks.
  int RegionLock(int, struct flock*) override {
    errno = EAGAIN;
    return -1;
  }
};

// Installs a backend for one scope and restores the previous one, even when an assertion returns
// early. It must be declared after the backend it installs: it is then destroyed first, and the
// engine is not left pointing at a dead object.
class ScopedBackend {
 public:
  explicit ScopedBackend(IoBackend* b) : previous_(IoSetBackend(b)) {}
  ~ScopedBackend() { IoSetBackend(previous_); }

 private:
  IoBackend* previous_;
};

TEST_F(DbtFile, AFailedWriteKeepsTheOldNextFreeBlockAndTheLockState) {
  // Writes of one DbtWrite: text with terminator, then the header. Failing either leaves the
  // caller's block number unchanged and no lock held; the next free block stays as it was.
  for (int failAt = 1; failAt <= 2; ++failAt) {
    ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
    int32_t h = -1;
    ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect | kDbtModeSharedUpdate), 0);
    int32_t block = 0;
    ASSERT_EQ(DbtWrite(h, &block, "first", 0), 0);
    // 77 is not the number of any memo here, so a write that fails but still stores a block number
    // is noticed.
    int32_t again = 77;
    {
      FailingWrites failing(failAt);
      ScopedBackend scope(&failing);
      EXPECT_EQ(DbtWrite(h, &again, "second", 0), kErrWriteFailure) << failAt;
    }
    EXPECT_EQ(again, 77);
    EXPECT_EQ(DbtMemoOf(h)->headerLock, kDbtHeaderUnlocked);
    EXPECT_TRUE(Engine().locks.empty());
    EXPECT_EQ(DbtMemoOf(h)->nextFreeBlock, 2);
    // The header on disk must agree with the handle. When the second write fails, the text is
    // already in the file, but it lies at the next free block and the following append overwrites
    // it.
    EXPECT_EQ(GetLe32At(ReadBytes(Path("m.dbt")), 0), 2u);
    // The next write succeeds and reads back.
    ASSERT_EQ(DbtWrite(h, &again, "third", 0), 0);
    std::string got;
    ASSERT_EQ(DbtRead(h, again, &got), 0);
    EXPECT_EQ(got, "third");
    ASSERT_EQ(DbtRead(h, block, &got), 0);
    EXPECT_EQ(got, "first");
    ASSERT_EQ(DbtClose(h), 0);
  }
}

// Fails every read.
class FailingReads : public IoBackend {
 public:
  ssize_t Read(int, void*, size_t) override {
    errno = EIO;
    return -1;
  }
};

// A disk error must not look like a missing terminator, which would report an intact file as
// damaged. The handle stays usable, and the same read succeeds once the fault is gone.
TEST_F(DbtFile, AFailedReadIsAReadFailureNotDamage) {
  int32_t h = CreateOpen("m.dbt");
  int32_t block = 0;
  ASSERT_EQ(DbtWrite(h, &block, Text(1, 3000), 0), 0);
  std::string got = "old";
  {
    FailingReads failing;
    ScopedBackend scope(&failing);
    // The old content of the string must be gone even though no byte was read.
    EXPECT_EQ(DbtRead(h, block, &got), kErrReadFailure);
  }
  EXPECT_TRUE(got.empty());
  ASSERT_EQ(DbtRead(h, block, &got), 0);
  EXPECT_EQ(got, Text(1, 3000));
  ASSERT_EQ(DbtClose(h), 0);
}

// Covers both ways to the header lock, the explicit call and the one a shared-update write makes.
// Neither may record a lock or change the file.
TEST_F(DbtFile, ARefusedHeaderLockIsReported) {
  ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
  int32_t h = -1;
  ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect | kDbtModeSharedUpdate), 0);
  {
    RefusingLocks refusing;
    ScopedBackend scope(&refusing);
    EXPECT_EQ(DbtLockHeader(h), kErrLockRefused);
    int32_t block = 0;
    EXPECT_EQ(DbtWrite(h, &block, "x", 0), kErrLockRefused);
  }
  EXPECT_EQ(DbtMemoOf(h)->headerLock, kDbtHeaderUnlocked);
  EXPECT_EQ(ReadBytes(Path("m.dbt")), Header(1) + "\x1A");
  ASSERT_EQ(DbtClose(h), 0);
}

// If the unlock fails, the lock may still be held, so the handle keeps saying so and the close is
// refused. The caller can then close again once unlocking works.
TEST_F(DbtFile, AFailedUnlockKeepsTheFileOpen) {
  ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
  int32_t h = -1;
  ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect | kDbtModeShared), 0);
  ASSERT_EQ(DbtLockHeader(h), 0);
  {
    RefusingLocks refusing;
    ScopedBackend scope(&refusing);
    EXPECT_EQ(DbtUnlockHeader(h), kErrLockRefused);
    EXPECT_EQ(DbtMemoOf(h)->headerLock, kDbtHeaderLocked);
    EXPECT_EQ(DbtClose(h), kErrLockRefused);
  }
  ASSERT_NE(DbtMemoOf(h), nullptr);
  ASSERT_EQ(DbtClose(h), 0);
  EXPECT_TRUE(Engine().locks.empty());
}

// A memo file whose close failed at shutdown is still given back: a later exclusive open of it
// succeeds.
TEST_F(DbtFile, ShutdownAfterAFailedCloseGivesTheFileBack) {
  // Shutdown meets the same failed unlock that makes DbtClose keep the file open, but no later
  // call could try again, so it has to let the file go all the same.
  ASSERT_EQ(DbtCreate(Path("m.dbt").c_str()), 0);
  int32_t h = -1;
  ASSERT_EQ(DbtOpen(&h, Path("m.dbt").c_str(), kDbtDialect | kDbtModeShared), 0);
  ASSERT_EQ(DbtLockHeader(h), 0);
  {
    RefusingLocks refusing;
    ScopedBackend scope(&refusing);
    EngineShutdown();
  }
  ASSERT_EQ(EngineStartup(255, 15), 0);
  int32_t again = -1;
  EXPECT_EQ(DbtOpen(&again, Path("m.dbt").c_str(), kDbtDialect), 0);
  EXPECT_EQ(DbtClose(again), 0);
}

// ---- damaged files ----------------------------------------------------------------------------

// Random damage to a memo file: every read and write answers 0 or an engine code.
TEST_F(DbtFile, DamagedFilesGiveEngineErrors) {
  // The fixed seed makes the texts and the damage the same in every run.
  std::mt19937 rng(11);
  int32_t h = CreateOpen("m.dbt");
  for (int i = 0; i < 40; ++i) {
    int32_t block = 0;
    ASSERT_EQ(DbtWrite(h, &block, Text(i, 1 + rng() % 1500), 0), 0);
  }
  ASSERT_EQ(DbtClose(h), 0);
  const std::string sound = ReadBytes(Path("m.dbt"));
  // One more than the last block used, which is the next free block of the undamaged file.
  const int32_t blocks = static_cast<int32_t>(sound.size() / 512) + 1;
  for (int round = 0; round < 60; ++round) {
    // Each round damages a fresh copy, so a failure comes from a single kind of damage.
    std::string bytes = sound;
    switch (round % 4) {
      case 0:  // a random header
        // The first four bytes hold the next free block, which may now be negative, zero or far
        // beyond the end.
        for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>(rng());
        break;
      case 1:  // terminators removed
        for (char& c : bytes) {
          if (c == '\x1A' && rng() % 2) c = 'x';
        }
        break;
      case 2:  // truncated
        // Keeps at least the 512 bytes of the header, because a shorter file is refused at the
        // open and the reads would not be reached.
        bytes.resize(512 + rng() % (bytes.size() - 512));
        break;
      default:  // random bytes anywhere
        for (int k = 0; k < 50; ++k) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    }
    WriteBytes(Path("d.dbt"), bytes);
    // Opening checks no more than the length, so even a random header opens. The damage comes to
    // light in the reads and writes.
    ASSERT_EQ(DbtOpen(&h, Path("d.dbt").c_str(), kDbtDialect), 0);
    // Runs from a negative number and the header block to a little beyond the end of the undamaged
    // file.
    for (int32_t b = -1; b <= blocks + 2; ++b) {
      std::string got;
      int32_t r = DbtRead(h, b, &got);
      EXPECT_TRUE(r == 0 || r == kErrReposition || r == kErrCorrupted || r == kErrFieldLength)
          << r;
      if (r != 0) {
        EXPECT_TRUE(got.empty());
      }
    }
    // Done after the reads, because a successful write changes the file. Block numbers run from -1
    // to blocks + 1, with and without replacement; one that is not a live memo leads to an append,
    // so kErrReposition is not among the accepted answers.
    for (int k = 0; k < 5; ++k) {
      int32_t b = static_cast<int32_t>(rng() % (blocks + 3)) - 1;
      int32_t r = DbtWrite(h, &b, Text(k, 1 + rng() % 2000), static_cast<int>(rng() % 2));
      EXPECT_TRUE(r == 0 || r == kErrCorrupted || r == kErrWriteFailure) << r;
    }
    ASSERT_EQ(DbtClose(h), 0);
  }
}

}  // namespace
