// The record writes through the entry: ADD, APPEND, PUT, PUTfl, DELETE, DUPLICATEf/k and
// CLEARREC, read back through the engines' own handles, every index checked against the table.
#include "writes_support.h"

#include "driver/record_transfer.h"
#include "table/dbf_locks.h"

namespace {

// Builds a Row by position so that each test states a record on one line. The texts go in
// unpadded: Put later fits code to 8 and name to 12 characters, and a memo left out leaves the
// memo buffer holding only its pad character.
Row R(std::string code, std::string name, double amount, int year, int month, int day,
      std::string memo = "") {
  Row r;
  r.code = std::move(code);
  r.name = std::move(name);
  r.amount = amount;
  r.year = year;
  r.month = month;
  r.day = day;
  r.memo = std::move(memo);
  return r;
}

using Faults = std::vector<std::string>;

// Reads the table, the memo file and the indexes back through separate handles, so what is
// compared is what reached the files and not what the driver holds in memory. The column is
// N(9,2), so -12.5 is stored right-aligned in nine characters, as three blanks and -12.50.
TEST_F(WritesTest, AddWritesTheRecordAndEveryKeyAndADuplicateChangesNothing) {
  HostFile* f = CreateAndOpen(Set());
  ASSERT_EQ(Add(f, R("A1", "Smith", -12.5, 2024, 2, 29, "first memo")), 0);
  ASSERT_EQ(Add(f, R("B2", "jones", 300, 1999, 12, 31)), 0);
  EXPECT_EQ(f->slot->currentRecord, 2);
  std::vector<StoredRecord> records = Stored();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fields[0], "A1      ");
  EXPECT_EQ(records[0].fields[2], "   -12.50");
  EXPECT_EQ(records[0].fields[3], "20240229");
  EXPECT_EQ(records[0].memo, "first memo");
  EXPECT_EQ(records[1].fields[4], "         0") << "an empty memo is block 0";
  EXPECT_EQ(CheckAll(Records(1, 2)), Faults{});
  EXPECT_EQ(Entries(Path("BYAMOUNT.NTX")).front().second, 2) << "descending: 300 before -12.50";

  // The snapshot holds the bytes of every file in the directory. Add fills the host's record and
  // memo buffers before the call, so a memo block written ahead of the duplicate check would show
  // up here as a changed memo file.
  auto before = Snapshot();
  EXPECT_EQ(Add(f, R("A1", "Other", 1, 2000, 1, 1, "never written")), 40);
  EXPECT_EQ(Snapshot(), before) << "a refused ADD writes nothing, memo file included";
}

// ADD leaves its record current, which is why the DELETE that follows names no record.
TEST_F(WritesTest, AnAddOverADeletedRecordsValuePurgesItsStaleEntry) {
  HostFile* f = CreateAndOpen(Set());
  ASSERT_EQ(Add(f, R("A1", "Smith", 1, 2024, 1, 1)), 0);
  ASSERT_EQ(st_.Call(kOpDelete, f), 0);
  EXPECT_EQ(Entries(Path("BYCODE.NTX")).size(), 1u) << "DELETE keeps the entries";
  EXPECT_TRUE(Stored()[0].deleted);
  ASSERT_EQ(Add(f, R("A1", "Again", 2, 2024, 1, 2)), 0);
  auto entries = Entries(Path("BYCODE.NTX"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second, 2) << "the deleted record's entry gave way";
  // Record 1 no longer has an entry in BYCODE, yet it may stay in the expected set: CheckIndex
  // accepts a missing entry in a unique index when the record is deleted and its value is present
  // for another record. The other three indexes must still hold entries for both records.
  EXPECT_EQ(CheckAll(Records(1, 2)), Faults{});
}

TEST_F(WritesTest, PutMovesOnlyTheEntriesOfChangedKeys) {
  HostFile* f = CreateAndOpen(Set());
  ASSERT_EQ(Add(f, R("A1", "Smith", 1, 2024, 1, 1)), 0);
  ASSERT_EQ(Add(f, R("B2", "Jones", 2, 2024, 1, 2)), 0);
  // Whole index files are kept for comparison, not just their entry lists, so any byte rewritten
  // in them counts as a touch.
  auto byDay = Read(Path("BYDAY.NTX"));
  auto byCode = Read(Path("BYCODE.NTX"));
  // Record 2 is current: its amount changes, nothing else.
  Put(f, R("B2", "Jones", -5, 2024, 1, 2));
  ASSERT_EQ(st_.Call(kOpPut, f), 0);
  EXPECT_EQ(Read(Path("BYDAY.NTX")), byDay) << "an unchanged key's index is not touched";
  EXPECT_EQ(Read(Path("BYCODE.NTX")), byCode);
  // The amounts are now 1 for record 1 and -5 for record 2, so the descending order is 1, -5 and
  // record 2 comes last.
  EXPECT_EQ(Entries(Path("BYAMOUNT.NTX")).back().second, 2) << "-5 sorts last, descending";
  EXPECT_EQ(CheckAll(Records(1, 2)), Faults{});

  // One snapshot serves the three refused writes below, so none of them may leave a trace for the
  // next. Put refills all fields and the memo each time, so a bad value from one attempt does not
  // carry into another.
  auto before = Snapshot();
  Put(f, R("A1", "Jones", -5, 2024, 1, 2));
  EXPECT_EQ(st_.Call(kOpPut, f), 40) << "record 1 holds A1";
  EXPECT_EQ(Snapshot(), before);
  // 1e12 has thirteen digits before the point, while the column has nine characters in all, two of
  // them decimals. The test asks only for a non-zero answer here, not for a particular code.
  Put(f, R("B2", "Jones", 1e12, 2024, 1, 2));
  EXPECT_NE(st_.Call(kOpPut, f), 0) << "a number that does not fit its column";
  EXPECT_EQ(Snapshot(), before) << "a conversion that fails writes nothing";
  Put(f, R("B2", "Jones", 1, 2023, 2, 29));
  EXPECT_NE(st_.Call(kOpPut, f), 0) << "29 February 2023 is no day";
  EXPECT_EQ(Snapshot(), before);
}

// Rewrites a record other than the current one. The memo is the delicate part: if the write took
// the block remembered for record 3, record 2's new text would land in record 3's memo, so both
// memos are read back. Afterwards record 2 is the current one.
TEST_F(WritesTest, PutflWorksOnItsOwnRecordThroughout) {
  HostFile* f = CreateAndOpen(Set());
  ASSERT_EQ(Add(f, R("A1", "Smith", 1, 2024, 1, 1, "memo of one")), 0);
  ASSERT_EQ(Add(f, R("B2", "Jones", 2, 2024, 1, 2, "memo of two")), 0);
  ASSERT_EQ(Add(f, R("C3", "Brown", 3, 2024, 1, 3, "memo of three")), 0);
  // Record 3 is current and its memo block is the one the driver remembers.
  ASSERT_EQ(PutFl(f, 2, R("B9", "Jones", 2, 2024, 1, 2, "two, rewritten")), 0);
  std::vector<StoredRecord> s = Stored();
  EXPECT_EQ(s[1].fields[0], "B9      ");
  EXPECT_EQ(s[1].memo, "two, rewritten");
  EXPECT_EQ(s[2].memo, "memo of three") << "record 3's memo is not record 2's";
  EXPECT_EQ(s[2].fields[0], "C3      ");
  EXPECT_EQ(CheckAll(Records(1, 3)), Faults{});
  EXPECT_EQ(f->slot->currentRecord, 2);
}

TEST_F(WritesTest, AComputedKeyMovesWhenAFieldItReadsChanges) {
  // BYUP is computed from NAME, its declared component is CODE.
  FileDeclaration& d = NewFile(dir_.File("up"));
  d.Attributes(kFileAttrCreate);
  int code = d.Field(kHostTypePictured, "UP:CODE", 8);
  int name = d.Field(kHostTypePictured, "UP:NAME", 12);
  // The index expression reads NAME while the declared component is CODE. Deciding whether the key
  // changed by comparing components alone would miss a change of name, so the key value itself has
  // to be compared.
  d.Key("BYUP=C[UPPER(NAME)]", "UP:BYUP", {code}, kKeyAttrDuplicates);
  HostFile* f = d.Build();
  ASSERT_EQ(st_.Create(f), 0);
  ASSERT_EQ(st_.Open(f, 0x42), 0);
  // Put works through the labels that Set() records, and this test declares its own file, so the
  // padded values are copied straight to the offsets of this declaration.
  auto set = [&](const char* c, const char* n) {
    std::string cc = c, nn = n;
    cc.resize(8, ' ');
    nn.resize(12, ' ');
    std::memcpy(f->recordBuffer + d.Entry(code).offset, cc.data(), 8);
    std::memcpy(f->recordBuffer + d.Entry(name).offset, nn.data(), 12);
  };
  set("X", "smith");
  ASSERT_EQ(st_.Call(kOpAdd, f), 0);
  set("X", "jones");
  ASSERT_EQ(st_.Call(kOpPut, f), 0);
  auto entries = Entries(Path("BYUP.NTX"));
  ASSERT_EQ(entries.size(), 1u);
  // The key keeps the full width of NAME: JONES and seven blanks make twelve characters.
  EXPECT_EQ(entries[0].first, "JONES       ") << "the component did not change, the key did";
  EXPECT_EQ(CheckIndex("BYUP.NTX", {1}, "up.DBF"), Faults{});
}

// DELETE leaves the entries in place, so a PUT that revives the record with the same values has
// nothing to insert. Inserting again would give the record two entries, which both the entry
// counts and CheckAll would report.
TEST_F(WritesTest, UndeleteAddsNoSecondEntry) {
  HostFile* f = CreateAndOpen(Set());
  ASSERT_EQ(Add(f, R("A1", "Smith", 1, 2024, 1, 1)), 0);
  ASSERT_EQ(st_.Call(kOpDelete, f), 0);
  f->slot->engineFlags |= kEngineReadDeleted;  // IGNORESTATUS
  Put(f, R("A1", "Smith", 1, 2024, 1, 1));
  ASSERT_EQ(st_.Call(kOpPut, f), 0);
  EXPECT_FALSE(Stored()[0].deleted) << "PUT under IGNORESTATUS undeletes";
  for (const char* file : {"BYCODE.NTX", "BYAMOUNT.NTX", "BYDAY.NTX", "BYNAMEDAY.NTX"})
    EXPECT_EQ(Entries(Path(file)).size(), 1u) << file;
  EXPECT_EQ(CheckAll({1}), Faults{});
}

TEST_F(WritesTest, ADuplicateCheckLooksPastADeletedRecordsEntry) {
  // Written while BYCODE allowed duplicates: two entries of A1, the first one's record deleted.
  {
    FileDeclaration& d = Set(false);
    HostFile* f = CreateAndOpen(d);
    ASSERT_EQ(Add(f, R("A1", "Smith", 1, 2024, 1, 1)), 0);
    ASSERT_EQ(st_.Call(kOpDelete, f), 0);
    ASSERT_EQ(Add(f, R("A1", "Jones", 2, 2024, 1, 2)), 0);
    ASSERT_EQ(st_.Close(f), 0);
  }
  // Set() also points the fixture at the new declaration, which Put uses for its offsets. The
  // files are opened and not created again, so both A1 entries are still in the index.
  FileDeclaration& d = Set(true);
  HostFile* f = d.Build();
  ASSERT_EQ(st_.Open(f, 0x42), 0);
  Put(f, R("A1", "Brown", 3, 2024, 1, 3));
  ASSERT_EQ(st_.Call(kOpDuplicateF, f), 0);
  EXPECT_EQ(st_.Answer(), 1) << "record 2 holds A1, behind record 1's stale entry";
  // DUPLICATEk asks about a single key, given as a key object: 0 is BYCODE, 1 is BYAMOUNT, in the
  // order Set() declares them.
  ASSERT_EQ(st_.Call(kOpDuplicateK, f, {}, {Statements::Key(d.KeyObject(0))}), 0);
  EXPECT_EQ(st_.Answer(), 1);
  ASSERT_EQ(st_.Call(kOpDuplicateK, f, {}, {Statements::Key(d.KeyObject(1))}), 0);
  EXPECT_EQ(st_.Answer(), 0) << "a key that allows duplicates never collides";
  // The record buffer still holds A1, so ADD must reach the same verdict as the DUPLICATE calls.
  // Stopping at the first entry, whose record is deleted, would let a second live A1 in.
  EXPECT_EQ(st_.Call(kOpAdd, f), 40);
  Put(f, R("Z9", "Brown", 3, 2024, 1, 3));
  ASSERT_EQ(st_.Call(kOpDuplicateF, f), 0);
  EXPECT_EQ(st_.Answer(), 0);
}

// The buffer and the current record stay the same across both calls; only the kStatusCurrent bit
// differs. With it set, the entry of record 1 is the record's own and is passed over; without it,
// the same entry counts as a collision.
TEST_F(WritesTest, DuplicateAfterAReadOfTheRecordItselfAnswersNo) {
  HostFile* f = CreateAndOpen(Set());
  ASSERT_EQ(Add(f, R("A1", "Smith", 1, 2024, 1, 1)), 0);
  f->slot->status |= kStatusCurrent;  // as the host keeps it after a fetch or ADD
  ASSERT_EQ(st_.Call(kOpDuplicateF, f), 0);
  EXPECT_EQ(st_.Answer(), 0) << "the record's own entry does not count";
  f->slot->status &= ~kStatusCurrent;
  ASSERT_EQ(st_.Call(kOpDuplicateF, f), 0);
  EXPECT_EQ(st_.Answer(), 1) << "as a new record it would collide";
}

TEST_F(WritesTest, AppendTouchesNoIndexAndStartsFromABlankRecord) {
  // A table with a column the second declaration does not cover.
  {
    FileDeclaration& d = NewFile(dir_.File("wide"));
    d.Attributes(kFileAttrCreate);
    int code = d.Field(kHostTypePictured, "W:CODE", 8);
    int extra = d.Field(kHostTypePictured, "W:EXTRA", 5);
    d.Key("", "W:WCODE", {code});
    HostFile* f = d.Build();
    ASSERT_EQ(st_.Create(f), 0);
    ASSERT_EQ(st_.Open(f, 0x42), 0);
    std::memcpy(f->recordBuffer + d.Entry(code).offset, "K1      ", 8);
    std::memcpy(f->recordBuffer + d.Entry(extra).offset, "XYZZY", 5);
    ASSERT_EQ(st_.Call(kOpAdd, f), 0);
    ASSERT_EQ(st_.Close(f), 0);
  }
  FileDeclaration& d = NewFile(dir_.File("wide"));
  int code = d.Field(kHostTypePictured, "W:CODE", 8);
  d.Key("", "W:WCODE", {code});
  HostFile* f = d.Build();
  ASSERT_EQ(st_.Open(f, 0x42), 0);
  // Reading through the driver's own table handle leaves XYZZY in that handle's record image. The
  // second declaration has no field for EXTRA, so nothing the host supplies would overwrite it in
  // the appended record.
  ASSERT_EQ(DbfReadRecord(f->slot->table, 1), 0);  // record 1 read last
  auto index = Read(Path("WCODE.NTX"));
  std::memcpy(f->recordBuffer + d.Entry(code).offset, "K2      ", 8);
  ASSERT_EQ(st_.Call(kOpAppend, f), 0);
  EXPECT_EQ(Read(Path("WCODE.NTX")), index) << "APPEND leaves the index for BUILD";
  std::memcpy(f->recordBuffer + d.Entry(code).offset, "K3      ", 8);
  ASSERT_EQ(st_.Call(kOpAdd, f), 0);
  std::vector<StoredRecord> s = Stored("wide.DBF", "");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].fields[1], "XYZZY");
  EXPECT_EQ(s[1].fields[1], "     ") << "an append does not copy the last record read";
  EXPECT_EQ(s[2].fields[1], "     ");
  // Record 2 was appended and is left out of the expected set, so CheckIndex would report an entry
  // for it as a fault, just as it would report a missing one for record 3.
  EXPECT_EQ(CheckIndex("WCODE.NTX", {1, 3}, "wide.DBF"), Faults{});
}

// A PUT may release only a lock it took itself. Three cases are tried: the whole file locked
// beforehand, a different record locked, and the very record being written already locked.
TEST_F(WritesTest, PutKeepsTheLocksItDidNotTakeAndReleasesItsOwn) {
  HostFile* f = CreateAndOpen(Set());
  ASSERT_EQ(Add(f, R("A1", "Smith", 1, 2024, 1, 1)), 0);
  ASSERT_EQ(Add(f, R("B2", "Jones", 2, 2024, 1, 2)), 0);
  const int32_t table = f->slot->table;
  ASSERT_EQ(DbfLockFile(table), 0);  // as LOCKf takes it
  ASSERT_EQ(PutFl(f, 1, R("A1", "Smith", 5, 2024, 1, 1)), 0);
  EXPECT_TRUE(TableHoldsFile(DbfSelectTable(table))) << "the file lock outlives the PUT";
  // Dropping the file lock first leaves record 2 as the only lock held, so the checks below can
  // tell it apart from the one the PUT takes on record 1.
  ASSERT_EQ(DbfUnlockAll(table), 0);
  ASSERT_EQ(DbfLockRecord(table, 2), 0);  // a record the host holds
  ASSERT_EQ(PutFl(f, 1, R("A1", "Smith", 6, 2024, 1, 1)), 0);
  DbfTable* t = DbfSelectTable(table);
  EXPECT_TRUE(TableHoldsRecord(t, 2)) << "a lock of another record stays";
  EXPECT_FALSE(TableHoldsRecord(t, 1)) << "the PUT's own lock is gone";
  ASSERT_EQ(PutFl(f, 2, R("B2", "Jones", 7, 2024, 1, 2)), 0);
  EXPECT_TRUE(TableHoldsRecord(DbfSelectTable(table), 2)) << "the host's lock of the record itself";
  EXPECT_EQ(CheckAll(Records(1, 2)), Faults{});
}

TEST_F(WritesTest, AddReleasesTheNewRecordsLockAndKeepsAFileLock) {
  HostFile* f = CreateAndOpen(Set());
  ASSERT_EQ(Add(f, R("A1", "Smith", 1, 2024, 1, 1)), 0);
  const int32_t table = f->slot->table;
  EXPECT_FALSE(TableHoldsRecord(DbfSelectTable(table), 1)) << "released once the keys are in";
  // With the file locked beforehand, ADD must leave that lock standing when it finishes with the
  // new record.
  ASSERT_EQ(DbfLockFile(table), 0);
  ASSERT_EQ(Add(f, R("B2", "Jones", 2, 2024, 1, 2)), 0);
  EXPECT_TRUE(TableHoldsFile(DbfSelectTable(table)));
  ASSERT_EQ(DbfUnlockAll(table), 0);
  EXPECT_EQ(CheckAll(Records(1, 2)), Faults{});
}

TEST_F(WritesTest, AUniqueIndexOfAKeyThatAllowsDuplicatesKeepsTheFirstRecord) {
  // The index file was made unique (as another program's UNIQUE index); the declaration allows
  // duplicates: the index's refusal of the second record is no failure.
  {
    HostFile* f = CreateAndOpen(Set(true));
    ASSERT_EQ(st_.Close(f), 0);
  }
  // Opening without creating keeps the unique index file, now under a declaration that lets BYCODE
  // repeat. The two ADDs of A1 must both succeed, although the index can take only the first.
  HostFile* f = Set(false).Build();
  ASSERT_EQ(st_.Open(f, 0x42), 0);
  ASSERT_EQ(Add(f, R("A1", "Smith", 1, 2024, 1, 1)), 0);
  ASSERT_EQ(Add(f, R("A1", "Jones", 2, 2024, 1, 2)), 0);
  auto entries = Entries(Path("BYCODE.NTX"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].second, 1);
  EXPECT_EQ(Stored().size(), 2u);
  // Only BYAMOUNT is checked against both records. In BYCODE, record 2 is live and has no entry,
  // which CheckIndex counts as a fault even for a unique index.
  EXPECT_EQ(CheckIndex("BYAMOUNT.NTX", Records(1, 2)), Faults{});
}

TEST_F(WritesTest, ClearRecFillsTextMemosWithBlanksAndByteMemosWithLowValues) {
  HostSetDeclErrorAnswer(0);  // let the byte memo through its declaration report
  FileDeclaration& d = Set(true, "set", 16, 0x02);
  HostFile* f = CreateAndOpen(d);
  Drv_MCB* memo = &f->slot->memos[0];
  // The buffer is filled with a value that neither call writes, so bytes left untouched cannot
  // pass for cleared ones.
  std::memset(memo->buffer, 'x', 16);
  ASSERT_EQ(st_.Call(kOpClearRec, f, {}, {Statements::Word(0)}), 0);
  // The length is given explicitly because the buffer now holds zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(std::string(memo->buffer, 16), std::string(16, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(At(f, code_)), 8), std::string(8, ' '));
  // The argument selects the fill of the byte memo: 0 gave zero bytes above, 1 gives 0xff in all
  // sixteen.
  ASSERT_EQ(st_.Call(kOpClearRec, f, {}, {Statements::Word(1)}), 0);
  EXPECT_EQ(std::string(memo->buffer, 16), std::string(16, '\xff'));
}

}  // namespace
