/*
 * Checks how a memo file's name is derived from its table's name and how memo declarations are
 * paired with their pointer fields. Each pairing test fills a declaration, has Block turn it into
 * a file block and only then calls PairMemos, which answers 0 or a host error code. The outcome is
 * read from the block, where memo and field are linked to each other. No test creates a table, so
 * pairing works from the declaration alone.
 */
#include <filesystem>
#include <ostream>

#include "driver/memo_pairing.h"
#include "driver_test_support.h"

namespace {

TEST(MemoFileName, ReplacesTheTablesExtension) {
  EXPECT_EQ(MemoFileNameOf("CUST.DBF"), "CUST.DBT");
  EXPECT_EQ(MemoFileNameOf("/data/cust.dbf"), "/data/cust.DBT");
  EXPECT_EQ(MemoFileNameOf("/data.set/cust"), "/data.set/cust.DBT");
  EXPECT_EQ(MemoFileNameOf("C:\\DATA.V2\\CUST"), "C:\\DATA.V2\\CUST.DBT");
  EXPECT_EQ(MemoFileNameOf("cust"), "cust.DBT");
}

class PairMemosTest : public DriverTest {
 protected:
  // A file named CUST.DBF in the test directory, as the table-name check leaves it.
  FileDeclaration& Declaration() { return NewFile(dir_.File("CUST.DBF")); }
};

TEST_F(PairMemosTest, TheMemoFileIsBesideTheTableWithItsOwnExtension) {
  FileDeclaration& d = Declaration();
  d.Field(kHostTypeLong, "NOTES", 4);
  d.Memo("NOTES", "NOTES", 20);
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  ASSERT_EQ(PairMemos(fcb), 0);
  EXPECT_EQ(std::string(Val(fcb->memoFileName)), dir_.File("CUST.DBT"));
}

TEST_F(PairMemosTest, ALongPointerFieldPairsByItsParsedName) {
  FileDeclaration& d = Declaration();
  d.Field(kHostTypePictured, "NAME", 20);
  // The label differs from the name on purpose: the match comes from NOTES, parsed out of
  // CUS:NOTES=M, and ignores the case of the memo's "notes".
  d.Field(kHostTypeLong, "NOTESLABEL", 4, Named("CUS:NOTES=M"));
  d.Memo("notes", "NOTES", 20);
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  ASSERT_EQ(PairMemos(fcb), 0);
  Drv_MCB* memo = &fcb->memos[0];
  // NAME fills bytes 0 to 19 of the record buffer, so the pointer field starts at 20; its column
  // is 1, counted from 0.
  EXPECT_EQ(Val(memo->pointerField), reinterpret_cast<char*>(d.File()->recordBuffer) + 20);
  EXPECT_EQ(Val(memo->column), 1);
  EXPECT_EQ(Val(memo->flags) & kMemoFlagTenChars, 0);
  EXPECT_EQ(Val(fcb->fields[1].memo), memo);
}

TEST_F(PairMemosTest, AMemoWithoutNamePairsByItsLabel) {
  FileDeclaration& d = Declaration();
  d.Field(kHostTypePictured, "REMARK", 10);
  d.Memo("", "CUS:REMARK", 20);
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  ASSERT_EQ(PairMemos(fcb), 0);
  // A character pointer field of 10 sets this flag, while the long in the test above leaves it
  // clear.
  EXPECT_NE(Val(fcb->memos[0].flags) & kMemoFlagTenChars, 0);
  EXPECT_EQ(Val(fcb->memos[0].column), 0);
}

struct PairCase {
  const char* what;
  uint8_t type;
  int32_t size;
  const char* name;
  int32_t result;
};
// GoogleTest prints a parameter through this operator, so a failing case shows its description.
std::ostream& operator<<(std::ostream& out, const PairCase& c) { return out << c.what; }


class PairingFaults : public PairMemosTest, public ::testing::WithParamInterface<PairCase> {};

// Each fault is found before anything is created: no table, no memo file exists.
TEST_P(PairingFaults, AnswerTheirCodeWithoutAnyFile) {
  FileDeclaration& d = Declaration();
  // The label FIELD never matches the memo, so each case depends on its name, type and size alone.
  d.Field(GetParam().type, "FIELD", GetParam().size, Named(GetParam().name));
  d.Memo("NOTES", "NOTES", 20);
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(PairMemos(fcb), GetParam().result) << GetParam().what;
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairingFaults,
    ::testing::Values(PairCase{"no field of that name", kHostTypePictured, 10, "OTHER", kHostBadStructure},
                      PairCase{"named field not mapped to M", kHostTypePictured, 10, "NOTES=C",
                               kHostBadDeclaration},
                      PairCase{"character pointer field of 12", kHostTypePictured, 12, "NOTES=M",
                               kHostBadDeclaration},
                      PairCase{"character pointer field of 9", kHostTypePictured, 9, "NOTES=M",
                               kHostBadDeclaration},
                      PairCase{"character pointer field of 10", kHostTypePictured, 10, "NOTES=M",
                               0},
                      PairCase{"a double mapped to M", kHostTypeDouble, 8, "NOTES=M",
                               kHostBadDeclaration}));

TEST_F(PairMemosTest, AMemoWithNeitherNameNorLabelAnswers47) {
  // A field NOTES exists, but the memo has nothing to find it by.
  FileDeclaration& d = Declaration();
  d.Field(kHostTypeLong, "NOTES", 4);
  d.Memo("", "", 20);
  Drv_FCB* fcb = Block(d);
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(PairMemos(fcb), kHostBadStructure);
}

}  // namespace
