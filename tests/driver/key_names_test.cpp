/*
 * Checks how a key's NAME text is split into an index file, a key type and an expression, and how
 * expressions are compared. Each parsing test declares a file through KeyOf, runs ParseKeyName on
 * its single key and reads the results from the key block. No table is opened, so the outcome
 * rests on the declaration alone.
 */
#include "driver/key_names.h"
#include "driver_test_support.h"
#include "table/engine_error.h"

namespace {

class KeyNames : public DriverTest {
 protected:
  // A file in the test directory with fields NAME and CITY and one key of the given NAME.
  Drv_KCB* KeyOf(const std::string& keyName, std::vector<int32_t> components = {1}) {
    FileDeclaration& d = NewFile(dir_.File("CUST.DBF"));
    d.Field(kHostTypePictured, "NAME", 10);
    d.Field(kHostTypePictured, "CITY", 10);
    d.Key(keyName, "LABEL", std::move(components));
    fcb_ = Block(d);
    return fcb_ ? &fcb_->keys[0] : nullptr;
  }
  // The block of the key KeyOf returned last; another call replaces it, so an earlier key must not
  // be paired with it.
  Drv_FCB* fcb_ = nullptr;
};

TEST_F(KeyNames, GiveTheIndexFileTheTypeAndTheExpression) {
  Drv_KCB* key = KeyOf("custname=C[UPPER(NAME)]");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(ParseKeyName(fcb_, key), 0);
  // A bare name is put in upper case, gets .NTX and lands in the table's directory.
  EXPECT_EQ(std::string(Val(key->indexFileName)), dir_.File("CUSTNAME.NTX"));
  EXPECT_EQ(Val(key->keyType), 'C');
  EXPECT_STREQ(Val(key->expression), "UPPER(NAME)");
}

TEST_F(KeyNames, AFileAloneHasNoTypeAndNoExpression) {
  Drv_KCB* key = KeyOf("BYNAME");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(ParseKeyName(fcb_, key), 0);
  EXPECT_EQ(std::string(Val(key->indexFileName)), dir_.File("BYNAME.NTX"));
  // Type 0 and a null expression mean "not given", which lets OPEN take them from the index.
  EXPECT_EQ(Val(key->keyType), 0);
  EXPECT_EQ(Val(key->expression), nullptr);
}

TEST_F(KeyNames, AGivenDirectoryIsUsedAsGiven) {
  std::string other = dir_.File("Sub");
  Drv_KCB* key = KeyOf(other + "/ByCity=N");
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(ParseKeyName(fcb_, key), 0);
  // With a directory given, the name keeps its case and only the extension is added.
  EXPECT_EQ(std::string(Val(key->indexFileName)), other + "/ByCity.NTX");
  EXPECT_EQ(Val(key->keyType), 'N');
}

TEST_F(KeyNames, MalformedNamesAreBadKeyExpressions) {
  // Besides bad types and brackets, a file name of 255 characters and an expression of 256 are
  // refused.
  for (std::string name : std::vector<std::string>{"CUSTNAME=X", "A=C[NAME", "A=[NAME]X", "A=CD", "A=C[NA]ME]",
                           std::string(255, 'A'), "A=[" + std::string(256, 'B') + "]"}) {
    Drv_KCB* key = KeyOf(name);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(ParseKeyName(fcb_, key), kErrBadKeyExpression) << name;
  }
}

TEST(KeyExpressions, CompareInTheirNormalForm) {
  EXPECT_TRUE(SameKeyExpression("UPPER(NAME)", "Upper( NAME )"));
  EXPECT_TRUE(SameKeyExpression("NAME + CITY", "NAME+CITY"));
  EXPECT_FALSE(SameKeyExpression("NAME+CITY", "CITY+NAME"));
  EXPECT_EQ(NormalExpression("upper( name )"), "UPPER(NAME)");
}

TEST_F(KeyNames, AKeyIsComputedUnlessItsExpressionIsItsOneField) {
  struct Case {
    const char* name;
    std::vector<int32_t> components;
    bool computed;
  };
  // Comparison uses the normal form: [ name ] becomes NAME, the field of component 1, so it is not
  // computed. Two components are computed even without an expression.
  for (const Case& c : {Case{"K", {1}, false}, Case{"K=C[ name ]", {1}, false},
                        Case{"K=C[CITY]", {1}, true}, Case{"K=C[UPPER(NAME)]", {1}, true},
                        Case{"K", {1, 2}, true}, Case{"K=C[NAME+CITY]", {1, 2}, true}}) {
    Drv_KCB* key = KeyOf(c.name, c.components);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(ParseKeyName(fcb_, key), 0) << c.name;
    EXPECT_EQ(KeyIsComputed(key), c.computed) << c.name;
  }
}

}  // namespace
