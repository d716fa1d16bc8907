// The declaration mapping against the reference set another Clipper-compatible program wrote:
// cust.dbf (ID N 6, NAME C 20, CITY C 15, BORN D, PAID L, AMOUNT N 10.2, NOTES M) with cust.dbt
// and cust_name.ntx over "Upper( NAME )". The files are opened read-only and shared.
#include <fstream>

#include "driver/decl_reports.h"
#include "driver/key_names.h"
#include "driver/match_fields.h"
#include "driver/memo_pairing.h"
#include "driver/table_name.h"
#include "driver_test_support.h"
#include "index/ntx_format.h"

namespace {

class ReferenceSet : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    fixtures_ = FixturesDir();
    if (fixtures_.empty()) GTEST_SKIP() << "no reference files at " << Q71_FIXTURES_DIR;
  }
  void TearDown() override {
    if (table_ >= 0) {
      EXPECT_EQ(DbfClose(table_), 0);
    }
    DriverTest::TearDown();
  }
  // The declaration of cust, with one field's type or name changed when asked.
  FileDeclaration& Cust(uint8_t nameType = kHostTypePictured, const char* cityName = "CITY") {
    FileDeclaration& d = NewFile(fixtures_ + "/cust");
    d.Field(kHostTypeDouble, "CUS:ID", 8);
    d.Field(nameType, "CUS:NAME", nameType == kHostTypePictured ? 20 : 4);
    d.Field(kHostTypePictured, "CUS:CITY", 15, Named(cityName));
    d.Field(kHostTypeDate, "CUS:BORN", 4);
    d.Field(kHostTypeByte, "CUS:PAID", 1);
    d.Field(kHostTypeDouble, "CUS:AMOUNT", 8);
    d.Field(kHostTypeLong, "CUS:NOTES", 4);
    d.Key("cust_name=C[UPPER(NAME)]", "BYNAME", {2});
    d.Memo("NOTES", "CUS:NOTES", 4096);
    return d;
  }
  int32_t Open(Drv_FCB* fcb) {
    EXPECT_EQ(CheckTableName(fcb), 0);
    EXPECT_EQ(DbfOpen(&table_, fcb->fileName, 6 | kDbfOpenReadOnly | kDbfOpenShared), 0);
    return MatchDeclaredFields(fcb, table_);
  }
  std::string fixtures_;
  int32_t table_ = -1;
};

TEST_F(ReferenceSet, AMatchingDeclarationOpensWithItsMemoAndKey) {
  Drv_FCB* fcb = Block(Cust());
  ASSERT_NE(fcb, nullptr);
  ASSERT_EQ(Open(fcb), 0);
  EXPECT_TRUE(HostDeclErrors().empty());
  EXPECT_EQ(Val(FieldNamed(fcb, "CUS:AMOUNT")->dbfDecimals), 2);
  EXPECT_EQ(Val(FieldNamed(fcb, "CUS:NOTES")->dbfType), 'M');
  ASSERT_EQ(PairMemos(fcb), 0);
  EXPECT_EQ(std::string(Val(fcb->memoFileName)), fixtures_ + "/cust.dbt");
  EXPECT_EQ(Val(fcb->memos[0].column), 6);

  Drv_KCB* key = &fcb->keys[0];
  ASSERT_EQ(ParseKeyName(fcb, key), 0);
  EXPECT_EQ(std::string(Val(key->indexFileName)), fixtures_ + "/cust_name.ntx");
  // The expression as the other program stored it in the header.
  std::ifstream in(key->indexFileName, std::ios::binary);
  std::vector<char> bytes(kNtxHeaderReadSize);
  ASSERT_TRUE(in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
  NtxHeader header;
  uint32_t length = 0;
  DecodeNtxHeader(reinterpret_cast<const uint8_t*>(bytes.data()), &header, &length);
  EXPECT_STREQ(header.expression, "Upper( NAME )");
  EXPECT_TRUE(SameKeyExpression(Val(key->expression), header.expression));
}

TEST_F(ReferenceSet, AWrongNameAnswers47AndAWrongType75) {
  Drv_FCB* fcb = Block(Cust(kHostTypePictured, "TOWN"));
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(Open(fcb), kHostBadStructure);
  EXPECT_EQ(ReportCodes(), std::vector<int32_t>{kFieldNameMismatch});
  EXPECT_EQ(DbfClose(table_), 0);
  table_ = -1;
  HostClearDeclErrors();
  fcb = Block(Cust(kHostTypeDate));
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(Open(fcb), kHostBadDeclaration);
  EXPECT_EQ(ReportCodes(), std::vector<int32_t>{kDeclBadNameForm});
}

}  // namespace
