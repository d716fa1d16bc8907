/*
 * Runs OPEN, CLOSE, NAME and SHARE through the host entry and checks each result from two sides:
 * the state kept in the file's block, and whether a separate handle can open the files on disk.
 * Most tests start from CreatedCustomer, which leaves a closed set in the temporary directory and
 * a second, unopened declaration of it. A file block outlives its CLOSE, so the tests read f->slot
 * afterwards to see what was reset. The later tests cover refused opens, engine handles that pass
 * from one file to another, and error codes that must not discard an open block.
 */
#include "frame/remote.h"
#include "ops_test_support.h"

namespace {

class OpenCloseTest : public OpsTest {
 protected:
  // The customer set made on disk, and a declaration of it (with a driver string) to open it.
  HostFile* CreatedCustomer(const std::string& driverString = "") {
    // Two declarations are used so that OPEN starts from a block that CREATE never touched. The
    // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    FileDeclaration& made = Customer();
    EXPECT_EQ(st_.Create(made.Build()), 0);
    EXPECT_EQ(st_.Destroy(made.File()), 0);
    FileDeclaration& d = Customer();
    d.DriverString(driverString);
    return d.Build();
  }
  // The key declared as CUSTNAME=... names its index file itself; the one declared with an empty
  // name gets its file name from the label CUS:BYID.
  const std::vector<std::string> kSet = {"BYID.NTX", "CUSTNAME.NTX", "cust.DBF", "cust.DBT"};

  // An exclusive open is refused even by a shared handle, so one forgotten table, memo or index
  // handle shows up here.
  void ExpectNothingHeld() {
    for (const std::string& name : kSet)
      EXPECT_TRUE(OpensExclusively(dir_.File(name))) << name << " is still held";
  }
};

struct ModeCase {
  int32_t mode;
  const char* driverString;
  int32_t openFlags;    // of the table, without the option flags
  uint32_t statusBits;  // 0x0040 and 0x0080
  int32_t activation;
  bool shared;          // others may open the files meanwhile
  uint32_t tableFlags;  // read-only, shared and direct-write bits of the open table
};

class OpenModes : public OpenCloseTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OpenModes, OpenTheSetAsTheAccessModeSays) {
  const ModeCase& c = GetParam();
  HostFile* f = CreatedCustomer(c.driverString);
  ASSERT_EQ(st_.Open(f, c.mode), 0);
  Drv_FCB* fcb = f->slot;
  EXPECT_EQ(Val(fcb->lastOpenFlags), c.openFlags);
  EXPECT_EQ(Val(fcb->accessMode), c.mode);
  EXPECT_EQ(Val(fcb->status) & (kStatusWriteAccess | kStatusDenyWrite), c.statusBits);
  EXPECT_NE(Val(fcb->status) & kStatusOpen, 0u);
  // The activation can differ from the mode passed to OPEN: mode 0 is reported as 0x40.
  EXPECT_EQ(HostActivationOf(f).mode, c.activation);
  DbfInfoRecord info;
  ASSERT_EQ(DbfInfo(fcb->table, &info), 0);
  EXPECT_EQ(info.flags, c.tableFlags);
  EXPECT_NE(Val(fcb->engineFlags) & kEngineMemoOpen, 0u);
  for (int i = 0; i < 2; ++i) EXPECT_NE(Val(fcb->keys[i].state) & kKeyStateOpen, 0u);
  // While the set is open no mode lets another handle have a file exclusively; only the shared
  // modes let it in at all. This holds for the memo and the indexes as well as the table.
  for (const std::string& name : kSet) {
    EXPECT_EQ(OpensShared(dir_.File(name)), c.shared) << name;
    EXPECT_FALSE(OpensExclusively(dir_.File(name))) << name;
  }
  ASSERT_EQ(st_.Close(f), 0);
  // CLOSE must also clear the access bits, or a later open in another mode would inherit them.
  EXPECT_EQ(Val(f->slot->status) & (kStatusOpen | kStatusWriteAccess | kStatusDenyWrite), 0u);
  ExpectNothingHeld();
}

// The driver string changes the result for the same mode: 0x02 alone gives flags 0x1000 and a
// direct-write table, while 0x02 with /BUFFERS=20 gives 0 and no direct write. The 0x12 row does
// the same with a blank in place of the equals sign, so both spellings must be parsed.
INSTANTIATE_TEST_SUITE_P(
    Modes, OpenModes,
    ::testing::Values(
        ModeCase{0x42, "", 0xE00, kStatusWriteAccess, 0x42, true, kTableShared | kTableDirectWrite},
        ModeCase{0, "", 0x1100, 0, 0x40, false, kTableReadOnly | kTableDirectWrite},
        ModeCase{0x40, "", 0xF00, 0, 0x40, true, kTableReadOnly | kTableShared | kTableDirectWrite},
        ModeCase{0x02, "", 0x1000, kStatusWriteAccess, 0x02, false, kTableDirectWrite},
        ModeCase{0x12, "", 0x1000, kStatusWriteAccess | kStatusDenyWrite, 0x12, false,
                 kTableDirectWrite},
        ModeCase{0x22, "", 0, kStatusWriteAccess | kStatusDenyWrite, 0x22, false, 0},
        // Read-only deny-write and deny-read open the set exclusively, as mode 0 does.
        ModeCase{0x20, "", 0x100, kStatusDenyWrite, 0x20, false, kTableReadOnly},
        ModeCase{0x30, "", 0x100, kStatusDenyWrite, 0x30, false, kTableReadOnly},
        ModeCase{0x02, "/BUFFERS=20", 0, kStatusWriteAccess, 0x02, false, 0},
        ModeCase{0x12, "/BUFFERS 20", 0, kStatusWriteAccess | kStatusDenyWrite, 0x12, false, 0}));

TEST_F(OpenCloseTest, FilesWhoseSizeDisagreesWithTheirHeaderStillOpen) {
  HostFile* f = CreatedCustomer();
  // The stream is a temporary that closes at the end of the statement, so it holds no handle when
  // OPEN runs.
  std::ofstream(dir_.File("cust.DBF"), std::ios::app | std::ios::binary) << "xxxxx";
  std::ofstream(dir_.File("CUSTNAME.NTX"), std::ios::app | std::ios::binary) << "xxxxx";
  ASSERT_EQ(st_.Open(f, 0x42), 0);
  // Key 0 is the one stored in CUSTNAME.NTX, the index that was just lengthened.
  EXPECT_NE(Val(f->slot->keys[0].state) & kKeyStateOpen, 0u) << "the index is adopted";
  ASSERT_EQ(st_.Close(f), 0);
  ExpectNothingHeld();
}

TEST_F(OpenCloseTest, NameAnswersTheDeclaredNameClosedAndTheCompletedNameOpen) {
  HostFile* f = CreatedCustomer();
  ASSERT_EQ(st_.Name(f), 0);
  EXPECT_EQ(st_.AnswerText(), dir_.File("cust"));
  ASSERT_EQ(st_.Open(f, 0x42), 0);
  ASSERT_EQ(st_.Name(f), 0);
  EXPECT_EQ(st_.AnswerText(), dir_.File("cust.DBF"));
  ASSERT_EQ(st_.Close(f), 0);
  ASSERT_EQ(st_.Name(f), 0);
  EXPECT_EQ(st_.AnswerText(), dir_.File("cust"));

  // The host's other length conventions.
  for (int32_t convention : {kTextNulTerminated, kTextLengthByte}) {
    // This file is never opened or created; NAME alone must find the end of the text, without
    // counting the terminator or the length byte as part of it.
    FileDeclaration& d = NewFile("orders");
    d.NameLength(convention);
    ASSERT_EQ(st_.Name(d.Build()), 0);
    EXPECT_EQ(st_.AnswerText(), "orders") << convention;
  }
}

TEST_F(OpenCloseTest, AFileWithoutANameAnswers45) {
  FileDeclaration& d = NewFile("");
  // With a field declared, the empty name is the only thing OPEN can object to.
  d.Field(kHostTypePictured, "NAME", 10);
  EXPECT_EQ(st_.Open(d.Build(), 0x42), kHostBadName);
}

TEST_F(OpenCloseTest, EveryLocalOpenAnswers90WhileARemoteLinkIsRegistered) {
  HostFile* f = CreatedCustomer();
  FakeRemoteModule fake;
  HostInstallFakeRemote(&fake);
  FileDeclaration& other = NewFile("REMOTE");
  HostFile* g = other.Build();
  // The link is set on g, yet it is f that gets refused: the registration counts for the whole
  // driver, not for one file.
  ASSERT_EQ(st_.PropSet(g, 0, kRemoteLinkProperty, "ELSEWHERE.DBF"), 0);
  ASSERT_TRUE(RemoteActive());
  EXPECT_EQ(st_.Open(f, 0x42), kHostFileSystem);
  EXPECT_EQ(st_.Share(f, 0x42), kHostFileSystem);
  ExpectNothingHeld();
  ASSERT_EQ(st_.PropSet(g, 0, kRemoteLinkProperty, ""), 0);
  // The same file and block open now, so the refusals above left nothing behind in f.
  EXPECT_EQ(st_.Open(f, 0x42), 0);
}

// Engine handles are reused: a table closed by one file gives its handle to the next one opened.
// A second CLOSE of the first file (here the one inside the DESTROY of its stale block) must not
// reach the handle the other file holds now.
TEST_F(OpenCloseTest, CloseClosesOnlyWhatItsFileHasOpen) {
  TestDir other;
  FileDeclaration& a = Customer();
  HostFile* fa = a.Build();
  ASSERT_EQ(st_.Create(fa), 0);
  FileDeclaration& b = NewFile(other.File("orders"));
  b.Attributes(kFileAttrCreate);
  int number = b.Field(kHostTypeDouble, "ORD:NUMBER", 8);
  b.Field(kHostTypeLong, "ORD:NOTES", 4);
  b.Key("", "ORD:BYNUMBER", {number});
  b.Memo("NOTES", "ORD:NOTES", 100);
  HostFile* fb = b.Build();
  ASSERT_EQ(st_.Create(fb), 0);

  ASSERT_EQ(st_.Open(fa, 0x42), 0);
  ASSERT_EQ(st_.Close(fa), 0);
  Drv_FCB* stale = fa->slot;
  // A handle of -1 marks an entry as closed. Were the old numbers kept, the next CLOSE of fa would
  // act on whatever file had been given them since.
  EXPECT_EQ(Val(stale->table), -1);
  EXPECT_EQ(Val(stale->memo), -1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Val(stale->keys[i].index), -1);

  // Mode 0x12 holds the files exclusively, so a shared open that fails below proves that the
  // handles of fb are still alive.
  ASSERT_EQ(st_.Open(fb, 0x12), 0);
  EXPECT_EQ(st_.Close(fa), 0);
  EXPECT_EQ(st_.Close(fa), 0) << "CLOSE may run any number of times";
  for (const char* name : {"orders.DBF", "BYNUMBER.NTX", "orders.DBT"})
    EXPECT_FALSE(OpensShared(other.File(name))) << name << " must still be held by its file";
  EXPECT_NE(DbfTableOf(fb->slot->table), nullptr);
  ASSERT_EQ(st_.Close(fb), 0);

  // The same after a failed OPEN, which closed what it had opened.
  FileDeclaration& broken = Customer();
  // The table and the first two indexes exist from the CREATE of fa; only this third key has no
  // file, so OPEN fails after the declaration itself was acceptable.
  broken.Key("NOSUCH", "CUS:NOSUCH", {2});
  HostFile* fc = broken.Build();
  ASSERT_EQ(st_.Open(fc, 0x42), kHostBadKey);
  ASSERT_EQ(st_.Open(fb, 0x12), 0);
  EXPECT_EQ(st_.Close(fc), 0);
  EXPECT_FALSE(OpensShared(other.File("orders.DBF")));
  EXPECT_EQ(st_.Close(fb), 0);
}

TEST_F(OpenCloseTest, AKeyOperationOnAKeyWhoseIndexIsNotOpenAnswers46) {
  FileDeclaration& made = Customer();
  made.Key("", "CUS:DYNAMIC", {}, kKeyAttrIndex);  // built later by BUILDks
  HostFile* f = made.Build();
  ASSERT_EQ(st_.Create(f), 0);
  int runs = 0;
  // The counting handler stands in for SETk, to tell a refusal made before the handler from one
  // made inside it. The comma expression counts the call and returns 0.
  ScopedHandler setk(kOpSetK, [&](OperationCall&) { return ++runs, 0; });
  ASSERT_EQ(st_.Open(f, 0x42), 0);
  EXPECT_EQ(st_.SetK(f, made.KeyObject(2)), kHostBadKey);
  // Key 2 was refused without reaching the handler; key 0 then brings the count to 1.
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(st_.SetK(f, made.KeyObject(0)), 0);
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(st_.Close(f), 0);
}

TEST_F(OpenCloseTest, A47OfAnOpenFileLeavesItOpen) {
  HostFile* f = CreatedCustomer();
  ASSERT_EQ(st_.Open(f, 0x42), 0);
  Drv_FCB* fcb = f->slot;
  // The handler fakes a 47 from NEXT. The same code from a failed OPEN marks the block for
  // discarding, which must not happen to a file that is open.
  ScopedHandler next(kOpNext, [](OperationCall&) { return kHostBadStructure; });
  EXPECT_EQ(st_.Next(f), kHostBadStructure);
  EXPECT_EQ(Val(fcb->destroyPending), 0);
  // NAME serves as the next operation, the point at which a block marked for discarding would be
  // replaced.
  ASSERT_EQ(st_.Name(f), 0);
  EXPECT_EQ(f->slot, fcb) << "the block was not discarded";
  EXPECT_NE(Val(fcb->status) & kStatusOpen, 0u);
  EXPECT_FALSE(OpensExclusively(dir_.File("cust.DBF")));
  EXPECT_EQ(st_.Close(f), 0);
}

}  // namespace
