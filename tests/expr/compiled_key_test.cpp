// The compiled key against the evaluator: every record of a table with awkward field texts
// (blank, signs, leading zeros, fewer or more decimals than asked, 16 significant digits,
// texts the number reader stops in, bytes of every value) gives the same key both ways, for
// keys long enough to hold the whole text and keys that cut it. Expressions the compiled form
// does not cover are refused, so the build evaluates them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "expr/compiled_key.h"
#include "expr/evaluator.h"
#include "expr_test_util.h"
#include "index/ntx_file.h"
#include "table/dates_numbers.h"

namespace {

class CompiledKeyTest : public ExprTest {
 protected:
  // NAME C(12), VAL N(12,3), AMT N(6,0), RATE N(9,4).
  void MakeAwkwardTable() {
    std::vector<std::vector<std::string>> records = {
        {"smith", "1.5", "12", "0.25"},
        {"", "", "", ""},
        {"Jones", "-0.000", "-0", "-0.0000"},
        {"x", "0012.345", "000007", "000.5000"},
        {"y", "-12.3456", "123456", "-1234.5"},
        {"z", "99999999.999", "-99999", "9999.9999"},
        {"a\x01\xE4\xFF", "1234567890.12", "1", "1"},
        {"tail", "12   ", "5 ", "3.    "},
        {"p", ".5", "-.", "-.25"},
        {"q", "+5", "1e5", "1.2.3"},
        {"r", "abc", "-", "  -  "},
        {"s", "-99999999.99", "-12345", "-999.9999"},
        {"t", "1.", "0", "12."},
    };
    std::mt19937 random(17);
    for (int n = 0; n < 400; ++n) {
      std::string name;
      for (int i = 0; i < 12; ++i) name += static_cast<char>(random() % 256);
      const auto digits = [&random](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
        return text;
      };
      std::string val = (random() % 4 == 0 ? "-" : "") + digits(1 + random() % 7);
      if (random() % 3 != 0) val += "." + digits(random() % 4);
      std::string amt = (random() % 4 == 0 ? "-" : "") + digits(1 + random() % 5);
      std::string rate = digits(1 + random() % 4) + "." + digits(random() % 5);
      records.push_back({name, val, amt, rate});
    }
    MakeTable("T.DBF",
              {{"NAME", 'C', 12, 0}, {"VAL", 'N', 12, 3}, {"AMT", 'N', 6, 0}, {"RATE", 'N', 9, 4}},
              records);
  }

  // The stored (normal) form of an expression, through an index that holds it.
  std::string IndexFor(const std::string& expression, int32_t keySize, int32_t* index) {
    const std::string path = dir_.File("K.NTX");
    std::string text = expression;
    EXPECT_EQ(NtxCreate(path.c_str(), 'C', text.data(), keySize, 0), 0);
    EXPECT_EQ(NtxOpen(index, path.c_str(), 0), 0);
    return FindIndex(*index)->expression;
  }
};

TEST_F(CompiledKeyTest, GivesTheEvaluatorsKeyOnEveryRecord) {
  MakeAwkwardTable();
  const char* expressions[] = {
      "UPPER(NAME)+STR(VAL,10,2)", "STR(VAL)",           "STR(VAL,12)",
      "STR(VAL,20,5)",             "STR(VAL,8,3)",       "STR(VAL,5,1)",
      "STR(VAL,3,4)",              "STR(AMT)",           "STR(AMT,3)",
      "STR(AMT,10,2)",             "STR(RATE,12,4)",     "STR(RATE)",
      "NAME+'-lit+'+UPPER(NAME)",  "\"q\"+STR(VAL,1,0)", "upper(name) + str(amt, 8, 1)",
      "STR(VAL,255,99)",           "NAME+NAME+NAME+NAME",
  };
  int32_t records = 0;
  ASSERT_EQ(DbfRecordCount(table_, &records), 0);
  for (const char* expression : expressions) {
    for (const int32_t keySize : {100, 7}) {
      SCOPED_TRACE(std::string(expression) + " in " + std::to_string(keySize));
      int32_t index = -1;
      const std::string normal = IndexFor(expression, keySize, &index);
      CompiledKey compiled;
      ASSERT_TRUE(CompiledKey::Compile(*DbfTableOf(table_), normal, &compiled));
      std::string expected;
      std::string made(static_cast<size_t>(keySize), '\0');
      for (int32_t record = 1; record <= records; ++record) {
        ASSERT_EQ(DbfReadRecord(table_, record), 0);
        ASSERT_GE(NtxKeyFromRecord(table_, index, &expected), 0);
        compiled.Make(DbfTableOf(table_)->recordImage.data(),
                      reinterpret_cast<uint8_t*>(made.data()), static_cast<uint32_t>(keySize));
        ASSERT_EQ(made, expected) << "record " << record;
      }
      ASSERT_EQ(NtxClose(index), 0);
    }
  }
}

TEST_F(CompiledKeyTest, LeavesOtherExpressionsToTheEvaluator) {
  MakeAwkwardTable();
  const char* expressions[] = {
      "NAME-NAME",        "-NAME",           "UPPER(LEFT(NAME,3))", "UPPER(NAME+NAME)",
      "T->NAME",          "STR(VAL+1,10,2)", "STR(NAME)",           "UPPER(VAL)",
      "STR(VAL,0)",       "STR(VAL,256)",    "STR(VAL,10,100)",     "STR(VAL,)",
      "DTOS(NAME)",       "NAME+VAL",        "NAME+",               "'open",
      "UPPER(NAME",       "NOSUCHFIELD",     "NAME+1",              "(NAME)",
  };
  for (const char* expression : expressions) {
    SCOPED_TRACE(expression);
    std::string normal = expression;
    NormalizeExpression(&normal);
    CompiledKey compiled;
    EXPECT_FALSE(CompiledKey::Compile(*DbfTableOf(table_), normal, &compiled));
  }
}

// STR of a field's text: the copied digits where exact, the formatter otherwise (a value of 16
// significant digits keeps the digits the formatter gives the double); the formatter's own
// text for every case.
TEST(StrOfFieldTest, CopiesDigitsOnlyWhenExact) {
  const struct {
    const char* text;
    int32_t width;
    int32_t decimals;
    const char* expected;
  } cases[] = {
      {"     12.5", 10, 2, "     12.50"},   {"   -0.00", 6, 2, "  0.00"},
      {"  007", 4, 0, "   7"},             {"1234567890123456", 16, 0, "1234567890123456"},
      {"9007199254740993", 17, 0, " 9007199254740992"},
      {"  12.345", 8, 2, "   12.35"},       {"123456", 3, 0, nullptr},
      {"-123", 3, 0, nullptr},             {"-1.25", 5, 2, "-1.25"},
      {"  1.5", 2, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[256];
    const uint32_t length = StrOfField(c.text, static_cast<uint32_t>(std::strlen(c.text)),
                                       c.width, c.decimals, out);
    char formatted[256];
    (void)FormatNumber(ReadNumberText(c.text, static_cast<uint32_t>(std::strlen(c.text))),
                       c.width, c.decimals, ' ', formatted);
    EXPECT_EQ(std::string(out, length), std::string(formatted));
    if (c.expected != nullptr) {
      EXPECT_EQ(std::string(out, length), c.expected);
    }
  }
}

}  // namespace
