/*
 * Drives CREATE against a real directory and judges it by its answer and by what is on disk
 * afterwards. A test describes a file set through a FileDeclaration, turns it into a HostFile with
 * Build, hands that to st_.Create, and then compares the directory listing, headers or file
 * contents. The cases run from a full set, through refusals that make nothing and clashing key
 * names, to I/O failures that must undo only their own work, and end with CREATE on a file that is
 * already open.
 */
#include <sys/stat.h>

#include "ops_test_support.h"

namespace {

class CreateTest : public OpsTest {};

TEST_F(CreateTest, EveryHostTypeTwoKeysAndAMemoMakeExactlyTheirFiles) {
  FileDeclaration& d = Customer();
  HostFile* f = d.Build();
  ASSERT_EQ(st_.Create(f), 0);
  EXPECT_EQ(Files(), (std::vector<std::string>{"BYID.NTX", "CUSTNAME.NTX", "cust.DBF", "cust.DBT"}));
  // A handle that CREATE forgot to close would make the exclusive open fail, so this covers the
  // table, both indexes and the memo file.
  for (const std::string& name : Files())
    EXPECT_TRUE(OpensExclusively(dir_.File(name))) << name << " was left open";
  EXPECT_EQ(Columns(dir_.File("cust.DBF")),
            (std::vector<ColumnInfo>{{"ID", 'N', 6, 0}, {"NAME", 'C', 20, 0}, {"BORN", 'D', 8, 0},
                                     {"PAID", 'L', 1, 0}, {"CODE", 'N', 8, 0}, {"DAY", 'D', 8, 0},
                                     {"AMOUNT", 'N', 9, 2}, {"NOTES", 'M', 10, 0},
                                     {"STREET", 'C', 30, 0}}));
  IndexHeader byName = IndexOf(dir_.File("CUSTNAME.NTX"));
  EXPECT_EQ(byName.expression, "UPPER(NAME)");
  // The key size follows the column: NAME is 20 wide, and ID below is 6 wide, also under DESCEND.
  EXPECT_EQ(byName.keySize, 20);
  EXPECT_FALSE(byName.unique);
  IndexHeader byId = IndexOf(dir_.File("BYID.NTX"));
  EXPECT_EQ(byId.expression, "DESCEND(ID)");
  EXPECT_EQ(byId.keySize, 6);
  EXPECT_TRUE(byId.unique) << "a key without the duplicates attribute is unique";
  std::string memo = Read(dir_.File("cust.DBT"));
  ASSERT_EQ(memo.size(), 513u) << "an empty memo file: its header block and one terminator";
  // Block 0 is the header itself, so the first block free for a memo is 1.
  EXPECT_EQ(memo[0], '\x01') << "next free block 1";
  // The next operation starts from a fresh block.
  EXPECT_EQ(Val(f->slot->destroyPending), 1);
}

}  // namespace

namespace {

TEST_F(CreateTest, AFileThatMayNotBeCreatedAnswers54AndMakesNothing) {
  FileDeclaration& d = Customer();
  // Clears the create attribute that the other declarations here set with kFileAttrCreate; it has
  // to happen before Build.
  d.Attributes(0);
  EXPECT_EQ(st_.Create(d.Build()), 54);
  EXPECT_TRUE(Files().empty());
}

TEST_F(CreateTest, AMemoWithoutItsPointerFieldMakesNothing) {
  FileDeclaration& d = Customer();
  // No field carries the label CUS:REMARKS, so this second memo has nothing to hold its block
  // number. The rest of the declaration is still good, yet not even the table may appear.
  d.Memo("REMARKS", "CUS:REMARKS", 100);
  EXPECT_EQ(st_.Create(d.Build()), kHostBadStructure);
  EXPECT_TRUE(Files().empty()) << "a set whose memo can never be opened is not made";
}

// Two keys of one file, in a directory of their own.
struct ClashCase {
  // When the name is empty, the index file is named from the label instead.
  const char* firstName;
  const char* firstLabel;
  const char* secondName;
  const char* secondLabel;
  int32_t result;
  const char* firstFile;   // the index files of the two keys
  const char* secondFile;
};

// GoogleTest finds this by argument-dependent lookup to print the parameter, so it must stay in
// the namespace of ClashCase.
void PrintTo(const ClashCase& c, std::ostream* out) {
  *out << '"' << c.firstName << "\" \"" << c.firstLabel << "\" / \"" << c.secondName << "\" \""
       << c.secondLabel << '"';
}

class KeyFileClash : public CreateTest, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(KeyFileClash, IsRefusedWithAMessageBoxBeforeTheSecondIndexIsMade) {
  const ClashCase& c = GetParam();
  FileDeclaration& d = NewFile(dir_.File("cust"));
  d.Attributes(kFileAttrCreate);
  // The returned field numbers are what Key takes as components: the first key is on NAME, the
  // second on CITY.
  int name = d.Field(kHostTypePictured, "CUS:NAME", 20);
  int city = d.Field(kHostTypePictured, "CUS:CITY", 15);
  d.Key(c.firstName, c.firstLabel, {name}, kKeyAttrDuplicates);
  d.Key(c.secondName, c.secondLabel, {city}, kKeyAttrDuplicates);
  EXPECT_EQ(st_.Create(d.Build()), c.result);
  std::vector<UiShown> shown = ui_.Shown();
  // secondFile is compared only on this path; in the refused cases it just documents the clash.
  if (c.result == 0) {
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(Files(), (std::vector<std::string>{c.firstFile, c.secondFile, "cust.DBF"}));
    return;
  }
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, UiShown::kMessageBox);
  EXPECT_EQ(shown[0].caption, "Clipper Driver");
  EXPECT_EQ(shown[0].text,
            "This file has two key files with the same name.\n"
            "Key names must be unique in the first 8 characters");
  EXPECT_EQ(shown[0].style, kUiIconExclamation);
  // The first key's index is there as it was made; nothing of the second.
  EXPECT_EQ(Files(), (std::vector<std::string>{c.firstFile, "cust.DBF"}));
  // Either expression is over NAME. One over CITY would mean that the second key had replaced the
  // first key's index.
  IndexHeader first = IndexOf(dir_.File(c.firstFile));
  EXPECT_TRUE(first.expression == "UPPER(NAME)" || first.expression == "NAME") << first.expression;
}

// CUSTOMER1 and CUSTOMER2 share their first 8 characters, CUSTOMER, and answer 38. CUSTOMR1 and
// CUSTOMR2 already differ in the 8th, so both indexes are made and the answer is 0.
INSTANTIATE_TEST_SUITE_P(
    Names, KeyFileClash,
    ::testing::Values(
        ClashCase{"CUSTOMER1", "CUS:A", "CUSTOMER2", "CUS:B", 38, "CUSTOMER1.NTX", "CUSTOMER2.NTX"},
        ClashCase{"CUSTOMR1", "CUS:A", "CUSTOMR2", "CUS:B", 0, "CUSTOMR1.NTX", "CUSTOMR2.NTX"},
        // Labels count after their first ':'.
        ClashCase{"", "CUS:CUSTOMER1", "", "CUS:CUSTOMER2", 38, "CUSTOMER1.NTX", "CUSTOMER2.NTX"},
        // Short names that differ, index files that are one file: the second would replace the
        // first.
        ClashCase{"byname=C[UPPER(NAME)]", "CUS:A", "BYNAME", "CUS:B", 38, "BYNAME.NTX", "BYNAME.NTX"},
        ClashCase{"", "CUS:BYNAME", "byname", "CUS:B", 38, "BYNAME.NTX", "BYNAME.NTX"}));

}  // namespace

namespace {

TEST_F(CreateTest, OnlyDeclarationShapedTableFailuresAnswer75) {
  FileDeclaration& none = NewFile(dir_.File("empty"));
  none.Attributes(kFileAttrCreate);
  EXPECT_EQ(st_.Create(none.Build()), kHostBadDeclaration) << "a table without columns";
  // A table that cannot be written is an I/O failure: its mapped code, not 75.
  FileDeclaration& lost = NewFile(dir_.File("nodir/cust"));
  lost.Attributes(kFileAttrCreate);
  lost.Field(kHostTypePictured, "CUS:NAME", 20);
  EXPECT_EQ(st_.Create(lost.Build()), 5);
  EXPECT_TRUE(Files().empty());
}

TEST_F(CreateTest, AFailureRemovesOnlyTheFilesThisCreateMade) {
  // A set made before, whose table another handle holds: the new CREATE cannot replace it and
  // makes nothing, so it removes nothing either.
  FileDeclaration& d = Customer();
  ASSERT_EQ(st_.Create(d.Build()), 0);
  const std::vector<std::string> before = Files();
  SysHandle held = kNoSysHandle;
  uint16_t flags = 0;
  // Keeps the table open through a separate handle, so the second CREATE fails on the table
  // itself.
  ASSERT_EQ(IoOpen(&held, dir_.File("cust.DBF").c_str(), 0, &flags), 0);
  EXPECT_EQ(st_.Create(d.File()), 5);
  EXPECT_EQ(Files(), before) << "the set's other files are not this CREATE's to remove";
  EXPECT_EQ(IoClose(held), 0);
}

TEST_F(CreateTest, AFailureAfterSomeFilesRemovesThoseAndKeepsTheOthers) {
  // A memo file of the name is there already; the second key's index cannot be written.
  std::ofstream(dir_.File("cust.DBT")) << "kept";
  FileDeclaration& d = NewFile(dir_.File("cust"));
  d.Attributes(kFileAttrCreate);
  int name = d.Field(kHostTypePictured, "CUS:NAME", 20);
  // Shares its label with the memo declared below; without it the answer would be
  // kHostBadStructure and the index failure would not be reached.
  d.Field(kHostTypeLong, "CUS:NOTES", 4);
  d.Key("BYNAME", "CUS:BYNAME", {name}, kKeyAttrDuplicates);
  d.Key(dir_.File("nodir/BYNAME2"), "CUS:OTHER", {name}, kKeyAttrDuplicates);
  d.Memo("NOTES", "CUS:NOTES", 100);
  EXPECT_EQ(st_.Create(d.Build()), 5);
  EXPECT_EQ(Files(), (std::vector<std::string>{"cust.DBT"}));
  // The listing compares names only. A memo file made anew would pass it, but would no longer hold
  // these four bytes.
  EXPECT_EQ(Read(dir_.File("cust.DBT")), "kept");
}

TEST_F(CreateTest, CreateOfAnOpenFileAnswers52AndChangesNothing) {
  FileDeclaration& d = Customer();
  HostFile* f = d.Build();
  ASSERT_EQ(st_.Create(f), 0);
  ASSERT_EQ(st_.Open(f, 0x42), 0);
  const std::string table = Read(dir_.File("cust.DBF"));
  // Remembered so that the checks below can tell whether the refused CREATE swapped or released
  // the open file's block.
  Drv_FCB* fcb = f->slot;
  EXPECT_EQ(st_.Create(f), kHostAlreadyOpen);
  EXPECT_EQ(f->slot, fcb);
  // A successful CREATE leaves this mark at 1, as the first test shows; here it must stay 0.
  EXPECT_EQ(Val(fcb->destroyPending), 0) << "the open file must not be closed by its next call";
  // A further call on the file would bring out a pending destroy, so the slot and the open status
  // are checked again after it.
  ASSERT_EQ(st_.Name(f), 0);
  EXPECT_EQ(f->slot, fcb);
  EXPECT_NE(Val(fcb->status) & kStatusOpen, 0u);
  EXPECT_EQ(st_.AnswerText(), dir_.File("cust.DBF"));
  EXPECT_EQ(Read(dir_.File("cust.DBF")), table);
  EXPECT_FALSE(OpensExclusively(dir_.File("cust.DBF"))) << "still held by the open file";
  EXPECT_EQ(st_.Close(f), 0);
}

}  // namespace
