// The index files of host keys against the reference indexes another Clipper-compatible program
// wrote over cust.dbf (ID N 6, NAME C 20, CITY C 15, BORN D, PAID L, AMOUNT N 10.2, NOTES M):
// cust_name.ntx "Upper( NAME )", cust_amt.ntx AMOUNT with 2 decimals, cust_dsc.ntx
// "Descend( NAME )", cust_id.ntx ID unique, cust_nc.ntx "NAME + CITY", cust_born.ntx BORN.
// Everything is opened read-only and shared.
#include "key_index_support.h"
#include "table/dbf_table.h"

namespace {

class ReferenceIndexes : public KeyIndexTest {
 protected:
  void SetUp() override {
    KeyIndexTest::SetUp();
    fixtures_ = FixturesDir();
    if (fixtures_.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  }
  // cust with one key, opened as OPEN opens it.
  Drv_FCB* Cust(const std::string& keyName, std::vector<int32_t> components,
                const char* amountName = "AMOUNT") {
    FileDeclaration& d = NewFile(fixtures_ + "/cust.dbf");
    d.Field(kHostTypeDouble, "CUS:ID", 8);
    d.Field(kHostTypePictured, "CUS:NAME", 20);
    d.Field(kHostTypePictured, "CUS:CITY", 15);
    d.Field(kHostTypeDate, "CUS:BORN", 4);
    d.Field(kHostTypeByte, "CUS:PAID", 1);
    d.Field(kHostTypeDouble, "CUS:AMOUNT", 8, Named(amountName));
    d.Field(kHostTypeLong, "CUS:NOTES", 4);
    d.Key(keyName, "CUS:KEY", std::move(components));
    d.Memo("NOTES", "CUS:NOTES", 4096);
    Drv_FCB* fcb = Block(d);
    if (fcb) OpenTable(fcb, kDbfOpenReadOnly | kDbfOpenShared);
    return fcb;
  }
  std::string fixtures_;
};

TEST_F(ReferenceIndexes, OpenWithKeysThatTakeOrMatchTheStoredExpressions) {
  struct Case {
    const char* name;
    std::vector<int32_t> components;
    const char* expression;  // the key's after the check
    char type;
    int32_t length;
    bool computed;
  };
  const Case cases[] = {
      {"cust_name=C[UPPER(NAME)]", {2}, "UPPER(NAME)", 'C', 20, true},
      {"cust_name", {2}, "UPPER(NAME)", 'C', 20, true},
      {"cust_amt", {6}, "AMOUNT", 'N', 10, false},
      {"cust_amt=N[amount]", {6}, "AMOUNT", 'N', 10, false},
      {"cust_dsc", {2}, "DESCEND(NAME)", 'C', 20, true},
      {"cust_id", {1}, "ID", 'N', 6, false},
      {"cust_nc=C[NAME + CITY]", {2, 3}, "NAME + CITY", 'C', 35, true},
      {"cust_born=D", {4}, "BORN", 'D', 8, false},
      // A key over NAME whose index holds BORN is computed from BORN, not copied from NAME.
      {"cust_born", {2}, "BORN", 'D', 8, true},
  };
  for (const Case& c : cases) {
    Drv_FCB* fcb = Cust(c.name, c.components);
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    ASSERT_EQ(OpenKey(fcb, key), 0) << c.name;
    EXPECT_NE(key->state & kKeyStateOpen, 0) << c.name;
    EXPECT_STREQ(Val(key->expression), c.expression) << c.name;
    EXPECT_EQ(Val(key->keyType), c.type) << c.name;
    EXPECT_EQ(Val(key->keyLength), c.length) << c.name;
    EXPECT_EQ((key->state & kKeyStateComposite) != 0, c.computed) << c.name;
  }
}

TEST_F(ReferenceIndexes, DeclarationsThatDoNotFitAnswer47AndKeepNothingOfTheFile) {
  struct Case {
    const char* name;
    std::vector<int32_t> components;
    const char* amountName;
  };
  const Case cases[] = {
      {"cust_name=C[NAME]", {2}, "AMOUNT"},            // another expression
      {"cust_name=N", {2}, "AMOUNT"},                  // another key type
      {"cust_amt", {6}, "AMOUNT=N(10,0)"},             // other decimals
      {"cust_amt=C", {6}, "AMOUNT"},                   // a character key over the numbers
      {"cust_dsc=C[DESCEND(CITY)]", {3}, "AMOUNT"},
  };
  for (const Case& c : cases) {
    Drv_FCB* fcb = Cust(c.name, c.components, c.amountName);
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    ASSERT_EQ(ParseKeyName(fcb, key), 0);
    const bool declared = key->expression != nullptr;
    EXPECT_EQ(OpenKey(fcb, key), kHostBadStructure) << c.name;
    if (!declared) {
      EXPECT_EQ(Val(key->expression), nullptr) << c.name;
    }
    // The index stays held until CLOSE closes it, and closes.
    EXPECT_EQ(CloseKeyIndex(key), 0);
    EXPECT_EQ(Val(key->index), -1);
  }
}

}  // namespace
