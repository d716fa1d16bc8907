// Evaluation of key expressions over a record: one table of cases, then conditions, value
// comparison, day numbers and keys computed for an index.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "expr/evaluator.h"
#include "expr/parser.h"
#include "expr_test_util.h"
#include "index/keys.h"

namespace {

const std::vector<FieldDef> kFields = {
    {"NAME", 'C', 5, 0},   {"CITY", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"D", 'D', 8, 0},
    {"S", 'C', 8, 0},      {"S2", 'C', 8, 0},    {"A", 'C', 1, 0},      {"BD", 'D', 8, 0},
    {"PAID", 'L', 1, 0},   {"NUMS", 'C', 6, 0},  {"P", 'C', 6, 0},      {"BLANK", 'D', 8, 0},
    {"BAD", 'D', 8, 0},    {"NEG", 'N', 6, 1},   {"S3", 'C', 8, 0},
};
const std::vector<std::string> kValues = {"Smith",    "LEEDS",    "12.50", "19991231", "08/20/64",
                                          "13/01/64", "A",        "19640820", "T",     "  42.5",
                                          "  ab  ",   "        ", "20050230", "-3.5",
                                          " 8/20/64"};

class EvaluateTest : public ExprTest {
 protected:
  void SetUp() override {
    ExprTest::SetUp();
    std::vector<std::vector<std::string>> records(6, kValues);
    std::vector<std::string> deleted = kValues;
    deleted.insert(deleted.begin(), "*");
    records.push_back(deleted);
    MakeTable("CUST.DBF", kFields, records);
    ASSERT_EQ(DbfReadRecord(table_, 7), kStatusDeleted);
  }
  int32_t Eval(std::string text, ExprValue* value) {
    return EvaluateExpression(table_, text.data(), value);
  }
};

struct EvalCase {
  const char* expression;
  int32_t rc;
  char type;
  std::string text;  // C, D, L
  double number;     // N, F
};

// The text of DESCEND of a date: 5231839 minus the day number counted with January as 31
// (the form in which stored keys of 31-day months have always been written).
std::string DescendOf19640820() {
  const int y = 1963;
  const long running = 243 + 20 + 1 + 365L * y + y / 4 - y / 100 + y / 400 + 1721425;
  char text[16];
  std::snprintf(text, sizeof text, "%010ld", 5231839L - running);
  return text;
}

std::vector<EvalCase> Cases() {
  return {
      {"UPPER(NAME)", 0, 'C', "SMITH", 0},
      {"upper( name )", 0, 'C', "SMITH", 0},
      {"LOWER(NAME)", 0, 'C', "smith", 0},
      {"LEFT(NAME,3)", 0, 'C', "Smi", 0},
      {"SUBSTR(NAME,2,3)", 0, 'C', "mit", 0},
      {"SUBSTR(NAME,2)", 0, 'C', "mith", 0},
      {"SUBSTR(NAME,9)", 0, 'C', "", 0},
      {"RIGHT(NAME,2)", 0, 'C', "th", 0},
      {"LEFT(NAME,9)", 0, 'C', "Smith", 0},
      {"RIGHT(NAME,9)", 0, 'C', "Smith", 0},
      {"NAME+CITY", 0, 'C', "SmithLEEDS     ", 0},
      {"STR(AMOUNT)", 0, 'C', "   12.50", 0},
      {"STR(AMOUNT,5)", 0, 'C', "12.50", 0},
      {"STR(AMOUNT,10,3)", 0, 'C', "    12.500", 0},
      {"STR(AMOUNT,3,0)", 0, 'C', " 13", 0},
      {"STR(AMOUNT,1,0)", 0, 'C', "9", 0},  // does not fit: nines
      {"STR(0,3,2)", 0, 'C', ".99", 0},  // 0 that does not fit: nines as well
      {"STR(0,1,1)", 0, 'C', "9", 0},
      {"STR(AMOUNT-AMOUNT,2,2)", 0, 'C', "99", 0},
      {"STR(9007199254740991,19,0)", 0, 'C', "   9007199254740991", 0},  // every digit kept
      {"STR(12345678901234.56,19,2)", 0, 'C', "  12345678901234.56", 0},
      {"DTOS(D)", 0, 'C', "19991231", 0},
      {"DTOC(D)", 0, 'C', "19991231", 0},
      {"DTOC(D,1)", 0, 'C', "19991231", 0},
      {"CTOD(S)", 0, 'D', "1964 820", 0},
      {"CTOD(S2)", 0, 'D', "        ", 0},
      {"CTOD(S3)", 0, 'D', "1964 820", 0},
      {"CTOD(NAME)", 0, 'D', "        ", 0},
      {"DESCEND(A)", 0, 'C', "\xBF", 0},
      {"DESCEND(BD)", 0, 'C', DescendOf19640820(), 0},
      {"DESCEND(BLANK)", 0, 'C', "0005231839", 0},  // a blank date counts as day 0
      {"DESCEND(CTOD(S))", 0, 'C', DescendOf19640820(), 0},  // CTOD's date counts its days
      {"DESCEND(CTOD(S2))", 0, 'C', "0005231839", 0},
      // Without an index at hand: the last field read gives width 8 and 2 decimals.
      {"DESCEND(AMOUNT)", 0, 'C', ",,,+*.',", 0},
      {"RECNO()", 0, 'N', "", 7.0},
      {"DELETED()", 0, 'L', "T", 0},
      {".NOT.DELETED()", 0, 'L', "F", 0},
      {".NOT.PAID", 0, 'L', "F", 0},
      {"NAME+AMOUNT", kErrBadKeyExpression, 0, "", 0},
      {"AMOUNT-NAME", 0, 'N', "", 12.5},
      {"NAME-CITY", 0, 'C', "Smith", 0},
      {"AMOUNT+1.25", 0, 'N', "", 13.75},
      {"AMOUNT-NEG", 0, 'N', "", 16.0},
      {"-AMOUNT", 0, 'N', "", -12.5},
      {"+NAME", 0, 'C', "Smith", 0},
      {"CUST->NAME", 0, 'C', "Smith", 0},
      {"A->B->NAME+CITY", 0, 'C', "SmithLEEDS     ", 0},
      {"VAL(NUMS)", 0, 'N', "", 42.5},
      {"FLOAT(AMOUNT)", 0, 'F', "", 12.5},
      {"FIXED(FLOAT(AMOUNT))", 0, 'N', "", 12.5},
      {"FIXED(AMOUNT)", kErrBadKeyExpression, 0, "", 0},
      {"LTRIM(P)", 0, 'C', "ab  ", 0},
      {"RTRIM(P)", 0, 'C', "  ab", 0},
      {"TRIM(P)", 0, 'C', "  ab", 0},
      {"ALLTRIM(P)", 0, 'C', "ab", 0},
      {"'x'+NAME", 0, 'C', "XSmith", 0},  // texts are upper-cased before evaluation
      {"\"A-B\"+NAME", 0, 'C', "A-BSmith", 0},
      {"'IT\"S'", 0, 'C', "IT\"S", 0},
      {"123", 0, 'N', "", 123.0},
      {"1.5+2", 0, 'N', "", 3.5},
      // IIF: both branches are read; the condition chooses.
      {"IIF(AMOUNT>10,'BIG','SMALL')", 0, 'C', "BIG", 0},
      {"IIF(AMOUNT<10,'BIG','SMALL')", 0, 'C', "SMALL", 0},
      {"IIF(LEFT(NAME,1)='S',STR(AMOUNT,5,1),CITY)", 0, 'C', " 12.5", 0},
      {"IIF(PAID,1,2)", 0, 'N', "", 1.0},
      {"IIF(DELETED(),NAME,CITY)+'!'", 0, 'C', "Smith!", 0},
      {"IIF(AMOUNT>10,'A',NAME+AMOUNT)", kErrBadKeyExpression, 0, "", 0},
      {"IIF(AMOUNT>10,'A')", kErrBadKeyExpression, 0, "", 0},
      // Parentheses: an expression, or a condition when they hold a comparison.
      {"(AMOUNT+1)", 0, 'N', "", 13.5},
      {"(NAME)+CITY", 0, 'C', "SmithLEEDS     ", 0},
      {"(AMOUNT>1)", 0, 'L', "T", 0},
      {".NOT.(AMOUNT>100)", 0, 'L', "T", 0},
      {"(LEFT(NAME,2)='SM')", 0, 'L', "F", 0},
      {"(LEFT(NAME,2)='Sm')", 0, 'L', "F", 0},  // 'Sm' reads as 'SM'
      {"(UPPER(LEFT(NAME,2))='SM')", 0, 'L', "T", 0},
      // Dates plus or minus numbers of days.
      {"D+1", 0, 'D', "20000101", 0},
      {"D-365", 0, 'D', "19981231", 0},
      {"BD-DTOS(D)", 0, 'D', "19640820", 0},  // a text after "-" is dropped
      {"BD+DTOS(D)", kErrBadKeyExpression, 0, "", 0},
      {"BLANK+5", 0, 'D', "        ", 0},
      {"D+NAME", kErrBadKeyExpression, 0, "", 0},
      {"D+3000000", kErrBadKeyExpression, 0, "", 0},
      {"AMOUNT+D", 0, 'N', "", 12.5},  // a date after a number is dropped
      // Bad texts.
      {"", kErrBadKeyExpression, 0, "", 0},
      {"UPPER(NAME", kErrBadKeyExpression, 0, "", 0},
      {"UPPER(NAME))", kErrBadKeyExpression, 0, "", 0},
      {"NAME)", kErrBadKeyExpression, 0, "", 0},
      {"SOUNDEX(NAME)", kErrBadKeyExpression, 0, "", 0},
      {"'ABC", kErrBadKeyExpression, 0, "", 0},
      {"X'ABC'", kErrBadKeyExpression, 0, "", 0},
      {"UPPER(AMOUNT)", kErrBadKeyExpression, 0, "", 0},
      {"DTOS(NAME)", kErrBadKeyExpression, 0, "", 0},
      {"CTOD(D)", kErrBadKeyExpression, 0, "", 0},
      {"STR(NAME)", kErrBadKeyExpression, 0, "", 0},
      {"LEFT(NAME,)", kErrBadKeyExpression, 0, "", 0},
      {"LEFT(NAME,X)", kErrBadKeyExpression, 0, "", 0},
      {"LEFT(NAME)", kErrBadKeyExpression, 0, "", 0},
      {"LEFT(NAME,2", kErrBadKeyExpression, 0, "", 0},
      {"STR(AMOUNT,300)", kErrBadKeyExpression, 0, "", 0},
      {"STR(AMOUNT,0)", kErrBadKeyExpression, 0, "", 0},
      {"LEFT(NAME,99999999999)", kErrBadKeyExpression, 0, "", 0},
      {"NAME+", kErrBadKeyExpression, 0, "", 0},
      {"NAMEX", kErrBadKeyExpression, 0, "", 0},
      {"NAM", kErrBadKeyExpression, 0, "", 0},  // a field is named in full
      {"RECNO(1)", kErrBadKeyExpression, 0, "", 0},
      {".NOT.NAME", kErrBadKeyExpression, 0, "", 0},
      {"(AMOUNT>NAME)", kErrBadKeyExpression, 0, "", 0},
      {"DTOS(BAD)", kErrInvalidDate, 0, "", 0},
      {"()", kErrBadKeyExpression, 0, "", 0},
      {"IIF(", kErrBadKeyExpression, 0, "", 0},
  };
}

TEST_F(EvaluateTest, TableOfCases) {
  for (const EvalCase& c : Cases()) {
    ExprValue value;
    const int32_t rc = Eval(c.expression, &value);
    ASSERT_EQ(rc, c.rc) << c.expression;
    if (rc < 0) {
      EXPECT_EQ(value.type, 0) << c.expression;  // no partial value survives
      continue;
    }
    ASSERT_EQ(value.type, c.type) << c.expression;
    if (c.type == 'N' || c.type == 'F') {
      EXPECT_DOUBLE_EQ(value.number, c.number) << c.expression;
    } else {
      EXPECT_EQ(value.text, c.text) << c.expression;
    }
  }
}

TEST_F(EvaluateTest, LengthsFollowTheType) {
  ExprValue v;
  ASSERT_EQ(Eval("NAME+CITY", &v), 0);
  EXPECT_EQ(v.Length(), 15u);
  ASSERT_EQ(Eval("AMOUNT", &v), 0);
  EXPECT_EQ(v.Length(), 8u);
  ASSERT_EQ(Eval("D", &v), 0);
  EXPECT_EQ(v.Length(), 8u);
  ASSERT_EQ(Eval("PAID", &v), 0);
  EXPECT_EQ(v.Length(), 1u);
}

TEST_F(EvaluateTest, TheTextIsNormalisedInPlace) {
  std::string text = "upper( name ) + city";
  ExprValue v;
  ASSERT_EQ(EvaluateExpression(table_, text.data(), &v), 0);
  EXPECT_STREQ(text.c_str(), "UPPER(NAME)+CITY");
}

TEST_F(EvaluateTest, UnregisteredFunctionsAreNotFound) {
  RegistryRelease();
  ExprValue v;
  EXPECT_EQ(Eval("UPPER(NAME)", &v), kErrBadKeyExpression);
  EXPECT_EQ(Eval("LEFT(NAME,2)", &v), 0);  // built-in
  bool computed = false;
  ASSERT_EQ(RegisterExpressionFunctions("UPPER(NAME)", &computed), 0);
  EXPECT_EQ(Eval("UPPER(NAME)", &v), 0);
}

TEST_F(EvaluateTest, BadHandleIsRefused) {
  ExprValue v;
  std::string text = "NAME";
  EXPECT_EQ(EvaluateExpression(table_ + 40, text.data(), &v), kErrInvalidHandle);
}

struct ConditionCase {
  const char* text;
  int32_t rc;
  bool result;
};

TEST_F(EvaluateTest, Conditions) {
  const ConditionCase cases[] = {
      {"AMOUNT=12.5", 0, true},       {"AMOUNT#12.5", 0, false},   {"AMOUNT<>12.5", 0, false},
      {"AMOUNT<13", 0, true},         {"AMOUNT>13", 0, false},     {"AMOUNT<=12.5", 0, true},
      {"AMOUNT=<12.5", 0, true},      {"AMOUNT>=12.51", 0, false}, {"AMOUNT=>12.5", 0, true},
      {"NAME=CITY", 0, false},        {"NAME<CITY", 0, false},     {"D>BD", 0, true},
      {"PAID", 0, true},              {"DELETED()", 0, true},      {".NOT.PAID", 0, false},
      {"'N'", 0, false},              {"'0'", 0, false},           {"'Y'", 0, true},
      {"NAME=AMOUNT", kErrBadKeyExpression, false},
      {"PAID=PAID", kErrBadKeyExpression, false},
      {"AMOUNT=", kErrBadKeyExpression, false},
  };
  for (const ConditionCase& c : cases) {
    bool result = !c.result;
    EXPECT_EQ(EvaluateCondition(table_, c.text, &result), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(result, c.result) << c.text;
    }
  }
}

// An index's condition, as the program that wrote the index evaluates it: literals keep their
// case and spaces, and texts compare non-exactly (CITY is "LEEDS" padded to 10).
TEST_F(EvaluateTest, IndexConditions) {
  const ConditionCase cases[] = {
      {"CITY = 'LEEDS'", 0, true},       {"CITY='LEE'", 0, true},
      {"CITY=''", 0, true},              {"CITY='LEEDS     X'", 0, false},
      {"CITY<>'LEE'", 0, false},         {"CITY#'LEEDX'", 0, true},
      {"NAME='Smith'", 0, true},         {"NAME='SMITH'", 0, false},
      {"LEFT(NAME,2)='Sm'", 0, true},    {"NAME >= 'Smith'", 0, true},
      {"NAME > 'Sm'", 0, false},         {"NAME < 'Smithy'", 0, true},
      {"S3 = ' 8/20'", 0, true},         {"S3 = '8/20'", 0, false},
      {"AMOUNT > 12", 0, true},
      {"IIF(CITY='LEE','Y','N')", 0, true},
  };
  for (const ConditionCase& c : cases) {
    std::string text = c.text;
    NormalizeCondition(&text);
    bool result = !c.result;
    EXPECT_EQ(EvaluateIndexCondition(table_, text, &result), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(result, c.result) << c.text;
    }
  }
  // The key language's own comparison stays exact in length.
  bool result = true;
  EXPECT_EQ(EvaluateCondition(table_, "CITY='LEE'", &result), 0);
  EXPECT_FALSE(result);
}

TEST(NormalizeConditionTest, LiteralsKeepTheirCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"city = 'Oslo  x'", "CITY='Oslo  x'"},
      {"left(name, 3) = \"Lee\"", "LEFT(NAME,3)=\"Lee\""},
      {"name = \"it's\" ", "NAME=\"it's\""},
      {"a = 'b c", "A='b c"},
  };
  for (auto [text, normal] : cases) {
    std::string condition = text;
    NormalizeCondition(&condition);
    EXPECT_EQ(condition, normal) << text;
  }
}

TEST(CompareTextsNonExactTest, TheRightTextsLengthDecides) {
  EXPECT_EQ(CompareTextsNonExact("OSLO      ", "OSLO"), 0);
  EXPECT_EQ(CompareTextsNonExact("OSLO", "OSLO      "), -1);
  EXPECT_EQ(CompareTextsNonExact("ABC", ""), 0);
  EXPECT_EQ(CompareTextsNonExact("", "A"), -1);
  EXPECT_EQ(CompareTextsNonExact("ABD", "ABC"), 1);
  EXPECT_EQ(CompareTextsNonExact("ABB", "ABC"), -1);
}

TEST(CompareValuesTest, TypesAndTexts) {
  auto text = [](const char* t) {
    ExprValue v;
    v.type = 'C';
    v.text = t;
    return v;
  };
  auto number = [](char type, double n) {
    ExprValue v;
    v.type = type;
    v.number = n;
    return v;
  };
  int32_t status = 0;
  EXPECT_LT(CompareValues(text("AB"), text("AC"), &status), 0);
  EXPECT_EQ(CompareValues(text("AB"), text("AB"), &status), 0);
  // Equal over the shorter length: the longer text counts as the smaller.
  EXPECT_EQ(CompareValues(text("ABC"), text("AB"), &status), -1);
  EXPECT_EQ(CompareValues(text("AB"), text("ABC"), &status), 1);
  EXPECT_EQ(CompareValues(number('N', 1.0), number('N', 1.0 + 1e-17), &status), 0);
  EXPECT_EQ(CompareValues(number('N', 1.0), number('F', 2.0), &status), -1);
  EXPECT_EQ(status, 0);
  CompareValues(number('N', 1.0), text("1"), &status);
  EXPECT_EQ(status, kErrBadKeyExpression);
  ExprValue logical;
  logical.type = 'L';
  logical.text = "T";
  CompareValues(logical, logical, &status);
  EXPECT_EQ(status, kErrBadKeyExpression);
}

TEST(DayNumberTest, KnownDaysAndRoundTrip) {
  EXPECT_EQ(DayNumber("00010101"), 1721426);
  EXPECT_EQ(DayNumber("19640820"), 2438628);
  EXPECT_EQ(DayNumber("20000229"), 2451604);
  EXPECT_EQ(DayNumber("20000301"), 2451605);
  EXPECT_EQ(DayNumber("19990229"), 0);
  EXPECT_EQ(DayNumber("19991301"), 0);
  EXPECT_EQ(DayNumber("1964 820"), 2438628);  // CTOD's space-padded form of the same date
  EXPECT_EQ(DayNumber("19640 20"), 0);         // a space after a digit: no date
  EXPECT_EQ(DayNumber("1964  20"), 0);         // a month without a digit
  EXPECT_EQ(DayNumber("        "), 0);
  // Every day of a span maps back to itself, and the texts ascend with the numbers.
  char previous[9] = "";
  for (int64_t day = DayNumber("18991201"); day < DayNumber("21010201"); ++day) {
    char text[9];
    ASSERT_TRUE(DateFromDayNumber(day, text)) << day;
    ASSERT_EQ(DayNumber(text), day) << text;
    ASSERT_GT(std::string(text), std::string(previous));
    std::memcpy(previous, text, 9);
  }
  char text[9];
  EXPECT_FALSE(DateFromDayNumber(1721425, text));
  EXPECT_TRUE(DateFromDayNumber(DayNumber("99991231"), text));
  EXPECT_FALSE(DateFromDayNumber(DayNumber("99991231") + 1, text));
}

// DESCEND of dates orders them backwards, also across the end of a short month.
TEST_F(EvaluateTest, DescendOfDatesReversesTheirOrder) {
  ExprValue earlier;
  ExprValue later;
  std::string a = "DESCEND(D+31)";  // 2000-01-31
  std::string b = "DESCEND(D+32)";  // 2000-02-01
  ASSERT_EQ(Eval(a, &earlier), 0);
  ASSERT_EQ(Eval(b, &later), 0);
  EXPECT_GT(earlier.text, later.text);
}

// The stored form of DESCEND of a date: 5231839 minus a day number that counts the running
// day total through the date's own month (January as 31), with one more from February on in a
// leap year.
std::string StoredDescendOf(const std::string& yyyymmdd) {
  const int y = std::stoi(yyyymmdd.substr(0, 4));
  const int m = std::stoi(yyyymmdd.substr(4, 2));
  const int d = std::stoi(yyyymmdd.substr(6, 2));
  static const int kRunning[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const long before = y - 1;
  const long day = kRunning[m - 1] + d + ((m >= 2 && leap) ? 1 : 0) + 365 * before + before / 4 -
                   before / 100 + before / 400 + 1721425;
  char text[16];
  std::snprintf(text, sizeof text, "%010ld", 5231839L - day);
  return text;
}

// Over two years and a leap day: DESCEND of every date equals the stored form when the date
// lies in a 31-day month, and the keys fall strictly from day to day (the stored form would
// rise at the end of every month that follows a short one).
TEST_F(EvaluateTest, DescendOfDatesMatchesStoredKeysOfLongMonthsAndStaysOrdered) {
  static const bool kLongMonth[13] = {false, true, false, true, false, true, false,
                                      true,  true, false, true, false, true};
  std::string previous;
  int longMonthDates = 0;
  for (int n = 0; n <= 800; ++n) {
    ExprValue date;
    ExprValue key;
    ASSERT_EQ(Eval("DTOS(D+" + std::to_string(n) + ")", &date), 0);
    ASSERT_EQ(Eval("DESCEND(D+" + std::to_string(n) + ")", &key), 0);
    ASSERT_EQ(key.text.size(), 10u);
    if (kLongMonth[std::stoi(date.text.substr(4, 2))]) {
      EXPECT_EQ(key.text, StoredDescendOf(date.text)) << date.text;
      ++longMonthDates;
    }
    if (!previous.empty()) {
      EXPECT_LT(key.text, previous) << date.text;
    }
    previous = key.text;
  }
  EXPECT_GT(longMonthDates, 400);
  // A blank date sorts after every valid one in a DESCEND index.
  ExprValue blank;
  ASSERT_EQ(Eval("DESCEND(BLANK)", &blank), 0);
  EXPECT_GT(blank.text, StoredDescendOf("00010101"));
}

// Keys for an index: the index's key size and decimals shape them.
TEST_F(EvaluateTest, NtxKeyFromRecordShapesKeysForTheIndex) {
  struct KeyCase {
    const char* expression;
    char type;
    int32_t keySize;
    int32_t decimals;
    std::string key;
  };
  char negative[16];
  ASSERT_EQ(NtxNumericKeyFor(negative, -3.5, 6, 1), 0);
  const KeyCase cases[] = {
      {"UPPER(NAME)", 'C', 5, 0, "SMITH"},
      {"NAME", 'C', 8, 0, "Smith   "},            // padded to the key size
      {"NAME+CITY", 'C', 7, 0, "SmithLE"},        // cut to it
      {"AMOUNT", 'N', 8, 2, "00012.50"},
      {"NEG", 'N', 6, 1, std::string(negative, 6)},
      {"D", 'D', 8, 0, "19991231"},
      {"CTOD(S)", 'D', 8, 0, "19640820"},  // from "1964 820", the three numbers of the date
      {"CTOD(S3)", 'D', 8, 0, "19640820"},
      {"CTOD(S2)", 'D', 8, 0, "        "},  // 13/01/64 is no date
      {"BLANK", 'D', 8, 0, "        "},
      // A character index has 0 decimals: 000013, mirrored.
      {"DESCEND(AMOUNT)", 'C', 6, 0, ",,,,+)"},
  };
  for (const KeyCase& c : cases) {
    const std::string file = dir_.File("K.NTX");
    std::string expression = c.expression;
    ASSERT_EQ(NtxCreate(file.c_str(), c.type, expression.data(), c.keySize, c.decimals), 0);
    int32_t index = -1;
    ASSERT_EQ(NtxOpen(&index, file.c_str(), 0), 0);
    std::string key;
    EXPECT_EQ(NtxKeyFromRecord(table_, index, &key), 0) << c.expression;
    EXPECT_EQ(key, c.key) << c.expression;
    ASSERT_EQ(NtxClose(index), 0);
  }
  std::string key = "x";
  EXPECT_EQ(NtxKeyFromRecord(table_, 200, &key), kErrInvalidHandle);
  EXPECT_TRUE(key.empty());
}

// DESCEND of a number that does not fit the index's key size and decimals gives the mirrored
// overflow pattern of key-size characters, for 0 as for any other number.
TEST_F(EvaluateTest, DescendOfANumberThatDoesNotFitIsTheMirroredPattern) {
  const KeyGeometry narrow{3, 2};
  for (const char* expression : {"DESCEND(AMOUNT-AMOUNT)", "DESCEND(AMOUNT)"}) {
    ExprValue value;
    ASSERT_EQ(EvaluateNormalized(table_, expression, &narrow, &value), 0) << expression;
    EXPECT_EQ(value.type, 'C') << expression;
    EXPECT_EQ(value.text, ".##") << expression;  // ".99" mirrored, the point kept
  }
}

TEST_F(EvaluateTest, KeysOfOtherTypesAreRefused) {
  const std::string file = dir_.File("K.NTX");
  std::string expression = "PAID";
  ASSERT_EQ(NtxCreate(file.c_str(), 'C', expression.data(), 1, 0), 0);
  int32_t index = -1;
  ASSERT_EQ(NtxOpen(&index, file.c_str(), 0), 0);
  std::string key;
  EXPECT_EQ(NtxKeyFromRecord(table_, index, &key), kErrBadKeyExpression);
  EXPECT_TRUE(key.empty());
  ASSERT_EQ(NtxClose(index), 0);
}

// Any text gives a value or -207 (or a field-layer error), never a crash: random texts over
// the alphabet of the language, and very long and deeply nested ones.
TEST_F(EvaluateTest, AnyTextIsSafe) {
  const std::string alphabet = "()+-,.'\"=<>#NAMECITYAMOUNTDBSUPERLFTIGH0123456789>->";
  const std::vector<std::string> pieces = {
      "UPPER(", "LEFT(", "SUBSTR(", "STR(", "IIF(", "(", ")", ",", "'", "\"", "NAME", "AMOUNT",
      "D",      "+",     "-",       ".NOT.", "DESCEND(", "CTOD(", "DTOS(", "RECNO()", "1", "=",
      "<",      "->",    "DELETED()", "VAL(", "RIGHT(", "2,3"};
  std::mt19937 random(12345);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) {
      if (random() % 3 == 0) {
        text += alphabet[random() % alphabet.size()];
      } else {
        text += pieces[random() % pieces.size()];
      }
    }
    ExprValue v;
    const int32_t rc = Eval(text, &v);
    ASSERT_TRUE(rc == 0 || rc == kErrBadKeyExpression || rc == kErrInvalidDate) << text << " " << rc;
  }
  ExprValue v;
  EXPECT_EQ(Eval(std::string(100000, '('), &v), kErrBadKeyExpression);
  EXPECT_EQ(Eval(std::string(5000, '(') + "NAME" + std::string(5000, ')'), &v),
            kErrBadKeyExpression);
  std::string chain = "NAME";
  for (int i = 0; i < 20000; ++i) chain += "+NAME";
  ASSERT_EQ(Eval(chain, &v), 0);
  EXPECT_EQ(v.text.size(), 5u * 20001);
  std::string unclosed = "'" + std::string(100000, 'A');
  EXPECT_EQ(Eval(unclosed, &v), kErrBadKeyExpression);
  std::string nestedCalls;
  for (int i = 0; i < 200; ++i) nestedCalls += "UPPER(";
  nestedCalls += "NAME" + std::string(200, ')');
  EXPECT_EQ(Eval(nestedCalls, &v), kErrBadKeyExpression);
}

}  // namespace

namespace {

// Column names have up to 11 characters, and a key over a column of 11 must evaluate: the
// driver creates such columns from longer host names.
class LongNameTest : public ExprTest {};

TEST_F(LongNameTest, AColumnOfElevenCharactersIsNamedInFull) {
  MakeTable("LONG.DBF", {{"CUSTOMERNAM", 'C', 4, 0}, {"AMOUNTOFMON", 'N', 6, 2}},
            {{"ABCD", "12.50"}});
  ASSERT_EQ(DbfReadRecord(table_, 1), 0);
  ExprValue value;
  ASSERT_EQ(EvaluateExpression(table_, std::string("CUSTOMERNAM").data(), &value), 0);
  EXPECT_EQ(value.type, 'C');
  EXPECT_EQ(value.text, "ABCD");
  ASSERT_EQ(EvaluateExpression(table_, std::string("UPPER(CUSTOMERNAM)+STR(AMOUNTOFMON)").data(),
                               &value), 0);
  EXPECT_EQ(value.text, "ABCD 12.50");
  ExprValue none;
  EXPECT_EQ(EvaluateExpression(table_, std::string("CUSTOMERNAMX").data(), &none),
            kErrBadKeyExpression);
}

}  // namespace
