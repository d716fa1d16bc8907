/*
 * Checks how a key's type and length are found by evaluating its expression on sample values, and
 * how components whose negative numbers would sort wrongly are marked. Declare opens the table and
 * leaves the key parsed, with an expression that is registered; the tests then run InferKeyType
 * and, where order matters, NegativeOrderTest after it. The last test reaches the same marking
 * through CREATE and OPEN instead. Results are read from the key block, and the record image must
 * survive both steps unchanged.
 */
#include <fstream>
#include <iterator>

#include "driver/key_expression.h"
#include "driver/key_type.h"
#include "hostif/trace_file.h"
#include "key_index_support.h"
#include "table/dbf_records.h"
#include "table/fields.h"

namespace {

// A table ORDERS with NAME C 20, ORDDATE D, AMOUNT N 10.2, PAID L and CODE C 6, declared with
// fields of the same names (AMOUNT a double) and the key each test gives.
class KeyTypes : public KeyIndexTest {
 protected:
  Drv_FCB* Declare(const std::string& keyName, std::vector<int32_t> components) {
    // The table is made once per test; later calls only declare it again, and OpenTable closes the
    // previous block's table first.
    if (!tableMade_) {
      MakeTable("ORDERS.DBF", {Column("NAME", 'C', 20), Column("ORDDATE", 'D', 8),
                               Column("AMOUNT", 'N', 10, 2), Column("PAID", 'L', 1),
                               Column("CODE", 'C', 6)});
      tableMade_ = true;
    }
    FileDeclaration& d = NewFile(dir_.File("ORDERS.DBF"));
    d.Field(kHostTypePictured, "NAME", 20);
    d.Field(kHostTypeDate, "ORDDATE", 4);
    d.Field(kHostTypeDouble, "AMOUNT", 8);
    d.Field(kHostTypeByte, "PAID", 1);
    d.Field(kHostTypePictured, "CODE", 6);
    d.Key(keyName, "K", std::move(components));
    Drv_FCB* fcb = Block(d);
    if (!fcb) return nullptr;
    OpenTable(fcb);
    // A failed ASSERT in OpenTable leaves only that function, so a table that did not open has to
    // be caught here.
    if (fcb->table < 0) return nullptr;
    EXPECT_EQ(ParseKeyName(fcb, &fcb->keys[0]), 0);
    // A NAME without brackets gets its expression from the components: "K" over component 3
    // becomes AMOUNT.
    if (!fcb->keys[0].expression) {
      EXPECT_EQ(GenerateExpression(&fcb->keys[0]), 0);
    }
    EXPECT_EQ(RegisterExpression(&fcb->keys[0]), 0);
    return fcb;
  }
  bool tableMade_ = false;
};

TEST_F(KeyTypes, AreInferredFromSampleValues) {
  struct Case {
    const char* name;
    std::vector<int32_t> components;
    char type;
    int32_t length;
  };
  // Lengths are those of the evaluated samples. TRIM(NAME) still gives 20, so the sample must fill
  // the field to its end; LEFT(NAME,5)+CODE gives 5 + 6 = 11, and NAME with the 11 characters of
  // STR gives 31.
  const Case cases[] = {
      {"K=C[TRIM(NAME)]", {1}, 'C', 20},
      {"K=C[DTOS(ORDDATE)]", {2}, 'C', 8},
      {"K=C[NAME+DTOS(ORDDATE)]", {1, 2}, 'C', 28},
      {"K", {3}, 'N', 10},
      {"K", {2}, 'D', 8},
      {"K=C[LEFT(NAME,5)+CODE]", {1, 5}, 'C', 11},
      {"K=C", {1, 3}, 'C', 31},  // NAME+STR(AMOUNT+ 10000000,11,2)
      {"K=N[VAL(CODE)]", {5}, 'N', 8},
      {"K=C[DESCEND(NAME)]", {1}, 'C', 20},
      {"K=N[FLOAT(AMOUNT)]", {3}, 'N', 8},  // a float is kept as a number
      {"K=C[PADR(NAME,25)]", {1}, 'C', 25},
      {"K=C[PADL(CODE,3)+PADC(CODE,9,'*')]", {5}, 'C', 12},
      {"K=C[STRZERO(AMOUNT,12,2)]", {3}, 'C', 12},
      {"K=C[STR(YEAR(ORDDATE))+STRZERO(MONTH(ORDDATE),2)+STRZERO(DAY(ORDDATE),2)]", {2}, 'C', 9},
  };
  for (const Case& c : cases) {
    Drv_FCB* fcb = Declare(c.name, c.components);
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    ASSERT_EQ(InferKeyType(fcb, key), 0) << c.name;
    EXPECT_EQ(Val(key->keyType), c.type) << c.name;
    EXPECT_EQ(Val(key->keyLength), c.length) << c.name;
  }
}

TEST_F(KeyTypes, ThatCannotBeInferredOrDifferFromTheNamesAnswer47) {
  struct Case {
    const char* name;
    std::vector<int32_t> components;
  };
  const Case cases[] = {
      {"K=C[NAME+AMOUNT]", {1, 3}},  // text plus number does not evaluate
      {"K=N[NAME]", {1}},            // the NAME says N, the expression gives C
      {"K=D[AMOUNT]", {3}},
      {"K", {4}},                    // a logical is no key value
      {"K=C[.NOT.DELETED()]", {1}},
  };
  for (const Case& c : cases) {
    Drv_FCB* fcb = Declare(c.name, c.components);
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    // Holds the type the NAME gave, or 0, because a refused inference must leave it as it was.
    const int32_t type = key->keyType;
    EXPECT_EQ(InferKeyType(fcb, key), kHostBadStructure) << c.name;
    EXPECT_EQ(Val(key->keyType), type) << c.name;
  }
}

TEST_F(KeyTypes, AValueThatIsNoKeyIsTracedAsAnInvalidKeyType) {
  Drv_FCB* fcb = Declare("K", {4});
  ASSERT_NE(fcb, nullptr);
  std::string log = dir_.File("trace.log");
  // The trace is logged only around the inference, and logging stops before the file is read back.
  ASSERT_TRUE(Val(fcb->trace)->StartLogging(log.c_str()));
  EXPECT_EQ(InferKeyType(fcb, &fcb->keys[0]), kHostBadStructure);
  Val(fcb->trace)->StopLogging();
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The L is the type of the value that PAID evaluates to.
  EXPECT_NE(text.find("Invalid Key type L"), std::string::npos) << text;
}

// The samples go into the record image of the open table; its current record stays as it was.
TEST_F(KeyTypes, LeaveTheRecordImageAsItWas) {
  // Text, date and number all take part, so a sample of each kind has to be put in and taken out
  // again.
  Drv_FCB* fcb = Declare("K=C[NAME+DTOS(ORDDATE)+STR(AMOUNT)]", {1, 2, 3});
  ASSERT_NE(fcb, nullptr);
  // Field indexes of the table calls start at 0, while key components start at 1: index 2 here is
  // component 3, AMOUNT.
  ASSERT_EQ(DbfPutFieldText(fcb->table, 0, "SMITH"), 0);
  FieldValue amount;
  amount.number = -12.5;
  ASSERT_EQ(DbfPutFieldValue(fcb->table, 2, &amount), 0);
  int32_t length = 0, fields = 0;
  uint8_t* image = nullptr;
  ASSERT_EQ(DbfRecordLayout(fcb->table, &length, &fields, &image), 0);
  // A copy is needed because image points at the live record; comparing through the pointer alone
  // would compare the record with itself.
  std::vector<uint8_t> before(image, image + length);
  ASSERT_EQ(InferKeyType(fcb, &fcb->keys[0]), 0);
  NegativeOrderTest(fcb, &fcb->keys[0]);
  EXPECT_EQ(std::vector<uint8_t>(image, image + length), before);
}

// A character key over a number that STR formats puts negative numbers after positive ones
// ("-" sorts after " "); the generated form, which adds a power of ten first, does not.
TEST_F(KeyTypes, TheNegativeOrderTestMarksComponentsWhoseNegativesSortLast) {
  struct Case {
    const char* name;
    std::vector<int32_t> components;
    std::vector<uint8_t> marks;
  };
  // With STR(AMOUNT,10,2), -12.5 gives "    -12.50" and 12.5 gives "     12.50"; they first differ
  // where "-" meets a blank, so the negative sorts last. After adding 10000000 they are "
  // 9999987.50" and "10000012.50", which sort correctly.
  const Case cases[] = {
      {"K=C[STR(AMOUNT,10,2)]", {3}, {1}},
      {"K=C[NAME+STR(AMOUNT,10,2)]", {1, 3}, {0, 1}},
      {"K=C", {1, 3}, {0, 0}},  // NAME+STR(AMOUNT+ 10000000,11,2)
      {"K=C[STR(AMOUNT+ 10000000,11,2)]", {3}, {0}},
  };
  for (const Case& c : cases) {
    Drv_FCB* fcb = Declare(c.name, c.components);
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    ASSERT_EQ(InferKeyType(fcb, key), 0) << c.name;
    NegativeOrderTest(fcb, key);
    bool any = false;
    for (size_t i = 0; i < c.marks.size(); ++i) {
      // Marks run parallel to the components, and a missing array counts as no marks at all.
      const uint8_t mark = key->marks ? key->marks[i] : 0;
      EXPECT_EQ(mark, c.marks[i]) << c.name << " component " << i;
      any = any || c.marks[i];
    }
    // One marked component is enough to set lowestRule for the whole key.
    EXPECT_EQ(Val(key->lowestRule), any ? 1 : 0) << c.name;
  }
}

TEST_F(KeyTypes, TheNegativeOrderTestLeavesNumericKeysAndKeysWithoutNumbersAlone) {
  for (const char* name : {"K", "K=C[NAME]"}) {
    // "K" is a numeric key over AMOUNT, and the other a character key over NAME with no number in
    // it; neither may even get a marks array.
    Drv_FCB* fcb = Declare(name, {std::string(name) == "K" ? 3 : 1});
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    ASSERT_EQ(InferKeyType(fcb, key), 0) << name;
    NegativeOrderTest(fcb, key);
    EXPECT_EQ(Val(key->marks), nullptr) << name;
    EXPECT_EQ(Val(key->lowestRule), 0) << name;
  }
}

// At OPEN the test runs with the index's own geometry, after the check.
TEST_F(KeyTypes, CheckKeyIndexRunsTheNegativeOrderTest) {
  Drv_FCB* fcb = Declare("BYSTR=C[STR(AMOUNT,10,2)]", {3});
  ASSERT_NE(fcb, nullptr);
  ASSERT_EQ(CreateKey(fcb, &fcb->keys[0]), 0);
  // This declaration names neither type nor expression. One generated from component 3 would be
  // plain AMOUNT, a numeric key without marks, so the mark expected below proves that the
  // expression stored in the index was used.
  fcb = Declare("BYSTR", {3});
  ASSERT_NE(fcb, nullptr);
  Drv_KCB* key = &fcb->keys[0];
  ASSERT_EQ(OpenKey(fcb, key), 0);
  EXPECT_EQ(Val(key->lowestRule), 1);
  ASSERT_NE(Val(key->marks), nullptr);
  EXPECT_EQ(key->marks[0], 1);
}

}  // namespace
