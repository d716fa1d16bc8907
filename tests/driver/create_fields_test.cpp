/*
 * Each test declares a file field by field, turns the declaration into a control block with Block,
 * and checks the column list ColumnsForCreate derives from that block. Faults show at two stages:
 * Block's field checks send reports, read back through ReportCodes or HostDeclErrors, and
 * ColumnsForCreate answers kHostBadDeclaration when there is no usable list. Unless the host's
 * answer to a report ends the build, Block still returns a block, so a non-null result doesn't
 * prove the declaration good.
 */
#include <cstring>

#include "driver/create_fields.h"
#include "driver/decl_reports.h"
#include "driver_test_support.h"

namespace {

struct ColumnOut {
  std::string name;
  char type;
  int32_t length;
  int32_t decimals;
};

// Uses EXPECT because a GoogleTest ASSERT can't return from a function with a result. A failed
// call is therefore recorded and the test runs on, so callers assert the size before indexing.
std::vector<ColumnOut> ColumnsOf(const Drv_FCB* fcb) {
  DbfFieldDefinition* definitions = nullptr;
  int32_t count = 0;
  EXPECT_EQ(ColumnsForCreate(fcb, &definitions, &count), 0);
  std::vector<ColumnOut> out;
  for (int32_t i = 0; i < count; ++i)
    out.push_back({definitions[i].name, static_cast<char>(definitions[i].type), definitions[i].length,
                   definitions[i].decimals});
  return out;
}

class CreateFields : public DriverTest {};

TEST_F(CreateFields, DeriveEveryHostTypeAndSkipGroupsAndOverFields) {
  FileDeclaration& d = NewFile(dir_.File("cust"));
  d.Attributes(kFileAttrCreate);
  // Field numbers start at 1, hence fields[id - 1] below. The name form wins over label and host
  // size: "CUS:ID" with size 8 becomes column ID of length 6.
  int id = d.Field(kHostTypeDouble, "CUS:ID", 8, Named("ID=N(6)"));
  d.Field(kHostTypePictured, "NAME", 20);
  d.Field(kHostTypeDate, "BORN", 4);
  d.Field(kHostTypeByte, "PAID", 1);
  d.Field(kHostTypePictured, "CODE", 8, Pictured("N8"));
  d.Field(kHostTypePictured, "SINCE", 8, Pictured("D12"));
  d.Field(kHostTypeLong, "NOTES", 4);
  d.Field(kHostTypePictured, "REMARK", 10);
  d.BeginGroup("ADDR");
  d.Field(kHostTypePictured, "STREET", 30);
  d.EndGroup();
  d.Field(kHostTypePictured, "INITIAL", 1, Over(2));
  d.Field(kHostTypeDouble, "AMOUNT", 8);
  d.Memo("NOTES", "NOTES", 100);
  // With no name, this memo pairs through its label: the prefix is dropped and REMARK turns from a
  // character field into an M column.
  d.Memo("", "CUS:REMARK", 100);
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  EXPECT_TRUE(HostDeclErrors().empty());
  std::vector<ColumnOut> cols = ColumnsOf(fcb);
  // Eleven fields and one group are declared; the group and the OVER field drop out, leaving ten.
  ASSERT_EQ(cols.size(), 10u);
  EXPECT_EQ(cols[0].name, "ID");
  EXPECT_EQ(cols[0].type, 'N');
  EXPECT_EQ(cols[0].length, 6);
  EXPECT_EQ(cols[1].name, "NAME");
  EXPECT_EQ(cols[1].type, 'C');
  EXPECT_EQ(cols[1].length, 20);
  EXPECT_EQ(cols[2].type, 'D');
  EXPECT_EQ(cols[3].type, 'L');
  EXPECT_EQ(cols[4].type, 'N');
  EXPECT_EQ(cols[4].length, 8);
  EXPECT_EQ(cols[5].type, 'D');
  EXPECT_EQ(cols[6].type, 'M');
  EXPECT_EQ(cols[6].length, 10);
  EXPECT_EQ(cols[7].name, "REMARK");  // a character field named like a memo's label
  EXPECT_EQ(cols[7].type, 'M');
  EXPECT_EQ(cols[7].length, 10);
  EXPECT_EQ(cols[8].name, "STREET");
  EXPECT_EQ(cols[9].name, "AMOUNT");
  EXPECT_EQ(cols[9].type, 'N');
  // Without a name form or picture, a double gets length 9 with 2 decimals, not its host size of
  // 8.
  EXPECT_EQ(cols[9].length, 9);
  EXPECT_EQ(cols[9].decimals, 2);
  // Column numbers: the group and the OVER field have none.
  EXPECT_EQ(Val(fcb->fields[id - 1].column), 0);
  EXPECT_EQ(Val(FieldNamed(fcb, "ADDR")->column), -1);
  // Columns count from 0 and skip entries that have none: STREET is the tenth entry, but ADDR
  // before it takes no number, so it gets 8.
  EXPECT_EQ(Val(FieldNamed(fcb, "STREET")->column), 8);
  EXPECT_EQ(Val(FieldNamed(fcb, "INITIAL")->column), -1);
  EXPECT_EQ(Val(FieldNamed(fcb, "AMOUNT")->column), 9);
}

TEST_F(CreateFields, ColumnNamesAreElevenCharacters) {
  FileDeclaration& d = NewFile(dir_.File("t"));
  d.Field(kHostTypePictured, "ABCDEFGHIJKLMNOP", 5);
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  std::vector<ColumnOut> cols = ColumnsOf(fcb);
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0].name, "ABCDEFGHIJK");
}

TEST_F(CreateFields, AFaultyFieldLeavesNothingToCreateWhenTheHostLetsTheBuildGoOn) {
  FileDeclaration& d = NewFile(dir_.File("t"));
  d.Field(kHostTypePictured, "A", 5);
  d.Field(kHostTypePictured, "B", 5, Named("B=N(30)"));
  d.Field(kHostTypePictured, "C", 5);
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(ReportCodes(), std::vector<int32_t>{kDeclBadNameForm});
  DbfFieldDefinition* definitions = nullptr;
  // Starts at a nonzero value so that the 0 expected below shows the failing call itself cleared
  // it.
  int32_t count = 7;
  EXPECT_EQ(ColumnsForCreate(fcb, &definitions, &count), kHostBadDeclaration);
  EXPECT_EQ(definitions, nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(CreateFields, TheHostsAnswerToAFieldReportEndsTheBuild) {
  // Must be set before Block, since the reports are answered during the build.
  HostSetDeclErrorAnswer(9);
  FileDeclaration& d = NewFile(dir_.File("t"));
  d.Field(kHostTypeLong, "LOOSE", 4);  // a LONG named like no memo
  EXPECT_EQ(Block(d, 9), nullptr);
  EXPECT_EQ(ReportCodes(), std::vector<int32_t>{kDeclNoPairing});
  EXPECT_EQ(d.File()->slot, nullptr);
}

TEST_F(CreateFields, APictureLengthUnlikeTheHostSizeIsReported) {
  FileDeclaration& d = NewFile(dir_.File("t"));
  // The picture gives 6 against a host size of 8; "N8" with size 8 passes without a report in the
  // first test.
  d.Field(kHostTypePictured, "CODE", 8, Pictured("N6"));
  ASSERT_NE(Block(d), nullptr);
  EXPECT_EQ(ReportCodes(), std::vector<int32_t>{kDeclBadNameForm});
}

TEST_F(CreateFields, AMemoWithoutNameOrLabelIsReportedWhenMemosAndMFieldsDiffer) {
  FileDeclaration& d = NewFile(dir_.File("t"));
  d.Field(kHostTypeLong, "NOTES", 4);
  d.Memo("NOTES", "NOTES", 10);
  // Two memos now face a single M field, NOTES, so the one left without a partner is reported, as
  // a memo and not as a field.
  d.Memo("", "", 10);
  ASSERT_NE(Block(d), nullptr);
  std::vector<DeclErrorReport> reports = HostDeclErrors();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, DeclErrorReport::kMemo);
  EXPECT_EQ(reports[0].code, kDeclNoPairing);
}

// A field of a decimal host type (no byte layout) leaves no column list, even with an N form
// in its name: CREATE makes nothing (75).
TEST_F(CreateFields, ADecimalHostTypeCreatesNothing) {
  for (uint8_t type : {kHostTypeDecimalA, kHostTypeDecimalB}) {
    FileDeclaration& d = NewFile(dir_.File("cust"));
    d.Attributes(kFileAttrCreate);
    d.Field(kHostTypePictured, "NAME", 20);
    d.Field(type, "AMOUNT", 5, Named("AMOUNT=N(10,2)"));
    Drv_FCB* fcb = Block(d);
    ASSERT_NE(fcb, nullptr);
    DbfFieldDefinition* definitions = nullptr;
    int32_t count = 0;
    // The type is cast to int because a uint8_t would be streamed as a character.
    EXPECT_EQ(ColumnsForCreate(fcb, &definitions, &count), kHostBadDeclaration) << int(type);
    EXPECT_EQ(count, 0);
  }
}

}  // namespace
