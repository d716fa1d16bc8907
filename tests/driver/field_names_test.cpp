/*
 * Checks the two small notations a field declaration can carry: a name with an optional prefix and
 * DBF form, such as CUS:AMOUNT=N(10,2), and a picture such as N10.2 or D12. Table-driven cases
 * feed ParseFieldName and ParseNumericPicture and compare the parts they give. Both hold numbers
 * to the same N limits, so their boundary cases mirror each other.
 */
#include "driver/decl_reports.h"
#include "driver/field_names.h"
#include "driver_test_support.h"

namespace {

// hostSize supplies the length only for a C form: CITY=C with 15 gives 15, while D, L and M give
// 8, 1 and 10 whatever the host size. Type 0 means the text had no form.
struct NameCase {
  const char* text;
  int32_t hostSize;
  int32_t result;
  const char* name;
  char type;
  int32_t length;
  int32_t decimals;
};

class FieldNames : public DriverTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FieldNames, GiveNameTypeLengthAndDecimals) {
  const NameCase& c = GetParam();
  ParsedFieldName parsed;
  EXPECT_EQ(ParseFieldName(c.text, c.hostSize, &parsed), c.result) << c.text;
  // Compared before the early return because the name is expected even when the form is refused;
  // the zeros in refused rows are never compared.
  EXPECT_EQ(parsed.name, c.name) << c.text;
  if (c.result != 0) return;
  EXPECT_EQ(parsed.type, c.type) << c.text;
  EXPECT_EQ(parsed.length, c.length) << c.text;
  EXPECT_EQ(parsed.decimals, c.decimals) << c.text;
}

// The name is what follows the last colon, in upper case: A:B:CITY gives CITY. Decimals may follow
// a comma or a point, and text after L is ignored. Zero decimals are exempt from the length - 2
// rule, or N(1) would fail with a limit of -1.
INSTANTIATE_TEST_SUITE_P(
    Definitions, FieldNames,
    ::testing::Values(
        NameCase{"CUS:AMOUNT=N(10,2)", 8, 0, "AMOUNT", 'N', 10, 2},
        NameCase{"cus:amount=n(10.2)", 8, 0, "AMOUNT", 'N', 10, 2},
        NameCase{"A:B:CITY=C", 15, 0, "CITY", 'C', 15, 0},
        NameCase{"BORN=D", 4, 0, "BORN", 'D', 8, 0},
        NameCase{"PAID=Lxyz", 1, 0, "PAID", 'L', 1, 0},
        NameCase{"NOTES=M", 4, 0, "NOTES", 'M', 10, 0},
        NameCase{"NAME", 20, 0, "NAME", 0, 0, 0},
        NameCase{"TIME:STAMP", 20, 0, "STAMP", 0, 0, 0},
        NameCase{"X=N(10,9)", 8, kDeclBadNameForm, "X", 0, 0, 0},   // 9 > 10 - 2
        NameCase{"X=N(100)", 8, kDeclBadNameForm, "X", 0, 0, 0},    // three digits
        NameCase{"X=Q", 8, kDeclBadNameForm, "X", 0, 0, 0},
        NameCase{"X=", 8, kDeclBadNameForm, "X", 0, 0, 0},
        NameCase{"X=N10", 8, kDeclBadNameForm, "X", 0, 0, 0},
        NameCase{"X=N(10", 8, kDeclBadNameForm, "X", 0, 0, 0},
        // The table engine's N limits: length 1-19, decimals 0-15 and at most length - 2.
        NameCase{"X=N(20)", 8, kDeclBadNameForm, "X", 0, 0, 0},
        NameCase{"X=N(19,15)", 8, 0, "X", 'N', 19, 15},
        NameCase{"X=N(19,16)", 8, kDeclBadNameForm, "X", 0, 0, 0},
        NameCase{"X=N(1,0)", 8, 0, "X", 'N', 1, 0},
        NameCase{"X=N(1)", 8, 0, "X", 'N', 1, 0},
        NameCase{"X=N(0)", 8, kDeclBadNameForm, "X", 0, 0, 0},
        NameCase{"X=N(3,1)", 8, 0, "X", 'N', 3, 1},
        NameCase{"X=N(3,2)", 8, kDeclBadNameForm, "X", 0, 0, 0}));

struct PictureCase {
  const char* picture;
  bool parses;
  int32_t length;
  int32_t decimals;
};

class NumericPictures : public DriverTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(NumericPictures, ParseWithinTheNLimits) {
  const PictureCase& c = GetParam();
  // Starting at -1 shows that a successful parse sets both values, including decimals of 0 for a
  // picture without a point.
  int32_t length = -1, decimals = -1;
  EXPECT_EQ(ParseNumericPicture(c.picture, &length, &decimals), c.parses) << c.picture;
  if (!c.parses) return;
  EXPECT_EQ(length, c.length) << c.picture;
  EXPECT_EQ(decimals, c.decimals) << c.picture;
}

// Signs and underscores after the N are skipped, leading zeros do not count (N005.3 is length 5)
// and a trailing b is accepted but x is not. N5.4 fails as 4 > 5 - 2; N19.16 passes that test but
// exceeds 15 decimals.
INSTANTIATE_TEST_SUITE_P(
    Pictures, NumericPictures,
    ::testing::Values(PictureCase{"N10.2", true, 10, 2}, PictureCase{"n-_5", true, 5, 0},
                      PictureCase{"N_8b", true, 8, 0}, PictureCase{"N005.3", true, 5, 3},
                      PictureCase{"N5.3", true, 5, 3}, PictureCase{"N5.4", false, 0, 0},
                      PictureCase{"N19", true, 19, 0}, PictureCase{"N20", false, 0, 0},
                      PictureCase{"N19.16", false, 0, 0}, PictureCase{"N1", true, 1, 0},
                      PictureCase{"N0", false, 0, 0}, PictureCase{"N5x", false, 0, 0},
                      PictureCase{"N", false, 0, 0}, PictureCase{"N5.", false, 0, 0},
                      PictureCase{"X5", false, 0, 0}, PictureCase{"N1234", false, 0, 0}));

// Only the start has to match, so d12- passes; an empty or null picture answers false.
TEST(DatePicture, IsDTwelveInEitherCase) {
  EXPECT_TRUE(IsDatePicture("D12"));
  EXPECT_TRUE(IsDatePicture("d12-"));
  EXPECT_FALSE(IsDatePicture("D1"));
  EXPECT_FALSE(IsDatePicture("D21"));
  EXPECT_FALSE(IsDatePicture(""));
  EXPECT_FALSE(IsDatePicture(nullptr));
}

}  // namespace
