#include <fstream>
#include <iterator>

#include "driver/decl_reports.h"
#include "driver/match_fields.h"
#include "driver_test_support.h"
#include "hostif/trace_file.h"
#include "table/engine_error.h"

namespace {

// A table CUST with the columns ID N 6, NAME C 20, BORN D 8, LONGNAMEABC C 5 and a file block
// over a declaration the test makes; the table is opened through the table engine.
class MatchFields : public DriverTest {
 protected:
  void TearDown() override {
    if (table_ >= 0) {
      EXPECT_EQ(DbfClose(table_), 0);
    }
    DriverTest::TearDown();
  }
  FileDeclaration& Declaration() { return NewFile(dir_.File("CUST.DBF")); }
  int32_t Match(FileDeclaration& d) {
    fcb_ = Block(d);
    if (!fcb_) return -1;
    path_ = MakeTable("CUST.DBF", {Column("ID", 'N', 6), Column("NAME", 'C', 20),
                                   Column("BORN", 'D', 8), Column("LONGNAMEABC", 'C', 5)});
    EXPECT_EQ(DbfOpen(&table_, path_.c_str(), 6), 0);
    return MatchDeclaredFields(fcb_, table_);
  }
  Drv_FCB* fcb_ = nullptr;
  int32_t table_ = -1;
  std::string path_;
};

TEST_F(MatchFields, AMatchingDeclarationTakesTheColumnsTypes) {
  FileDeclaration& d = Declaration();
  d.Field(kHostTypeDouble, "ID", 8);
  d.Field(kHostTypePictured, "CUS:NAME", 20);
  d.Field(kHostTypeDate, "BORN", 4);
  // The first 11 characters of both names are compared: the column holds 11.
  d.Field(kHostTypePictured, "LONGNAMEABCDEF", 5);
  EXPECT_EQ(Match(d), 0);
  EXPECT_TRUE(HostDeclErrors().empty());
  Drv_FLD* id = FieldNamed(fcb_, "ID");
  EXPECT_EQ(Val(id->dbfType), 'N');
  EXPECT_EQ(Val(id->dbfLength), 6);
  EXPECT_EQ(Val(FieldNamed(fcb_, "BORN")->dbfType), 'D');
}

TEST_F(MatchFields, AFieldWithoutNameTakesTheColumnsName) {
  FileDeclaration& d = Declaration();
  d.Field(kHostTypeDouble, "", 8);
  d.Field(kHostTypePictured, "NAME", 20);
  EXPECT_EQ(Match(d), 0);
  EXPECT_STREQ(Val(fcb_->fields[0].dbfName), "ID");
}

TEST_F(MatchFields, ANameMismatchFailsEvenWhenTheHostAnswersZero) {
  FileDeclaration& d = Declaration();
  d.Field(kHostTypeDouble, "ID", 8);
  d.Field(kHostTypePictured, "TITLE", 20);
  EXPECT_EQ(Match(d), kHostBadStructure);
  std::vector<DeclErrorReport> reports = HostDeclErrors();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, kFieldNameMismatch);
  EXPECT_TRUE(reports[0].nullMessage);
  EXPECT_EQ(reports[0].attribute, "NAME");
}

TEST_F(MatchFields, ANameMismatchIsTracedWhenTracingIsOn) {
  FileDeclaration& d = Declaration();
  d.Field(kHostTypeDouble, "ID", 8);
  d.Field(kHostTypePictured, "TITLE", 20);
  fcb_ = Block(d);
  ASSERT_NE(fcb_, nullptr);
  std::string log = dir_.File("trace.log");
  ASSERT_TRUE(Val(fcb_->trace)->StartLogging(log.c_str()));
  path_ = MakeTable("CUST.DBF", {Column("ID", 'N', 6), Column("NAME", 'C', 20)});
  ASSERT_EQ(DbfOpen(&table_, path_.c_str(), 6), 0);
  EXPECT_EQ(MatchDeclaredFields(fcb_, table_), kHostBadStructure);
  Val(fcb_->trace)->StopLogging();
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Field name does not match.  Data file has"), std::string::npos) << text;
  EXPECT_LT(text.find("NAME"), text.find("File definition has")) << text;
  EXPECT_NE(text.find("TITLE"), std::string::npos) << text;
}

TEST_F(MatchFields, TheHostsNonZeroAnswerIsTheResult) {
  HostSetDeclErrorAnswer(61);
  FileDeclaration& d = Declaration();
  d.Field(kHostTypeDouble, "ID", 8);
  d.Field(kHostTypePictured, "TITLE", 20);
  EXPECT_EQ(Match(d), 61);
}

TEST_F(MatchFields, ATypeMismatchFailsEvenWhenTheHostAnswersZero) {
  FileDeclaration& d = Declaration();
  d.Field(kHostTypeDouble, "ID", 8);
  d.Field(kHostTypeDate, "NAME", 4);  // a host date against a C column
  EXPECT_EQ(Match(d), kHostBadDeclaration);
  EXPECT_EQ(ReportCodes(), std::vector<int32_t>{kDeclBadNameForm});
}

TEST_F(MatchFields, APictureThatDoesNotFitTheColumnIsReportedAs701) {
  FileDeclaration& d = Declaration();
  d.Field(kHostTypeDouble, "ID", 8);
  d.Field(kHostTypePictured, "NAME", 20);
  d.Field(kHostTypePictured, "BORN", 8, Pictured("X8"));
  EXPECT_EQ(Match(d), kHostBadDeclaration);
  EXPECT_EQ(ReportCodes(), std::vector<int32_t>{kDeclBadPicture});
}

TEST_F(MatchFields, ACharacterFieldShorterThanANumericColumnIsRefused) {
  FileDeclaration& d = Declaration();
  d.Field(kHostTypePictured, "ID", 4);  // the column shows 6 characters
  EXPECT_EQ(Match(d), kHostBadDeclaration);
  EXPECT_EQ(ReportCodes(), std::vector<int32_t>{kDeclBadNameForm});
}

TEST_F(MatchFields, AMissingColumnFailsWithTheFieldCountError) {
  FileDeclaration& d = Declaration();
  for (const char* name : {"ID", "NAME", "BORN", "LONGNAMEABC"})
    d.Field(kHostTypePictured, name, 20);
  d.Field(kHostTypePictured, "EXTRA", 3);
  // ID as text of 20 fits the N 6 column; BORN as text of 20 fits D 8.
  EXPECT_EQ(Match(d), kErrFieldCount);
}

// The decimal host types have no byte layout: the block building reports them (the host lets
// it go on with its answer 0), and the open refuses them even against a numeric column.
TEST_F(MatchFields, DecimalHostTypesAreRefusedWith75) {
  for (uint8_t type : {kHostTypeDecimalA, kHostTypeDecimalB}) {
    FileDeclaration& d = Declaration();
    d.Field(type, "ID", 5);
    d.Field(kHostTypePictured, "NAME", 20);
    EXPECT_EQ(Match(d), kHostBadDeclaration) << int(type);
    EXPECT_EQ(ReportCodes(), std::vector<int32_t>{2}) << "the block's unsupported-type report";
    EXPECT_EQ(DbfClose(table_), 0);
    table_ = -1;
    DestroyFileBlock(d.File());
    HostClearDeclErrors();
  }
}

}  // namespace
