/*
 * Exercises DbtPack on real table and memo files in a per-test directory. Build writes rows
 * through the ordinary table and memo calls and closes both files; a test then reopens them in the
 * mode it needs, packs, and compares handles, raw bytes, directory contents and memo texts with
 * the same rows. Records count from 1, so rows[i] belongs to record i + 1 throughout. The memo
 * helpers work on the table's current record, so DbfReadRecord has to come before them. The
 * failure tests damage a file, block a file name, hold a lock or fail one I/O call, then check
 * what is left.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "memo/dbt.h"
#include "memo/dbt_pack.h"
#include "memo_test_util.h"
#include "table/dbf_locks.h"
#include "table/dbf_records.h"
#include "table/dbf_table.h"
#include "table/fields.h"
#include "table/io.h"

namespace {

using memo_test::GetLe32At;
using memo_test::MemoTest;
using memo_test::ReadBytes;
using memo_test::Text;
using memo_test::WriteBytes;

// ---- names ------------------------------------------------------------------------------------

struct NameCase {
  // The inputs cover both slash styles and a drive letter. Both results keep the directory part as
  // given: backup changes the extension, while temporary3 replaces the whole file name with the
  // number.
  const char* memo;
  const char* backup;
  const char* temporary3;
};

TEST(DbtPackNames, FromTheMemoFileName) {
  // Only the last dot of the last path part starts an extension: "/a.b/cust" gains .BKT because
  // its dot is in the directory, and "x.y.dbt" keeps "x.y". A drive colon ends the directory part
  // too, so "C:CUST.DBT" gives "C:3.DBT".
  for (NameCase c : {NameCase{"C:\\DATA\\CUST.DBT", "C:\\DATA\\CUST.BKT", "C:\\DATA\\3.DBT"},
                     NameCase{"/data/cust.dbt", "/data/cust.BKT", "/data/3.DBT"},
                     NameCase{"cust.dbt", "cust.BKT", "3.DBT"},
                     NameCase{"cust", "cust.BKT", "3.DBT"},
                     NameCase{"/a.b/cust", "/a.b/cust.BKT", "/a.b/3.DBT"},
                     NameCase{"C:CUST.DBT", "C:CUST.BKT", "C:3.DBT"},
                     NameCase{"/d/x.y.dbt", "/d/x.y.BKT", "/d/3.DBT"},
                     NameCase{"d\\e/f.dbt", "d\\e/f.BKT", "d\\e/3.DBT"}}) {
    EXPECT_EQ(DbtBackupName(c.memo), c.backup) << c.memo;
    EXPECT_EQ(DbtTemporaryName(c.memo, 3), c.temporary3) << c.memo;
  }
  EXPECT_EQ(DbtTemporaryName("/d/cust.dbt", 0), "/d/0.DBT");
  EXPECT_EQ(DbtDirectoryPart("C:\\DATA\\CUST.DBT"), "C:\\DATA\\");
}

// ---- a table with memos ---------------------------------------------------------------------

enum MemoState { kNone, kZero, kBlank };

struct Row {
  bool deleted = false;
  std::string notes;   // "" with state kZero or kBlank for no memo
  std::string extra;
  // Consulted only when notes is empty. The EXTRA field gets kZero whatever this says.
  MemoState noMemo = kZero;
  bool rewritten = false;  // the notes memo was first written shorter (orphaned blocks)
};

// Zero-based positions in the definitions list of Build. Position 2 is a plain text field, so the
// two memo fields are not adjacent and a pack has to find them by their type or position.
constexpr int32_t kIdField = 0;
constexpr int32_t kNotesField = 1;
constexpr int32_t kExtraField = 3;

DbfFieldDefinition FieldOf(const char* name, char type, int32_t length) {
  DbfFieldDefinition s{};
  std::snprintf(s.name, sizeof s.name, "%s", name);
  s.type = static_cast<unsigned char>(type);
  s.length = length;
  s.decimals = 0;
  return s;
}

// Lengths sit around the 512-byte block edges and repeat every 12 rows. Rows with i % 5 == 3 have
// no notes, half of them blank and half zero: row 3 is blank, row 8 is zero. Deleted rows, orphans
// and the second memo field follow other periods, so the combinations mix over the 36 rows.
std::vector<Row> SampleRows() {
  std::vector<Row> rows;
  const size_t lengths[] = {1, 100, 509, 510, 511, 512, 513, 1022, 1023, 2600, 7000, 40};
  for (int i = 0; i < 36; ++i) {
    Row r;
    r.deleted = i % 4 == 1;
    const size_t length = lengths[i % 12];
    if (i % 5 != 3) r.notes = Text(100 + i, length);
    r.noMemo = (i % 10 == 3) ? kBlank : kZero;
    // Gives extra lengths from 1 to 900: row 0 gets 1, row 3 gets 1 + 291 = 292. The first
    // argument differs from the one used for notes, so a swap of the two fields shows up.
    if (i % 3 == 0) r.extra = Text(300 + i, 1 + (i * 97) % 900);
    // An empty text cannot be rewritten, so row 23 matches the period but is left out.
    r.rewritten = i % 7 == 2 && !r.notes.empty();
    rows.push_back(r);
  }
  rows.front().deleted = true;  // first and last records deleted
  rows.back().deleted = true;
  return rows;
}

class DbtPackTest : public MemoTest {
 protected:
  std::string TablePath() const { return Path("CUST.DBF"); }
  std::string MemoPath() const { return Path("CUST.DBT"); }
  std::string BackupPath() const { return Path("CUST.BKT"); }

  // A dBASE table header carries the date of its last update. With the date fixed, byte
  // comparisons of the table do not depend on the day of the run.
  void SetUp() override {
    MemoTest::SetUp();
    DbfSetToday(2026, 12, 22);
  }
  void TearDown() override {
    DbfClearToday();
    MemoTest::TearDown();
  }

  // Stores a memo reference in the current record buffer. "No memo" has two forms on disk, ten
  // spaces or the number 0, and both read back as memoBlock 0. Spaces need the raw call, because
  // the value call formats a number.
  void PutBlock(int32_t table, int32_t field, int32_t block, MemoState none) {
    if (block == 0 && none == kBlank) {
      ASSERT_EQ(DbfPutFieldRaw(table, field, "          ", 10), 0);
      return;
    }
    FieldValue v;
    v.memoBlock = block;
    ASSERT_EQ(DbfPutFieldValue(table, field, &v), 0);
  }

  // Appends a text and returns its first block. DbtWrite refuses an empty text with kErrBadData,
  // so an empty one returns 0, the number that stands for no memo.
  int32_t WriteMemo(int32_t memo, const std::string& text) {
    int32_t block = 0;
    if (text.empty()) return 0;
    EXPECT_EQ(DbtWrite(memo, &block, text, 0), 0);
    return block;
  }

  // Writes the table and its memo file, then closes both.
  void Build(const std::vector<Row>& rows) {
    // The memo fields are 10 wide, the width PutBlock fills with spaces and the pack test expects
    // of the formatted block numbers.
    std::vector<DbfFieldDefinition> definitions = {FieldOf("ID", 'N', 6), FieldOf("NOTES", 'M', 10),
                                       FieldOf("NAME", 'C', 8), FieldOf("EXTRA", 'M', 10)};
    ASSERT_EQ(DbfCreate(TablePath().c_str(), 4, definitions.data(), 6), 0);
    ASSERT_EQ(DbtCreate(MemoPath().c_str()), 0);
    int32_t table = -1, memo = -1;
    ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6), 0);
    ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6), 0);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      // Memos of deleted records are written in between, so that live memos are scattered.
      int32_t notes = 0;
      // Leaves three memos no record points to: the short one, its replacement and the filler. The
      // replacement is 600 bytes longer than the notes and cannot fit the old blocks, so it is
      // appended. For row 2, with 509 bytes, the short text takes one block and the 1109-byte
      // replacement three.
      if (row.rewritten) {
        notes = WriteMemo(memo, row.notes.substr(0, row.notes.size() / 2 + 1) + "x");
        int32_t replaced = notes;
        ASSERT_EQ(DbtWrite(memo, &replaced, row.notes + std::string(600, 'r'), 1), 0);
        replaced = WriteMemo(memo, "filler");  // orphan of nothing, just space
        notes = WriteMemo(memo, row.notes);
      } else {
        notes = WriteMemo(memo, row.notes);
      }
      const int32_t extra = WriteMemo(memo, row.extra);
      FieldValue id;
      id.number = static_cast<double>(i + 1);
      ASSERT_EQ(DbfPutFieldValue(table, kIdField, &id), 0);
      ASSERT_GE(DbfPutFieldText(table, 2, "NAME"), 0);
      PutBlock(table, kNotesField, notes, row.noMemo);
      PutBlock(table, kExtraField, extra, kZero);
      int32_t number = 0;
      ASSERT_EQ(DbfWriteRecord(table, &number, kDbfAppend), 0);
      // The tests find the row of a record by its number, so records must be appended as 1, 2, 3
      // and so on without gaps.
      ASSERT_EQ(number, static_cast<int32_t>(i + 1));
      // Deletion comes after the append and only marks the record. Its memo fields keep their
      // block numbers, which the pack test later compares unchanged.
      if (row.deleted) {
        ASSERT_EQ(DbfDeleteRecord(table, number), 0);
      }
    }
    ASSERT_EQ(DbtClose(memo), 0);
    ASSERT_EQ(DbfClose(table), 0);
  }

  // The buffer holds a 10-character memo field and its terminating zero. The text keeps its
  // padding, so a blank and a zero field give different strings.
  std::string FieldText(int32_t table, int32_t field) {
    char text[16] = {};
    EXPECT_GE(DbfGetFieldText(table, field, text, sizeof text), 0);
    return text;
  }

  // The memo fields of every record as text, in record order.
  std::vector<std::string> MemoFields(int32_t table) {
    // Deleted records are included, since their field bytes matter as well. The loop leaves the
    // last record current, so a caller that needs another one must read it again.
    std::vector<std::string> out;
    int32_t count = 0;
    EXPECT_EQ(DbfRecordCount(table, &count), 0);
    for (int32_t n = 1; n <= count; ++n) {
      EXPECT_GE(DbfReadRecord(table, n), 0);
      out.push_back(FieldText(table, kNotesField) + "|" + FieldText(table, kExtraField));
    }
    return out;
  }

  // Takes the block number from the current record of the table and the text from the memo handle.
  // Block 0 returns an empty string without touching the memo file.
  std::string MemoOf(int32_t table, int32_t memo, int32_t field) {
    FieldValue v;
    EXPECT_GE(DbfGetFieldValue(table, field, &v), 0);
    if (v.memoBlock == 0) return "";
    std::string text;
    EXPECT_EQ(DbtRead(memo, v.memoBlock, &text), 0) << "block " << v.memoBlock;
    return text;
  }

  // Every live record's memos read back as the rows say.
  void ExpectLiveMemos(int32_t table, int32_t memo, const std::vector<Row>& rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
      int32_t r = DbfReadRecord(table, static_cast<int32_t>(i + 1));
      ASSERT_GE(r, 0);
      // The deletion mark is checked for every row, but memos are read for live rows only: after a
      // pack the block numbers of a deleted record still refer to the old file.
      ASSERT_EQ(r == kStatusDeleted, rows[i].deleted);
      if (rows[i].deleted) continue;
      EXPECT_EQ(MemoOf(table, memo, kNotesField), rows[i].notes) << "record " << i + 1;
      EXPECT_EQ(MemoOf(table, memo, kExtraField), rows[i].extra) << "record " << i + 1;
    }
  }

  // Comparing the whole set of names catches a leftover temporary file whatever number it got.
  std::set<std::string> DirectoryNames() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
};

// Table and memo have separate mode words because they are opened by separate calls, and sharing
// can differ in its bits between the two.
struct PackMode {
  const char* name;
  uint32_t tableMode;
  uint32_t memoMode;
};

class DbtPackModes : public DbtPackTest, public ::testing::WithParamInterface<PackMode> {};

TEST_P(DbtPackModes, KeepsOnlyLiveMemosAndRenumbers) {
  const PackMode mode = GetParam();
  const std::vector<Row> rows = SampleRows();
  Build(rows);
  // A backup from an earlier pack must not stop this one. It is replaced by the current memo file,
  // as the byte comparison below shows.
  WriteBytes(BackupPath(), "an old backup");
  const std::string oldMemoBytes = ReadBytes(MemoPath());

  int32_t table = -1, memo = -1;
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), mode.tableMode), 0);
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), mode.memoMode), 0);
  // Recorded before the pack so that the fields of deleted records can be compared as raw text
  // afterwards.
  const std::vector<std::string> before = MemoFields(table);
  const int32_t oldHandle = memo;

  ASSERT_EQ(DbtPack(table, &memo), 0);
  ASSERT_GE(memo, 0);
  EXPECT_EQ(Engine().engineError, 0);
  EXPECT_TRUE(Engine().locks.empty()) << "the pack's table lock is released";
  // The pack closes the old handle and opens a new one, which may land in the same slot. Only when
  // the numbers differ can the old one be checked as closed; -1 stands in when they are equal.
  EXPECT_EQ(DbtMemoOf(oldHandle == memo ? -1 : oldHandle), nullptr);

  // The backup is the old file; no temporary file remains.
  EXPECT_EQ(ReadBytes(BackupPath()), oldMemoBytes);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"CUST.DBF", "CUST.DBT", "CUST.BKT"}));

  // The reopened file: shared when the old one was, without flush or shared update.
  DbtMemo* m = DbtMemoOf(memo);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Shared(), (mode.memoMode & (kDbtModeShared | kDbtModeSharedUpdate)) != 0);
  EXPECT_EQ(m->flags & kDbtFlagLockEachWrite, 0u);
  EXPECT_EQ(m->flushEachWrite, 0);

  ExpectLiveMemos(table, memo, rows);

  // Deleted records and fields without memo keep their bytes; live memos are renumbered into
  // consecutive blocks in record and field order.
  const std::vector<std::string> after = MemoFields(table);
  // Block 0 is the header, so the first live memo goes to block 1. Rows 0 and 1 are deleted; the
  // 509-byte notes of row 2 take block 1, the 292-byte extra of row 3 takes block 2, and the
  // 511-byte notes of row 4 take blocks 3 and 4, which leaves 5 for row 6.
  int32_t expectedBlock = 1;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].deleted) {
      EXPECT_EQ(after[i], before[i]) << "record " << i + 1;
      continue;
    }
    ASSERT_GE(DbfReadRecord(table, static_cast<int32_t>(i + 1)), 0);
    for (auto [field, text] : {std::pair{kNotesField, rows[i].notes}, {kExtraField, rows[i].extra}}) {
      FieldValue v;
      ASSERT_GE(DbfGetFieldValue(table, field, &v), 0);
      if (text.empty()) {
        EXPECT_EQ(v.memoBlock, 0);
        continue;
      }
      EXPECT_EQ(v.memoBlock, expectedBlock) << "record " << i + 1;
      char formatted[16];
      std::snprintf(formatted, sizeof formatted, "%10d", expectedBlock);
      EXPECT_EQ(FieldText(table, field), formatted);
      // The two terminator bytes count towards the size. A text of 510 bytes makes 512 with them
      // and still advances by two blocks: 512 / 512 + 1.
      expectedBlock += static_cast<int32_t>((text.size() + 2) / 512) + 1;
    }
  }
  const std::string packed = ReadBytes(MemoPath());
  // The first four bytes of the header hold the next free block, which must be the one right after
  // the last live memo.
  EXPECT_EQ(static_cast<int32_t>(GetLe32At(packed, 0)), expectedBlock);
  // The memos of deleted records and the orphans are gone, so the file must have shrunk.
  EXPECT_LT(packed.size(), oldMemoBytes.size());

  // Everything persists through a close and a fresh open.
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6), 0);
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6), 0);
  ExpectLiveMemos(table, memo, rows);
  EXPECT_EQ(MemoFields(table), after);
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DbtPackModes,
    ::testing::Values(PackMode{"buffered", 6, 6}, PackMode{"direct", 6 | 0x200, 6 | 0x200},
                      PackMode{"shared", 6 | 0x600, 6 | 0x400},
                      PackMode{"sharedUpdate", 6 | 0x800, 6 | 0x800}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers already in use are skipped and the files under them stay as they are. With 0 and 1
// taken, 2 is the first free one, and nothing may remain under it once the pack has finished.
TEST_F(DbtPackTest, TakesTheFirstFreeTemporaryName) {
  const std::vector<Row> rows = SampleRows();
  Build(rows);
  WriteBytes(Path("0.DBT"), "not mine");
  WriteBytes(Path("1.DBT"), "nor this");
  int32_t table = -1, memo = -1;
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6), 0);
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6), 0);
  ASSERT_EQ(DbtPack(table, &memo), 0);
  EXPECT_EQ(ReadBytes(Path("0.DBT")), "not mine");
  EXPECT_EQ(ReadBytes(Path("1.DBT")), "nor this");
  EXPECT_FALSE(std::filesystem::exists(Path("2.DBT")));
  ExpectLiveMemos(table, memo, rows);
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
}

// With no records the pack still swaps files: both the new memo file and the backup are a header
// with next free block 1 and one terminator, the same bytes DbtCreate writes.
TEST_F(DbtPackTest, AnEmptyTableLeavesAnEmptyMemoFile) {
  Build({});
  int32_t table = -1, memo = -1;
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6), 0);
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6), 0);
  ASSERT_EQ(DbtPack(table, &memo), 0);
  EXPECT_EQ(ReadBytes(MemoPath()), memo_test::Header(1) + "\x1A");
  EXPECT_EQ(ReadBytes(BackupPath()), memo_test::Header(1) + "\x1A");
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
}

// A refused call must leave the caller's handle as it was and create neither a backup nor a
// temporary file.
TEST_F(DbtPackTest, RefusesReadOnlyFilesAndBadHandles) {
  Build(SampleRows());
  int32_t table = -1, memo = -1;
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6), 0);
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6 | kDbtModeReadOnly), 0);
  const int32_t held = memo;
  EXPECT_EQ(DbtPack(table, &memo), kErrReadOnly);
  EXPECT_EQ(memo, held);
  int32_t bad = 200;
  EXPECT_EQ(DbtPack(table, &bad), kErrInvalidHandle);
  EXPECT_EQ(DbtPack(memo, &memo), kErrInvalidHandle);  // a memo handle is not a table
  EXPECT_EQ(DbtPack(table, nullptr), kErrNullParameter);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"CUST.DBF", "CUST.DBT"}));
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
}

TEST_F(DbtPackTest, EmptyMemosBecomeNoMemo) {
  std::vector<Row> rows(3);
  rows[0].notes = "kept";
  rows[1].notes = "will be emptied";
  rows[2].notes = "also kept";
  for (Row& r : rows) r.deleted = false;
  Build(rows);
  // Empty record 2's memo in the file: its text starts with the terminator.
  int32_t table = -1, memo = -1;
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6), 0);
  ASSERT_GE(DbfReadRecord(table, 2), 0);
  FieldValue v;
  ASSERT_GE(DbfGetFieldValue(table, kNotesField, &v), 0);
  std::string bytes = ReadBytes(MemoPath());
  // DbtWrite accepts no empty text, so the byte is patched in the closed file. "kept" takes block
  // 1, hence record 2 has block 2 and its text starts at byte 1024.
  bytes[static_cast<size_t>(v.memoBlock) * 512] = '\x1A';
  WriteBytes(MemoPath(), bytes);
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6), 0);
  ASSERT_EQ(DbtPack(table, &memo), 0);
  rows[1].notes = "";
  ExpectLiveMemos(table, memo, rows);
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
}

// The pack takes a table lock of its own when none is held and releases it afterwards. A file lock
// the caller already had must survive, or the caller would go on without the protection it counts
// on.
TEST_F(DbtPackTest, KeepsTheCallersFileLock) {
  Build(SampleRows());
  int32_t table = -1, memo = -1;
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6 | 0x600), 0);
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6 | 0x400), 0);
  ASSERT_EQ(DbfLockFile(table), 0);
  ASSERT_EQ(DbtPack(table, &memo), 0);
  EXPECT_TRUE(TableHoldsFile(DbfTableOf(table)));
  ASSERT_EQ(DbfUnlockAll(table), 0);
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(DbtPackTest, ADamagedLiveMemoChangesNothing) {
  const std::vector<Row> rows = SampleRows();
  Build(rows);
  // Record 7's notes memo loses its terminator... and the rest of the file.
  int32_t table = -1, memo = -1;
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6), 0);
  // Record 35 is rows[34], live, with 7000 bytes of notes. It is the last live record, so in
  // record order every other live memo comes before the damage and there is much to undo.
  ASSERT_GE(DbfReadRecord(table, 35), 0);
  FieldValue v;
  ASSERT_GE(DbfGetFieldValue(table, kNotesField, &v), 0);
  ASSERT_GT(v.memoBlock, 0);
  std::string memoBytes = ReadBytes(MemoPath());
  // Keeps five bytes of the text and no terminator after them, so a read runs into the end of the
  // file.
  memoBytes.resize(static_cast<size_t>(v.memoBlock) * 512 + 5);
  WriteBytes(MemoPath(), memoBytes);
  const std::string tableBytes = ReadBytes(TablePath());
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6), 0);
  const int32_t held = memo;
  const std::vector<std::string> before = MemoFields(table);

  EXPECT_EQ(DbtPack(table, &memo), kErrCorrupted);
  EXPECT_EQ(Engine().engineError, kErrCorrupted);
  EXPECT_EQ(memo, held);
  EXPECT_EQ(MemoFields(table), before);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"CUST.DBF", "CUST.DBT"}));
  std::string text;
  EXPECT_EQ(DbtRead(memo, 1, &text), 0) << "the old file is still open";
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
  // Compared after both closes, so that anything still buffered would have reached the disk.
  EXPECT_EQ(ReadBytes(TablePath()), tableBytes);
  EXPECT_EQ(ReadBytes(MemoPath()), memoBytes);
}

TEST_F(DbtPackTest, AFailedSwapRestoresTheOldFileAndTheRecords) {
  const std::vector<Row> rows = SampleRows();
  Build(rows);
  // A directory under the backup name: it can be neither deleted nor replaced.
  std::filesystem::create_directory(BackupPath());
  const std::string memoBytes = ReadBytes(MemoPath());
  int32_t table = -1, memo = -1;
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6), 0);
  // Opened with flushing after each write, a setting a default reopen would lose; the check on
  // flushEachWrite below depends on it.
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6 | 0x200), 0);
  const std::vector<std::string> before = MemoFields(table);

  EXPECT_EQ(DbtPack(table, &memo), 0xC000 + 183);  // the backup name exists
  ASSERT_NE(DbtMemoOf(memo), nullptr) << "the old file is open again";
  EXPECT_EQ(DbtMemoOf(memo)->flushEachWrite, 1) << "with its own mode";
  EXPECT_EQ(MemoFields(table), before);
  ExpectLiveMemos(table, memo, rows);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"CUST.DBF", "CUST.DBT", "CUST.BKT"}));
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
  EXPECT_EQ(ReadBytes(MemoPath()), memoBytes);
  // A fresh open shows that the old block numbers were restored on disk too, not just in the open
  // table's buffers.
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6), 0);
  EXPECT_EQ(MemoFields(table), before);
  ASSERT_EQ(DbfClose(table), 0);
}

TEST_F(DbtPackTest, AnotherOpenOfTheMemoFileStopsTheSwap) {
  // A file that another handle holds open cannot be renamed: the pack undoes itself.
  const std::vector<Row> rows = SampleRows();
  Build(rows);
  int32_t table = -1, memo = -1, other = -1;
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6 | 0x600), 0);
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6 | 0x400), 0);
  ASSERT_EQ(DbtOpen(&other, MemoPath().c_str(), 6 | 0x400), 0);
  const std::vector<std::string> before = MemoFields(table);
  EXPECT_EQ(DbtPack(table, &memo), kRenameSharingViolation);
  EXPECT_EQ(Engine().engineError, kRenameSharingViolation);
  ASSERT_NE(DbtMemoOf(memo), nullptr);
  EXPECT_TRUE(DbtMemoOf(memo)->Shared());
  EXPECT_EQ(MemoFields(table), before);
  ExpectLiveMemos(table, memo, rows);
  // The second handle kept the old file open the whole time and must still find each live memo at
  // the old block.
  ExpectLiveMemos(table, other, rows);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"CUST.DBF", "CUST.DBT"}));
  EXPECT_TRUE(Engine().locks.empty());
  ASSERT_EQ(DbtClose(other), 0);
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
}

// The lock has to belong to another process, so a child opens the same table and locks record 3
// while the parent packs.
TEST_F(DbtPackTest, ARecordLockOfAnotherProcessStopsTheCopy) {
  Build(SampleRows());
  // One pipe for each direction: the child reports on ready, then waits on done and keeps its lock
  // until the parent has finished packing.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int status = 1;
    int32_t t = -1;
    if (EngineStartup(255, 15) == 0 && DbfOpen(&t, TablePath().c_str(), 6 | 0x600) == 0 &&
        DbfLockRecord(t, 3) == 0) {
      status = 0;
    }
    // Sent whether or not the lock was obtained, so the parent does not block forever. The exit
    // status carries the outcome.
    char c = 'r';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    // Leaves without running the test framework's exit handlers, which belong to the parent.
    _exit(status);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::string memoBytes = ReadBytes(MemoPath());
  int32_t table = -1, memo = -1;
  ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6 | 0x600), 0);
  ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6 | 0x400), 0);
  const std::vector<std::string> before = MemoFields(table);
  EXPECT_EQ(DbtPack(table, &memo), kErrLockRefused);
  EXPECT_NE(DbtMemoOf(memo), nullptr);
  EXPECT_EQ(MemoFields(table), before);
  EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"CUST.DBF", "CUST.DBT"}));
  (void)!::write(done[1], &c, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  ASSERT_EQ(DbtClose(memo), 0);
  ASSERT_EQ(DbfClose(table), 0);
  EXPECT_EQ(ReadBytes(MemoPath()), memoBytes);
}

// Fails the n-th write or rename from the moment it is installed.
class FailNth : public IoBackend {
 public:
  explicit FailNth(int n) : n_(n) {}
  // Writes and renames share one counter, so n selects a single step in the order in which the
  // pack performs them.
  ssize_t Write(int fd, const void* buffer, size_t count) override {
    if (Hit()) {
      errno = EIO;
      return -1;
    }
    return IoBackend::Write(fd, buffer, count);
  }
  int Rename(const char* from, const char* to) override {
    if (Hit()) {
      errno = EIO;
      return -1;
    }
    return IoBackend::Rename(from, to);
  }
  // False means fewer than n calls were made, so nothing was failed. The fault loop uses this to
  // tell that it has gone past the last step.
  bool fired() const { return calls_ >= n_; }

 private:
  // True for exactly one call. Later calls succeed, which lets the pack's own recovery run.
  bool Hit() { return ++calls_ == n_; }
  int n_;
  int calls_ = 0;
};

// Fail each write and rename of a pack in turn: whatever fails, every live record's memo reads
// back through the memo file in place, and no temporary file is left.
class DbtPackFaults : public DbtPackTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(DbtPackFaults, EveryLiveMemoSurvives) {
  const uint32_t tableMode = GetParam();
  std::vector<Row> rows = SampleRows();
  // Each round repeats the whole pack, so a shorter table keeps the number of rounds down.
  rows.resize(14);
  Build(rows);
  const std::string tableBytes = ReadBytes(TablePath());
  const std::string memoBytes = ReadBytes(MemoPath());
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    // Every round starts from the same bytes and without a backup, so call n is the same step each
    // time and damage from one round cannot reach the next.
    WriteBytes(TablePath(), tableBytes);
    WriteBytes(MemoPath(), memoBytes);
    std::filesystem::remove(BackupPath());
    int32_t table = -1, memo = -1;
    ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), tableMode), 0);
    ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6), 0);
    FailNth failing(n);
    // The failing backend is in place for the pack alone. Opening, closing and checking go through
    // the previous one, so they neither use up counts nor fail.
    IoBackend* previous = IoSetBackend(&failing);
    const int32_t r = DbtPack(table, &memo);
    IoSetBackend(previous);
    // A failed pack can leave the handle negative, and then there is no memo file to close.
    if (memo >= 0) {
      ASSERT_EQ(DbtClose(memo), 0);
    }
    ASSERT_GE(DbfClose(table), 0);
    for (const std::string& name : DirectoryNames()) {
      EXPECT_TRUE(name == "CUST.DBF" || name == "CUST.DBT" || name == "CUST.BKT") << name;
    }
    ASSERT_EQ(DbfOpen(&table, TablePath().c_str(), 6), 0);
    ASSERT_EQ(DbtOpen(&memo, MemoPath().c_str(), 6), 0);
    ExpectLiveMemos(table, memo, rows);
    ASSERT_EQ(DbtClose(memo), 0);
    ASSERT_EQ(DbfClose(table), 0);
    // Ends the loop. If a pack made 25 writes and renames, rounds 1 to 25 would each fail one of
    // them and round 26 would run undisturbed and return 0.
    if (!failing.fired()) {
      EXPECT_EQ(r, 0);
      break;
    }
    EXPECT_NE(r, 0);
    // Stops at the first bad round; otherwise a fault that kept recurring would fill the log.
    if (HasFailure()) break;
  }
  // Guards against an empty pass: if the backend did not see the calls, the loop would end in its
  // first round.
  EXPECT_GT(n, 20) << "every write and rename of the pack was failed once";
}

INSTANTIATE_TEST_SUITE_P(TableModes, DbtPackFaults, ::testing::Values(6u, 6u | 0x200u));

}  // namespace
