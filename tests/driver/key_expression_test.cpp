#include <cstdlib>
#include <cstring>

#include "driver/key_expression.h"
#include "driver/key_names.h"
#include "driver_test_support.h"

namespace {

constexpr uint32_t kUpperCaseKey = 0x04;

// A file with NAME C 20, AMOUNT N 10.2 (named with a prefix and a form), ORDDATE C 8, CITY C 15,
// PAID L, X N 5, BORN D, and one key declared by the test.
class GeneratedExpressions : public DriverTest {
 protected:
  Drv_KCB* KeyOf(const std::string& keyName, std::vector<int32_t> components,
                 uint32_t attributes = 0) {
    FileDeclaration& d = NewFile(dir_.File("CUST.DBF"));
    d.Field(kHostTypePictured, "NAME", 20);
    d.Field(kHostTypeDouble, "CUS:AMOUNT", 8, Named("CUS:AMOUNT=N(10,2)"));
    d.Field(kHostTypePictured, "ORDDATE", 8);
    d.Field(kHostTypePictured, "CITY", 15);
    d.Field(kHostTypeByte, "PAID", 1);
    d.Field(kHostTypeDouble, "X", 8, Named("X=N(5)"));
    d.Field(kHostTypeDate, "BORN", 4);
    d.Key(keyName, "K", std::move(components), attributes);
    fcb_ = Block(d);
    if (!fcb_) return nullptr;
    Drv_KCB* key = &fcb_->keys[0];
    EXPECT_EQ(ParseKeyName(fcb_, key), 0);
    return key;
  }
  Drv_FCB* fcb_ = nullptr;
};

TEST_F(GeneratedExpressions, AreGeneratedFromTheComponentsByKeyAndColumnType) {
  struct Case {
    const char* name;
    std::vector<int32_t> components;
    uint32_t attributes;
    const char* expression;
    char keyType;
  };
  const Case cases[] = {
      {"K=C", {1, 2}, 0, "NAME+STR(AMOUNT+ 10000000,11,2)", 'C'},
      {"K", {1, 2}, kUpperCaseKey, "UPPER(NAME+STR(AMOUNT+ 10000000,11,2))", 'C'},
      {"K=D", {3}, 0, "CTOD(ORDDATE)", 'D'},
      {"K", {-4}, 0, "DESCEND(CITY)", 0},
      {"K=C", {6}, 0, "STR(X+ 100000,6,0)", 'C'},
      {"K", {2}, 0, "AMOUNT", 0},
      {"K=N", {2}, 0, "AMOUNT", 'N'},
      {"K=N", {1}, 0, "VAL(NAME)", 'N'},
      {"K=C", {7}, 0, "DTOS(BORN)", 'C'},
      {"K", {7, 1}, 0, "DTOS(BORN)+NAME", 'C'},
      {"K", {1}, kUpperCaseKey, "UPPER(NAME)", 'C'},
      {"K", {7}, kUpperCaseKey, "BORN", 0},  // upper-casing is for character data only
  };
  for (const Case& c : cases) {
    Drv_KCB* key = KeyOf(c.name, c.components, c.attributes);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(GenerateExpression(key), 0) << c.expression;
    EXPECT_STREQ(Val(key->expression), c.expression);
    EXPECT_EQ(Val(key->keyType), c.keyType) << c.expression;
  }
}

TEST_F(GeneratedExpressions, ThatCannotBeGeneratedAnswer76) {
  struct Case {
    const char* name;
    std::vector<int32_t> components;
  };
  const Case cases[] = {
      {"K=C", {5}},     // a logical never converts
      {"K=D", {2}},     // a number has no date
      {"K=N", {7}},     // nor a date a number
      {"K", {}},        // nothing to generate from (an INDEX built later)
  };
  for (const Case& c : cases) {
    FileDeclaration& d = NewFile(dir_.File("CUST.DBF"));
    d.Field(kHostTypePictured, "NAME", 20);
    d.Field(kHostTypeDouble, "AMOUNT", 8);
    d.Field(kHostTypePictured, "ORDDATE", 8);
    d.Field(kHostTypePictured, "CITY", 15);
    d.Field(kHostTypeByte, "PAID", 1);
    d.Field(kHostTypeDouble, "X", 8);
    d.Field(kHostTypeDate, "BORN", 4);
    d.Key(c.name, "K", c.components, c.components.empty() ? kKeyAttrIndex : 0);
    Drv_FCB* fcb = Block(d);
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    ASSERT_EQ(ParseKeyName(fcb, key), 0);
    EXPECT_EQ(GenerateExpression(key), 76) << c.name;
    EXPECT_EQ(Val(key->expression), nullptr);
  }
}

// Each component's text counts with one extra character; 255 in all is refused.
TEST_F(GeneratedExpressions, OfTooManyComponentsAnswer76) {
  for (int count : {23, 24}) {  // 23 x 11 = 253 passes, 24 x 11 = 264 does not
    FileDeclaration& d = NewFile(dir_.File("WIDE.DBF"));
    std::vector<int32_t> components;
    for (int i = 0; i < count; ++i) {
      char label[16];
      std::snprintf(label, sizeof label, "FIELD%05d", i);
      components.push_back(d.Field(kHostTypePictured, label, 2));
    }
    d.Key("K=C", "K", components);
    Drv_FCB* fcb = Block(d);
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    ASSERT_EQ(ParseKeyName(fcb, key), 0);
    EXPECT_EQ(GenerateExpression(key), count == 23 ? 0 : 76) << count;
  }
}

// A key is computed from the record unless its expression, in normal form, is exactly its one
// component's column name: a one-field key over another field's expression is computed too.
TEST_F(GeneratedExpressions, RegisteringSetsTheComputedBitUnlessTheKeyIsItsOneColumn) {
  struct Case {
    const char* name;
    std::vector<int32_t> components;
    int32_t result;
    bool computed;
  };
  const Case cases[] = {
      {"K=C[UPPER(NAME)+CITY]", {1, 4}, 0, true},
      {"K=C[ name ]", {1}, 0, false},
      {"K=C[CITY]", {1}, 0, true},
      {"K=C[NAME+CITY]", {1, 4}, 0, true},
      {"K=C[.NOT.DELETED()]", {1}, 0, true},
      {"K=C[SOUNDEX(NAME)]", {1}, 76, false},
      {"K=C[PADL(NAME,25)+PADC(CITY,9)+PADR(CITY,3)]", {1, 4}, 0, true},
      {"K=C[STRZERO(YEAR(D),4)+STR(MONTH(D),2)+STR(DAY(D),2)]", {1}, 0, true},
  };
  for (const Case& c : cases) {
    Drv_KCB* key = KeyOf(c.name, c.components);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(RegisterExpression(key), c.result) << c.name;
    EXPECT_EQ((key->state & kKeyStateComposite) != 0, c.computed) << c.name;
  }
}

}  // namespace
