#include "driver/decl_reports.h"
#include "driver_test_support.h"

namespace {

struct DeclCase {
  bool memo;
  int32_t code;
  const char* message;  // null: the report carries no message
  const char* attribute;
};

class DeclarationReports : public DriverTest, public ::testing::WithParamInterface<DeclCase> {};

TEST_P(DeclarationReports, CarryTextAndAttributeAndAnswerTheHostsValue) {
  // A nonzero answer, since SetUp leaves 0 and a result of 0 would not prove that the host's value
  // is passed through.
  HostSetDeclErrorAnswer(77);
  Drv_FLD field{};
  Drv_MCB memo{};
  int32_t r = GetParam().memo ? MemoDeclarationError(&memo, GetParam().code)
                              : FieldDeclarationError(&field, GetParam().code);
  EXPECT_EQ(r, 77);
  std::vector<DeclErrorReport> reports = HostDeclErrors();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, GetParam().memo ? DeclErrorReport::kMemo : DeclErrorReport::kField);
  EXPECT_EQ(reports[0].block, GetParam().memo ? static_cast<const void*>(&memo)
                                              : static_cast<const void*>(&field));
  EXPECT_EQ(reports[0].code, GetParam().code);
  EXPECT_EQ(reports[0].nullMessage, GetParam().message == nullptr);
  if (GetParam().message) {
    EXPECT_EQ(reports[0].message, GetParam().message);
  }
  EXPECT_EQ(reports[0].attribute, GetParam().attribute);
}

// Fields and memos have separate code tables: 701 is known for a field but falls back to "Internal
// Error" and "Unknown" for a memo, while 702 does the reverse.
INSTANTIATE_TEST_SUITE_P(
    Codes, DeclarationReports,
    ::testing::Values(DeclCase{false, 700, "Invalid Picture in NAME", "NAME"},
                      DeclCase{false, 701, "Invalid Picture", "PICTURE"},
                      DeclCase{false, 702, "Internal Error", "Unknown"},
                      // The name mismatch of an OPEN: no text, the attribute NAME.
                      DeclCase{false, 0, nullptr, "NAME"},
                      DeclCase{false, 3, "Internal Error", "Unknown"},
                      DeclCase{true, 700, "Incorrectly formed Name", "NAME"},
                      DeclCase{true, 702, "No Matching LONG or CHAR(10) in record structure",
                               "NAME"},
                      DeclCase{true, 701, "Internal Error", "Unknown"}));

// Message numbers are a base plus the code: 220001 + 701 = 220702 for a field, 250001 + 702 =
// 250703 for a memo. Code 0, which has no built-in text, still takes a localised one.
TEST_F(DriverTest, DeclarationReportsPreferLocalisedMessagesCutToTheLimit) {
  HostSetLocalizedMessage(220001 + 701, "Bild ungueltig");
  HostSetLocalizedMessage(220001 + 0, "Name anders");
  HostSetLocalizedMessage(250001 + 702, std::string(120, 'K').c_str());
  Drv_FLD field{};
  Drv_MCB memo{};
  EXPECT_EQ(FieldDeclarationError(&field, 701), 0);
  EXPECT_EQ(FieldDeclarationError(&field, 0), 0);
  EXPECT_EQ(MemoDeclarationError(&memo, 702), 0);
  std::vector<DeclErrorReport> reports = HostDeclErrors();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].message, "Bild ungueltig");
  EXPECT_EQ(reports[0].attribute, "PICTURE");
  EXPECT_EQ(reports[1].message, "Name anders");
  EXPECT_EQ(reports[2].message, std::string(kMessageLimit, 'K'));
}

}  // namespace
