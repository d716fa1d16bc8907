// Opening tables: the checks on open, the accepted sizes, a full undo of a failed open, and
// damaged files.
#include <random>

#include "table_test_util.h"

namespace {

class DbfOpenTest : public EngineTest {
 protected:
  // A table of two fields (C 5, N 4,1), record length 10, with `records` records.
  std::string MakeTable(int records) {
    // The path is the same for each test, so a second call within one test would replace the first
    // table.
    const std::string path = dir_.File("T.DBF");
    CreateTable(path, {FieldOf("NAME", 'C', 5), FieldOf("NUM", 'N', 4, 1)});
    int32_t h = -1;
    EXPECT_EQ(DbfOpen(&h, path.c_str(), 6), 0);
    for (int i = 1; i <= records; ++i) {
      // The image must be exactly 10 bytes: flag, five for NAME, four for NUM. For i = 2 it is "
      // REC2  2.5", a blank flag, "REC2 " and " 2.5"; i % 10 keeps the number to one digit so that
      // the width never grows.
      SetImage(h, " REC" + std::to_string(i % 10) + "  " + std::to_string(i % 10) + ".5");
      int32_t n = 0;
      EXPECT_EQ(DbfWriteRecord(h, &n, kDbfAppend), 0);
    }
    EXPECT_EQ(DbfClose(h), 0);
    return path;
  }

  // Opens exclusively and expects the code; a failed open must leave nothing behind.
  void ExpectOpen(const std::string& path, int32_t expected, uint32_t mode = 6) {
    // Taken before the open, so that a handle slot leaked by a failed open shows up as a higher
    // count afterwards.
    const int16_t inUse = Engine().handlesInUse;
    // Starts at a value that is neither -1 nor a result, so the check for -1 below proves that
    // DbfOpen wrote it.
    int32_t h = 7;
    EXPECT_EQ(DbfOpen(&h, path.c_str(), mode), expected);
    EXPECT_EQ(Engine().engineError, expected);
    if (expected < 0) {
      EXPECT_EQ(h, -1);
      EXPECT_EQ(Engine().handlesInUse, inUse);
      // The file was closed again: an exclusive open of it succeeds.
      if (!std::filesystem::exists(path)) return;
      uint16_t flags = 0;
      SysHandle fd = kNoSysHandle;
      // Opening at the Io level bypasses the table layer. A descriptor still held by the failed
      // DbfOpen would make this exclusive open fail.
      EXPECT_EQ(IoOpen(&fd, path.c_str(), 0, &flags), 0);
      if (fd != kNoSysHandle) IoClose(fd);
    } else {
      EXPECT_GE(h, 0);
      EXPECT_EQ(DbfClose(h), 0);
    }
  }
};

TEST_F(DbfOpenTest, OpensWhatItCreated) {
  const std::string path = MakeTable(3);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6), 0);
  int32_t count = 0;
  EXPECT_EQ(DbfRecordCount(h, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(DbfReadRecord(h, 2), 0);
  EXPECT_EQ(ImageText(h), " REC2  2.5");
  DbfInfoRecord info;
  ASSERT_EQ(DbfInfo(h, &info), 0);
  EXPECT_STREQ(info.fileName, path.c_str());
  EXPECT_EQ(info.dialect, 6);
  EXPECT_EQ(info.hasMemo, 0);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(DbfOpenTest, ModesGiveTheirFlags) {
  const std::string path = MakeTable(1);
  // Each row pairs an open mode with the read-only, shared and direct-write flags it must produce.
  // The other expectations in the loop are derived from the same two values.
  struct Case {
    uint32_t mode;
    uint32_t flags;
  } cases[] = {
      {6, 0},
      {6 | kDbfOpenReadOnly, kTableReadOnly},
      {6 | kDbfOpenDirectCommit, kTableDirectWrite},
      {6 | kDbfOpenDirect, kTableDirectWrite},
      {6 | kDbfOpenShared | kDbfOpenDirectCommit, kTableShared | kTableDirectWrite},
      // A shared table is always written straight through.
      {6 | kDbfOpenShared, kTableShared | kTableDirectWrite},
      {6 | kDbfOpenAutoLock, kTableShared | kTableDirectWrite},
      {6 | kDbfOpenAutoLock | kDbfOpenReadOnly, kTableShared | kTableDirectWrite | kTableReadOnly},
  };
  for (const Case& c : cases) {
    int32_t h = -1;
    ASSERT_EQ(DbfOpen(&h, path.c_str(), c.mode), 0) << c.mode;
    DbfTable* t = DbfTableOf(h);
    EXPECT_EQ(t->flags & (kTableReadOnly | kTableShared | kTableDirectWrite), c.flags) << c.mode;
    // The commit setting follows the mode bits and not the resulting flags: plain kDbfOpenDirect
    // writes directly but leaves it 0, and a read-only auto-lock open still has it set.
    EXPECT_EQ(t->commit, (c.mode & (kDbfOpenDirectCommit | kDbfOpenAutoLock)) ? 1 : 0) << c.mode;
    // A read-only table never writes, so the auto-lock request is dropped there although the table
    // still opens shared.
    const bool autoLock = (c.mode & kDbfOpenAutoLock) && !(c.mode & kDbfOpenReadOnly);
    EXPECT_EQ((t->flags & kTableAutoLock) != 0, autoLock) << c.mode;
    // Another handle may append to a shared table, so its record count starts out marked as stale.
    EXPECT_EQ((t->flags & kTableStaleCount) != 0, (c.flags & kTableShared) != 0) << c.mode;
    int32_t records = -1;
    EXPECT_EQ(DbfBufferRecords(h, &records, kDbfBufferGet), 0);
    // Direct-write tables have no block buffer and report 0 records; otherwise 2048 / 10 rounds
    // down to 204.
    EXPECT_EQ(records, (c.flags & kTableDirectWrite) ? 0 : 204) << c.mode;  // 2048 / 10
    EXPECT_EQ(DbfClose(h), 0);
  }
}

TEST_F(DbfOpenTest, AcceptedFileSizesAndTheSizeWarning) {
  const std::string path = MakeTable(4);  // header 97 + 4 x 10 + the 0x1A = 138 bytes
  const std::vector<uint8_t> good = FileBytes(path);
  ASSERT_EQ(good.size(), 138u);
  // 137 is 97 + 4 x 10 without the marker and 147 is 97 + 5 x 10, one whole record more than the
  // header counts. 136 and 144 end inside a record and give the warning. 512 fits no whole number
  // of records, yet it is accepted while 513 is not.
  struct Case {
    size_t size;
    int32_t expected;
  } cases[] = {{137, 0}, {138, 0}, {147, 0}, {144, kStatusSizeWarning},
               {136, kStatusSizeWarning}, {512, 0}, {513, kStatusSizeWarning}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    // Shortens the good file or pads it with end-of-file markers; the header keeps its count of 4
    // in every case.
    bytes.resize(c.size, 0x1A);
    WriteBytes(path, bytes);
    int32_t h = -1;
    EXPECT_EQ(DbfOpen(&h, path.c_str(), 6), c.expected) << c.size;
    EXPECT_GE(h, 0) << c.size;  // the warning leaves the table open
    EXPECT_EQ(DbfClose(h), 0);
  }
}

TEST_F(DbfOpenTest, MissingFileAndEmptyName) {
  ExpectOpen(dir_.File("NONE.DBF"), kErrNotFound);
  // A missing directory must be told apart from a missing file in a directory that exists.
  ExpectOpen(dir_.File("NODIR/NONE.DBF"), kErrPathNotFound);
  int32_t h = 0;
  EXPECT_EQ(DbfOpen(&h, "", 6), kErrInvalidFilename);
  EXPECT_EQ(h, -1);
}

TEST_F(DbfOpenTest, ExclusiveOpenExcludesASecondOpen) {
  const std::string path = MakeTable(1);
  int32_t a = -1, b = -1;
  ASSERT_EQ(DbfOpen(&a, path.c_str(), 6), 0);
  // The second open asks for sharing, but the first holder did not grant it, so the request is
  // still refused.
  EXPECT_EQ(DbfOpen(&b, path.c_str(), 6 | kDbfOpenShared), kErrAccessDenied);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(DbfClose(a), 0);
}

// No table is open here, so even handle 0, which a successful open may return, has to be refused
// by the select and by the calls that take a handle.
TEST_F(DbfOpenTest, SelectRefusesHandlesThatAreNoTables) {
  EXPECT_EQ(DbfSelect(-1), kErrInvalidHandle);
  EXPECT_EQ(DbfSelect(0), kErrInvalidHandle);
  EXPECT_EQ(DbfSelect(100000), kErrInvalidHandle);
  int32_t n = 0;
  EXPECT_EQ(DbfReadRecord(3, 1), kErrInvalidHandle);
  EXPECT_EQ(DbfRecordCount(3, &n), kErrInvalidHandle);
  EXPECT_EQ(DbfClose(3), kErrInvalidHandle);
}

// One damaged byte range of a good table and the code its open answers.
struct Damage {
  const char* what;
  size_t offset;
  std::vector<uint8_t> bytes;  // written at offset
  int32_t expected;
  // Zero is a real case (an empty file), so SIZE_MAX stands for "keep the length".
  size_t truncateTo = SIZE_MAX;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the description in place
// of the raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* out) { *out << d.what; }

class DbfOpenDamaged : public DbfOpenTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DbfOpenDamaged, AnswersAnEngineError) {
  const Damage& d = GetParam();
  const std::string path = MakeTable(3);
  std::vector<uint8_t> bytes = FileBytes(path);
  // The bytes go in before the cut, and there is no bounds check, so offset plus length must stay
  // within the 128 bytes of the three-record table. The memo case also changes the length at byte
  // 80 from 4 to 5, so the fields no longer add up to 10; the expected code shows that the version
  // answer wins over the record length.
  for (size_t i = 0; i < d.bytes.size(); ++i) bytes[d.offset + i] = d.bytes[i];
  if (d.truncateTo != SIZE_MAX) bytes.resize(d.truncateTo);
  WriteBytes(path, bytes);
  ExpectOpen(path, d.expected);
}

// The table of MakeTable: header length 97 (bytes 8-9), record length 10 (bytes 10-11);
// descriptor 1 at 32 (NAME C 5), descriptor 2 at 64 (NUM N 4,1), terminator at 96.
INSTANTIATE_TEST_SUITE_P(
    Table, DbfOpenDamaged,
    ::testing::Values(
        Damage{"zero bytes", 0, {}, kErrReadFailure, 0},
        Damage{"truncated header", 0, {}, kErrReadFailure, 20},
        Damage{"truncated descriptors", 0, {}, kErrReadFailure, 70},
        Damage{"version 0xF5", 0, {0xF5}, kErrBadVersion},
        Damage{"version 0x30", 0, {0x30}, kErrBadVersion},
        Damage{"memo field in a 0x03 table", 75, {'M', 0, 0, 0, 0, 5}, kErrBadVersion},
        Damage{"unknown type letter", 43, {'X'}, kErrFieldType},
        Damage{"header length 0", 8, {0, 0}, kErrHeaderLength},
        Damage{"header length 64", 8, {64, 0}, kErrHeaderLength},
        Damage{"descriptor count beyond the file", 8, {0xFF, 0xFF}, kErrReadFailure},
        Damage{"record length 0", 10, {0, 0}, kErrRecordLength},
        Damage{"record length one too long", 10, {11, 0}, kErrRecordLength},
        Damage{"record length one too short", 10, {9, 0}, kErrRecordLength},
        Damage{"C length 65535", 48, {0xFF, 0xFF}, kErrRecordLength}));

// The reverse mismatch, an M field under version 0x03, is refused in the damage cases; a version
// that merely allows a memo is accepted.
TEST_F(DbfOpenTest, VersionWithMemoBitButNoMemoFieldOpens) {
  const std::string path = MakeTable(1);
  std::vector<uint8_t> bytes = FileBytes(path);
  bytes[0] = 0x83;
  WriteBytes(path, bytes);
  ExpectOpen(path, 0);
}

TEST_F(DbfOpenTest, LowerCaseNamesAndTypesAreReadInUpperCase) {
  const std::string path = MakeTable(1);
  std::vector<uint8_t> bytes = FileBytes(path);
  // Byte 32 is the first letter of the first name. The type letter sits 11 bytes into each
  // descriptor, at 32 + 11 = 43 and 64 + 11 = 75.
  bytes[32] = 'n';
  bytes[43] = 'c';
  bytes[75] = 'f';  // F is read and treated like N
  WriteBytes(path, bytes);
  int32_t h = -1;
  ASSERT_EQ(DbfOpen(&h, path.c_str(), 6), 0);
  char name[12];
  char type = 0;
  int32_t length = 0, decimals = 0;
  // Field indexes start at 0, unlike record numbers, which start at 1.
  ASSERT_EQ(DbfFieldInfo(h, 0, name, &type, &length, &decimals), 0);
  EXPECT_STREQ(name, "NAME");
  EXPECT_EQ(type, 'C');
  ASSERT_EQ(DbfFieldInfo(h, 1, name, &type, &length, &decimals), 0);
  EXPECT_EQ(type, 'F');
  EXPECT_EQ(length, 4);
  EXPECT_EQ(decimals, 1);
  // Width 4 with one decimal leaves two digits before the point, hence 99.9.
  EXPECT_EQ(DbfTableOf(h)->fields[1].maxValue, 99.9);
  EXPECT_EQ(DbfClose(h), 0);
}

TEST_F(DbfOpenTest, ACountBeyondTheFileReadsAsErrors) {
  const std::string path = MakeTable(3);
  // The first two counts are positive as int32_t but far beyond the file; the last becomes -1.
  for (uint32_t count : {1000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bytes = FileBytes(path);
    StoreLe32(&bytes[4], count);
    WriteBytes(path, bytes);
    for (uint32_t mode : {6u, 6u | kDbfOpenDirect}) {
      int32_t h = -1;
      ASSERT_EQ(DbfOpen(&h, path.c_str(), mode), kStatusSizeWarning) << count;
      // The records that are there stay readable; a count that reads as negative has none.
      EXPECT_EQ(DbfReadRecord(h, 2), count == 0xFFFFFFFFu ? kErrReposition : 0) << count;
      // Record 500 would start at 97 + 499 x 10 = 5087, past the end of the file, although the
      // first two counts include it. The next line uses a number whose byte offset no longer fits
      // 32 bits.
      EXPECT_LT(DbfReadRecord(h, 500), 0) << count;
      EXPECT_LT(DbfReadRecord(h, 0x7FFFFFFF), 0) << count;
      EXPECT_EQ(DbfClose(h), 0);
    }
    bytes = FileBytes(path);
    StoreLe32(&bytes[4], 3);
    WriteBytes(path, bytes);
  }
}

// Random damage to header and descriptors: the open answers 0, a warning or an engine error,
// and whatever opens can be read field by field without reading outside the buffers.
TEST_F(DbfOpenTest, RandomDamageNeverCrashes) {
  const std::string path = MakeTable(5);
  const std::vector<uint8_t> good = FileBytes(path);
  // A fixed seed makes the same damage come back on each run, so a failing round can be repeated.
  std::mt19937 random(4711);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good;
    const int hits = 1 + static_cast<int>(random() % 4);
    // Offsets 0 to 97 cover the header, both descriptors, the terminator and the deletion flag of
    // the first record.
    for (int i = 0; i < hits; ++i) bytes[random() % 98] = static_cast<uint8_t>(random());
    if (random() % 5 == 0) bytes.resize(random() % bytes.size());
    WriteBytes(path, bytes);
    int32_t h = -1;
    const int32_t r = DbfOpen(&h, path.c_str(), random() % 2 ? 6u : 6u | kDbfOpenDirect);
    if (r < 0) {
      EXPECT_EQ(h, -1);
      EXPECT_EQ(Engine().handlesInUse, 0);
      continue;
    }
    int32_t count = 0;
    ASSERT_EQ(DbfRecordCount(h, &count), 0);
    const int32_t fields = DbfTableOf(h)->fieldCount;
    // The limit of 10 reaches past the five real records but keeps a huge damaged count from
    // running on. A zero or negative count skips the loop.
    for (int32_t n = 1; n <= std::min(count, 10); ++n) {
      if (DbfReadRecord(h, n) < 0) continue;
      for (int32_t f = 0; f < fields; ++f) {
        FieldValue v;
        (void)DbfGetFieldValue(h, f, &v);
        // Larger than 65535, the longest field a two-byte length can describe, so the text of any
        // damaged C field has room.
        char text[70000];
        (void)DbfGetFieldText(h, f, text, sizeof text);
      }
    }
    EXPECT_EQ(DbfClose(h), 0);
  }
}

}  // namespace
