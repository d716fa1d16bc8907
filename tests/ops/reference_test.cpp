// OPEN of the reference set another Clipper-compatible program wrote (cust.dbf with cust.dbt
// and its indexes), through declarations that match it and declarations that do not. The files
// are copies in the test's directory.
#include "driver/key_names.h"
#include "ops_test_support.h"
#include "table/dbf_records.h"

namespace {

// cust_dsc.ntx of the shared reference list is left out, because no declaration here has a key for
// it.
const char* const kReferenceFiles[] = {"cust.dbf", "cust.dbt", "cust_name.ntx", "cust_id.ntx",
                                       "cust_amt.ntx", "cust_born.ntx", "cust_nc.ntx"};

class ReferenceOpen : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    std::string fixtures = FixturesDir();
    // A skip in SetUp keeps the test body from running, so no test sees a half-copied set.
    if (fixtures.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
    for (const char* name : kReferenceFiles) {
      std::filesystem::copy_file(fixtures + "/" + name, dir_.File(name));
      // The copy can inherit a read-only permission from the fixture, which would make the opens
      // with write access fail.
      std::filesystem::permissions(dir_.File(name), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
  }

  // What a declaration may change of the one that matches.
  struct Change {
    // The defaults describe the declaration that matches the files, so a test sets only the member
    // whose effect it wants to see. A null extra key or memo declares nothing.
    const char* cityName = "";
    uint8_t nameType = kHostTypePictured;
    const char* amountName = "";
    const char* nameKey = "cust_name";
    const char* extraKey = nullptr;
    uint32_t extraKeyAttributes = kKeyAttrDuplicates;
    const char* extraMemo = nullptr;
    const char* driverString = "";
  };
  FileDeclaration& Cust(const Change& c) {
    FileDeclaration& d = NewFile(dir_.File("cust"));
    d.DriverString(c.driverString);
    int id = d.Field(kHostTypeDouble, "CUS:ID", 8);
    // The length follows the type: 20 bytes for the character column, 4 for a host date.
    int name = d.Field(c.nameType, "CUS:NAME", c.nameType == kHostTypePictured ? 20 : 4);
    int city = d.Field(kHostTypePictured, "CUS:CITY", 15, Named(c.cityName));
    int born = d.Field(kHostTypeDate, "CUS:BORN", 4);
    d.Field(kHostTypeByte, "CUS:PAID", 1);
    int amount = d.Field(kHostTypeDouble, "CUS:AMOUNT", 8, Named(c.amountName));
    d.Field(kHostTypeLong, "CUS:NOTES", 4);
    d.Key(c.nameKey, "CUS:BYNAME", {name}, kKeyAttrDuplicates);
    d.Key("cust_id", "CUS:BYID", {id});
    d.Key("cust_amt", "CUS:BYAMOUNT", {amount}, kKeyAttrDuplicates);
    d.Key("cust_born", "CUS:BYBORN", {born}, kKeyAttrDuplicates);
    d.Key("cust_nc", "CUS:BYNC", {name, city}, kKeyAttrDuplicates);
    // The extra key comes after the five matching ones, so keys 0 to 4 keep their places in the
    // block.
    if (c.extraKey) d.Key(c.extraKey, "CUS:EXTRA", {name}, c.extraKeyAttributes);
    d.Memo("NOTES", "CUS:NOTES", 4096);
    // Only the memo is declared; no field CUS:REMARKS exists for it to point to.
    if (c.extraMemo) d.Memo(c.extraMemo, std::string("CUS:") + c.extraMemo, 100);
    return d;
  }

  void ExpectNothingHeld() {
    for (const char* name : kReferenceFiles)
      EXPECT_TRUE(OpensExclusively(dir_.File(name))) << name << " is still held";
  }

  // The records marked deleted, read through the table engine.
  int DeletedRecords() {
    // The table is opened shared, so this must run while no file holds it exclusively, that is
    // after CLOSE for mode 0.
    int32_t table = -1;
    EXPECT_EQ(DbfOpen(&table, dir_.File("cust.dbf").c_str(),
                      kDbfDialectClipper | kDbfOpenReadOnly | kDbfOpenShared),
              0);
    int32_t count = 0;
    EXPECT_EQ(DbfRecordCount(table, &count), 0);
    int deleted = 0;
    // Status 201 is how the engine reports a record marked deleted; each comparison adds 1 or 0.
    for (int32_t n = 1; n <= count; ++n) deleted += DbfReadRecord(table, n) == 201;
    EXPECT_EQ(DbfClose(table), 0);
    return deleted;
  }
};

TEST_F(ReferenceOpen, AMatchingDeclarationOpensTheSetWithTheStoredExpressions) {
  FileDeclaration& d = Cust({});
  HostFile* f = d.Build();
  ASSERT_EQ(st_.Open(f, 0), 0);
  EXPECT_TRUE(HostDeclErrors().empty());
  Drv_FCB* fcb = f->slot;
  const char* expressions[] = {"UPPER(NAME)", "ID", "AMOUNT", "BORN", "NAME+CITY"};
  // These are the widths of the stored keys, not of the host fields: BORN takes 8 characters
  // though the host date has 4 bytes, and NAME+CITY takes 20 + 15 = 35.
  const int32_t lengths[] = {20, 6, 10, 8, 35};
  for (int i = 0; i < 5; ++i) {
    const Drv_KCB& key = fcb->keys[i];
    EXPECT_NE(Val(key.state) & kKeyStateOpen, 0u) << i;
    EXPECT_TRUE(SameKeyExpression(Val(key.expression), expressions[i])) << Val(key.expression);
    EXPECT_EQ(Val(key.keyLength), lengths[i]) << expressions[i];
  }
  EXPECT_NE(Val(fcb->engineFlags) & kEngineMemoOpen, 0u);
  ASSERT_EQ(st_.Close(f), 0);
  ExpectNothingHeld();
}

struct Mismatch {
  const char* what;
  int32_t code;
  // An empty list means that the code must come back without any report, so a report too many
  // fails the row as well.
  std::vector<int32_t> reports;  // codes of the declaration-error reports
};

TEST_F(ReferenceOpen, AMismatchAnswersItsCodeAndLeavesNothingOpen) {
  struct Row {
    Mismatch expected;
    Change change;
  };
  std::vector<Row> rows;
  {
    Change c;
    c.cityName = "TOWN";
    rows.push_back({{"a field name that is not the column's", kHostBadStructure, {0}}, c});
  }
  {
    Change c;
    c.nameType = kHostTypeDate;
    rows.push_back({{"a date field over a character column", kHostBadDeclaration, {700}}, c});
  }
  {
    Change c;
    // The width stays 10, the length of the stored key; only the number of decimals disagrees.
    c.amountName = "AMOUNT=N(10,0)";
    rows.push_back({{"a numeric key with other decimals", kHostBadStructure, {}}, c});
  }
  {
    Change c;
    // The index stores UPPER(NAME), so the same column without the function must be refused.
    c.nameKey = "cust_name=C[NAME]";
    rows.push_back({{"an expression that differs from the stored one", kHostBadStructure, {}}, c});
  }
  {
    Change c;
    c.extraKey = "nosuch";
    rows.push_back({{"a missing index file", kHostBadKey, {}}, c});
    // Each row holds its own copy of the change, so altering c here leaves the row pushed above as
    // it was, and this one still names nosuch.
    c.extraKeyAttributes = kKeyAttrIndex;
    rows.push_back({{"a missing index file of an INDEX", kHostBadKey, {}}, c});
  }
  {
    Change c;
    c.extraMemo = "REMARKS";
    rows.push_back({{"a memo without its pointer field", kHostBadStructure, {}}, c});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected.what);
    // Reports gather until they are cleared; without this a row would also see those of the rows
    // before it.
    HostClearDeclErrors();
    FileDeclaration& d = Cust(row.change);
    HostFile* f = d.Build();
    EXPECT_EQ(st_.Open(f, 0x42), row.expected.code);
    std::vector<int32_t> reports;
    for (const DeclErrorReport& r : HostDeclErrors()) reports.push_back(r.code);
    EXPECT_EQ(reports, row.expected.reports);
    ASSERT_NE(f->slot, nullptr);
    EXPECT_EQ(Val(f->slot->destroyPending), 1) << "the next operation starts from a fresh block";
    EXPECT_EQ(Val(f->slot->status) & kStatusOpen, 0u);
    // Checked before DESTROY, so it is the failed OPEN itself that must have closed everything.
    ExpectNothingHeld();
    // Ends the row with its block gone, so the next declaration of the same files starts afresh.
    EXPECT_EQ(st_.Destroy(f), 0);
  }
}

TEST_F(ReferenceOpen, AMissingMemoFileAnswers73) {
  std::filesystem::remove(dir_.File("cust.dbt"));
  FileDeclaration& d = Cust({});
  EXPECT_EQ(st_.Open(d.Build(), 0x42), 73);
  // ExpectNothingHeld would ask for the removed memo file too, so only the files still present are
  // checked.
  for (const char* name : kReferenceFiles) {
    if (std::filesystem::exists(dir_.File(name))) {
      EXPECT_TRUE(OpensExclusively(dir_.File(name))) << name;
    }
  }
}

TEST_F(ReferenceOpen, RecoverInTheDriverStringRecallsEveryDeletedRecordAtOpen) {
  FileDeclaration& probe = Cust({});
  HostFile* p = probe.Build();
  ASSERT_EQ(st_.Name(p), 0);  // a block, so that the table engine runs
  // The starting count, without which the final 0 would prove nothing.
  ASSERT_EQ(DeletedRecords(), 20);

  Change readOnly;
  readOnly.driverString = "/RECOVER";
  FileDeclaration& r = Cust(readOnly);
  HostFile* fr = r.Build();
  // Mode 0 opens the table read-only, so the recall cannot write and the 20 marks must survive.
  ASSERT_EQ(st_.Open(fr, 0), 0) << "a recall that fails does not fail the OPEN";
  ASSERT_EQ(st_.Close(fr), 0);
  EXPECT_EQ(DeletedRecords(), 20);

  Change with;
  with.driverString = "/BUFFERS 20 /RECOVER";
  FileDeclaration& w = Cust(with);
  HostFile* fw = w.Build();
  // Mode 0x42 gives write access, so the recall takes effect. The other option before /RECOVER
  // also shows that it is found further along the string.
  ASSERT_EQ(st_.Open(fw, 0x42), 0);
  ASSERT_EQ(st_.Close(fw), 0);
  EXPECT_EQ(DeletedRecords(), 0);
}

}  // namespace
