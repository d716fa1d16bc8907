// The functions that people's own indexes are keyed on (STRZERO, PADR, PADL, PADC, YEAR,
// MONTH, DAY): one table of the values Clipper gives, then their registration from a key's
// text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "expr/parser.h"
#include "expr_test_util.h"

namespace {

const std::vector<FieldDef> kFields = {
    {"NAME", 'C', 8, 0}, {"CODE", 'N', 5, 0}, {"NEG", 'N', 6, 1}, {"ZERO", 'N', 5, 0},
    {"AMT", 'N', 8, 2},  {"D", 'D', 8, 0},    {"BLANK", 'D', 8, 0}, {"EMPTY", 'C', 4, 0},
    {"PAID", 'L', 1, 0},
};
const std::vector<std::string> kValues = {"Smith", "42",       "-3.5", "     ", "12.50",
                                          "19640820", "        ", "    ", "T"};

class KeyFunctionsTest : public ExprTest {
 protected:
  void SetUp() override {
    ExprTest::SetUp();
    MakeTable("PEOPLE.DBF", kFields, {kValues});
    ASSERT_EQ(DbfReadRecord(table_, 1), 0);
  }
};

struct Case {
  const char* expression;
  int32_t rc;
  char type;
  std::string text;  // C
  double number;     // N
};

std::vector<Case> Cases() {
  constexpr int32_t kBad = kErrBadKeyExpression;
  return {
      // STRZERO: STR's text, leading spaces made zeros, a minus sign first.
      {"STRZERO(CODE)", 0, 'C', "00042", 0},  // the field's width
      {"STRZERO(CODE,7)", 0, 'C', "0000042", 0},
      {"STRZERO(CODE,5,2)", 0, 'C', "42.00", 0},
      {"STRZERO(NEG)", 0, 'C', "-003.5", 0},  // width 6, 1 decimal
      {"STRZERO(NEG,8,2)", 0, 'C', "-0003.50", 0},
      {"STRZERO(CODE-50,5,0)", 0, 'C', "-0008", 0},
      {"STRZERO(-5,2,0)", 0, 'C', "-5", 0},
      {"STRZERO(ZERO)", 0, 'C', "00000", 0},  // a blank number is 0
      {"STRZERO(1234,4,0)", 0, 'C', "1234", 0},
      {"STRZERO(CODE,1)", 0, 'C', "9", 0},        // does not fit: STR's nines
      {"STRZERO(CODE-500,3,0)", 0, 'C', "-99", 0},  // nor does -458 in 3
      {"STRZERO(AMT,8)", 0, 'C', "00012.50", 0},
      {"STRZERO(NAME)", kBad, 0, "", 0},
      {"STRZERO(D)", kBad, 0, "", 0},
      {"STRZERO(CODE,0)", kBad, 0, "", 0},
      // PADR, PADL, PADC: filled to the width; a longer text keeps its first characters.
      {"PADR(NAME,10)", 0, 'C', "Smith     ", 0},
      {"PADR(TRIM(NAME),6,'*')", 0, 'C', "Smith*", 0},
      {"PADL(TRIM(NAME),7,'*')", 0, 'C', "**Smith", 0},
      {"PADC(TRIM(NAME),8,'*')", 0, 'C', "*Smith**", 0},  // the odd one on the right
      {"PADC(TRIM(NAME),9,'-')", 0, 'C', "--Smith--", 0},
      {"PADR(TRIM(NAME),7,'x')", 0, 'C', "SmithXX", 0},   // texts are upper-cased first
      {"PADR(TRIM(NAME),7,'#?')", 0, 'C', "Smith##", 0},  // the fill's first character
      {"PADR(TRIM(NAME),7,'')", 0, 'C', "Smith  ", 0},    // an empty fill is a space
      {"PADR(NAME,3)", 0, 'C', "Smi", 0},
      {"PADL(NAME,3)", 0, 'C', "Smi", 0},
      {"PADC(NAME,3)", 0, 'C', "Smi", 0},
      {"PADR(NAME,0)", 0, 'C', "", 0},
      {"PADL(EMPTY,6)", 0, 'C', "      ", 0},
      {"PADR(CODE,8)", 0, 'C', "42      ", 0},     // a number as STR shows it, trimmed
      {"PADL(NEG,6,'0')", 0, 'C', "00-3.5", 0},
      {"PADL(ZERO,3)", 0, 'C', "  0", 0},
      {"PADR(D,10)", 0, 'C', "19640820  ", 0},     // a date as DTOC gives it
      {"PADL(D,4)", 0, 'C', "1964", 0},
      {"PADR(BLANK,10)", 0, 'C', "          ", 0},
      {"PADR(NAME)", kBad, 0, "", 0},
      {"PADR(NAME,X)", kBad, 0, "", 0},
      {"PADR(NAME,5,1)", kBad, 0, "", 0},          // the fill is a text
      {"PADR(PAID,3)", kBad, 0, "", 0},
      {"PADR(NAME,5", kBad, 0, "", 0},
      // YEAR, MONTH, DAY: numbers, 0 for a blank date; STR gives them Clipper's widths.
      {"YEAR(D)", 0, 'N', "", 1964},
      {"MONTH(D)", 0, 'N', "", 8},
      {"DAY(D)", 0, 'N', "", 20},
      {"YEAR(BLANK)", 0, 'N', "", 0},
      {"MONTH(BLANK)", 0, 'N', "", 0},
      {"DAY(BLANK)", 0, 'N', "", 0},
      {"YEAR(CTOD('08/20/64'))", 0, 'N', "", 1964},  // CTOD's space-padded form
      {"DAY(CTOD('08/02/64'))", 0, 'N', "", 2},
      {"YEAR(D+200)", 0, 'N', "", 1965},
      {"MONTH(D+12)", 0, 'N', "", 9},
      {"STR(YEAR(D))", 0, 'C', " 1964", 0},
      {"STR(MONTH(D))", 0, 'C', "  8", 0},
      {"STR(DAY(D))", 0, 'C', " 20", 0},
      {"STR(YEAR(BLANK))", 0, 'C', "    0", 0},
      {"STRZERO(MONTH(D),2)", 0, 'C', "08", 0},
      {"STRZERO(DAY(BLANK),2)", 0, 'C', "00", 0},
      {"STR(YEAR(D),4)+STRZERO(MONTH(D),2)+NAME", 0, 'C', "196408Smith   ", 0},
      {"YEAR(NAME)", kBad, 0, "", 0},
      {"MONTH(CODE)", kBad, 0, "", 0},
      {"DAY()", kBad, 0, "", 0},
  };
}

TEST_F(KeyFunctionsTest, TableOfCases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.expression);
    std::string text = c.expression;
    ExprValue value;
    const int32_t rc = EvaluateExpression(table_, text.data(), &value);
    ASSERT_EQ(rc, c.rc);
    if (rc < 0) {
      EXPECT_EQ(value.type, 0);
      continue;
    }
    ASSERT_EQ(value.type, c.type);
    if (c.type == 'N') {
      EXPECT_DOUBLE_EQ(value.number, c.number);
    } else {
      EXPECT_EQ(value.text, c.text);
    }
  }
}

// A key's text registers the new functions (so the driver accepts such keys), and the names
// stay apart from the ones they resemble (STR( and STRZERO(, DAY( and a field called DAY).
TEST_F(KeyFunctionsTest, KeysRegisterThem) {
  RegistryRelease();
  for (const char* expression :
       {"STRZERO(CODE,6)", "padr(name,10)", "PADL(NAME,10)", "PADC(NAME,10)",
        "STR(YEAR(D),4)+STR(MONTH(D),2)+STR(DAY(D),2)"}) {
    SCOPED_TRACE(expression);
    bool computed = false;
    ASSERT_EQ(RegisterExpressionFunctions(expression, &computed), 0);
    EXPECT_TRUE(computed);
    std::string text = expression;
    ExprValue value;
    EXPECT_EQ(EvaluateExpression(table_, text.data(), &value), 0);
  }
  bool computed = false;
  EXPECT_EQ(RegisterExpressionFunctions("STRZEROX(CODE)", &computed), kHostErrorUnknownFunction);
  EXPECT_EQ(RegisterExpressionFunctions("PAD(NAME,3)", &computed), kHostErrorUnknownFunction);
}

}  // namespace
