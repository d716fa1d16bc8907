// The field transfer: every host type against every DBF type, text lengths that differ, dates,
// and the values each conversion gives, over a real table.
#include <cctype>
#include <fstream>

#include "driver/field_transfer.h"
#include "table/engine_error.h"
#include "transfer_support.h"

namespace {

constexpr int32_t kColF = 3;  // the F column of the every-type table
const char* const kColumnTypes = "CDNFLM";

// A table of one column of every DBF type: C 10, D 8, N 10.2, F 10.2, L 1, M 10. F is read but
// never created, so the test marks its column F in the descriptor after the create.
std::string MakeEveryTypeTable(const std::string& path) {
  std::vector<DbfFieldDefinition> columns = {Column("C", 'C', 10), Column("D", 'D', 8),
                                       Column("N", 'N', 10, 2), Column("F", 'N', 10, 2),
                                       Column("L", 'L', 1), Column("M", 'M', 10)};
  EXPECT_EQ(DbfCreate(path.c_str(), static_cast<int32_t>(columns.size()), columns.data(), 6), 0);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  constexpr std::streamoff kTypeByteOfF = 32 + 32 * kColF + 11;  // descriptor byte 11
  file.seekp(kTypeByteOfF);
  file.put('F');
  return path;
}

// Canonical stored texts: each reads into its host type and writes back byte for byte.
const char* const kStoredTexts[] = {"ABCDEFGHIJ", "20240229", "   1234.50", "    -12.25", "T",
                                    "        17"};

struct HostKind {
  const char* label;
  uint8_t type;
  int32_t size;
  const char* converts;  // the DBF types it converts with
};

const HostKind kHostKinds[] = {
    {"BYTE", kHostTypeByte, 1, "L"},
    {"DATE", kHostTypeDate, 4, "D"},
    {"LONG", kHostTypeLong, 4, "M"},
    {"DOUBLE", kHostTypeDouble, 8, "NF"},
    {"TEXT", kHostTypePictured, 10, "CDNFLM"},
    {"DECA", kHostTypeDecimalA, 8, ""},
    {"DECB", kHostTypeDecimalB, 8, ""},
    {"OTHER", 0x02, 4, ""},
};

class FieldTransfer : public TransferTest {
 protected:
  // One field per host kind over the every-type table, with one record of canonical texts.
  void OpenEveryKind() {
    FileDeclaration& d = NewFile(dir_.File("EVERY.DBF"));
    for (const HostKind& k : kHostKinds) d.Field(k.type, k.label, k.size);
    ASSERT_NE(OpenUnder(d, MakeEveryTypeTable(dir_.File("EVERY.DBF"))), nullptr);
    for (int32_t c = 0; c < 6; ++c) SetStored(c, kStoredTexts[c]);
  }
  // A declaration of the test's fields over a table of the test's columns.
  FileDeclaration& Declare() { return NewFile(dir_.File("T.DBF")); }
  void Open(FileDeclaration& d, std::vector<DbfFieldDefinition> columns) {
    ASSERT_NE(OpenUnder(d, MakeTable("T.DBF", std::move(columns))), nullptr);
  }
};

// Every pair of the host-type table converts both ways, and a stored value in its canonical
// form comes back byte for byte; every other pair (the decimal types and unknown codes
// included) answers 75 and touches neither the host record nor the record image.
TEST_F(FieldTransfer, EveryHostTypeAgainstEveryDbfType) {
  OpenEveryKind();
  for (const HostKind& k : kHostKinds) {
    Drv_FLD* field = Field(k.label);
    for (int32_t c = 0; c < 6; ++c) {
      const char dbf = kColumnTypes[c];
      const bool converts = std::strchr(k.converts, dbf) != nullptr;
      SCOPED_TRACE(std::string(k.label) + " against " + dbf);
      field->column = c;
      const std::string sentinel(static_cast<size_t>(k.size), '\x5a');
      SetHost(k.label, sentinel.data(), sentinel.size());
      EXPECT_EQ(FieldToHost(fcb_, field), converts ? 0 : kHostBadDeclaration);
      if (!converts) {
        EXPECT_EQ(HostBytes(k.label), sentinel);
      }
      EXPECT_EQ(HostToField(fcb_, field), converts ? 0 : kHostBadDeclaration);
      EXPECT_EQ(Stored(c), kStoredTexts[c]);
      std::string value;
      EXPECT_EQ(FieldToHostValue(fcb_, field, &value), converts ? 0 : kHostBadDeclaration);
      if (converts) {
        EXPECT_EQ(value, HostBytes(k.label));
      }
    }
  }
}

TEST_F(FieldTransfer, FieldsWithoutAColumnAreSkipped) {
  FileDeclaration& d = Declare();
  d.Field(kHostTypePictured, "NAME", 10);
  d.Field(kHostTypePictured, "INITIAL", 1, Over(1));
  d.BeginGroup("ADDR");
  d.Field(kHostTypePictured, "STREET", 10);
  d.EndGroup();
  Open(d, {Column("NAME", 'C', 10), Column("STREET", 'C', 10)});
  SetStored(0, "SMITH     ");
  SetHost("INITIAL", "Q", 1);
  EXPECT_EQ(FieldToHost(fcb_, Field("INITIAL")), 0);
  EXPECT_EQ(HostToField(fcb_, Field("ADDR")), 0);
  EXPECT_EQ(HostBytes("NAME").substr(0, 1), "Q") << "the OVER field is not loaded";
  std::string value = "x";
  EXPECT_EQ(FieldToHostValue(fcb_, Field("INITIAL"), &value), 0);
  EXPECT_EQ(value, "");
}

// A text field whose length differs from its column's: the smaller length is copied and the
// rest padded with blanks, both ways; no byte beyond either field is read or written.
TEST_F(FieldTransfer, TextLengthsThatDifferCopyTheSmallerAndPadWithBlanks) {
  FileDeclaration& d = Declare();
  d.Field(kHostTypePictured, "SHORT", 6);
  d.Field(kHostTypePictured, "NEXT", 4);
  d.Field(kHostTypePictured, "LONG", 14);
  d.Field(kHostTypePictured, "AMOUNT", 6);
  d.Field(kHostTypePictured, "TAIL", 4);
  Open(d, {Column("SHORT", 'C', 10), Column("NEXT", 'C', 4), Column("LONG", 'C', 10),
           Column("AMOUNT", 'N', 10, 2), Column("TAIL", 'C', 4)});
  SetHost("SHORT", "SMITHS", 6);
  SetHost("NEXT", "XXXX", 4);
  SetHost("LONG", "ABCDEFGHIJKLMN", 14);
  SetHost("AMOUNT", " 12.50", 6);
  SetHost("TAIL", "YYYY", 4);
  ASSERT_EQ(HostToField(fcb_, Field("SHORT")), 0);
  ASSERT_EQ(HostToField(fcb_, Field("LONG")), 0);
  ASSERT_EQ(HostToField(fcb_, Field("AMOUNT")), 0);
  EXPECT_EQ(Stored(0), "SMITHS    ");
  EXPECT_EQ(Stored(2), "ABCDEFGHIJ");
  EXPECT_EQ(Stored(3), " 12.50    ") << "a text stored left-aligned into N, as the host wrote it";

  SetStored(0, "JONES, ANN");
  SetStored(2, "ROBERTSON ");
  ASSERT_EQ(FieldToHost(fcb_, Field("SHORT")), 0);
  ASSERT_EQ(FieldToHost(fcb_, Field("LONG")), 0);
  EXPECT_EQ(HostBytes("SHORT"), "JONES,");
  EXPECT_EQ(HostBytes("NEXT"), "XXXX");
  EXPECT_EQ(HostBytes("LONG"), "ROBERTSON     ");
  EXPECT_EQ(HostBytes("AMOUNT"), " 12.50");
}

// A test name of a case's description: its letters and digits, '_' for the rest.
std::string CaseName(const char* what) {
  std::string name;
  for (const char* p = what; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

struct LoadCase {
  const char* what;
  int32_t column;  // of the load table
  const char* stored;
  uint8_t hostType;
  std::string host;  // the host bytes expected
};

std::string Double(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string Long(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

class LoadCases : public FieldTransfer, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadCases, TheHostGetsItsValue) {
  const LoadCase& c = GetParam();
  FileDeclaration& d = Declare();
  const int32_t size = c.hostType == kHostTypePictured ? static_cast<int32_t>(c.host.size())
                       : c.hostType == kHostTypeByte   ? 1
                       : c.hostType == kHostTypeDouble ? 8
                                                       : 4;
  d.Field(c.hostType, "F", size);
  Open(d, {Column("C", 'C', 10), Column("D", 'D', 8), Column("N", 'N', 10, 2),
           Column("L", 'L', 1), Column("M", 'M', 10)});
  Drv_FLD* field = Field("F");
  field->column = c.column;
  SetStored(c.column, c.stored);
  ASSERT_EQ(FieldToHost(fcb_, field), 0) << c.what;
  EXPECT_EQ(HostBytes("F"), c.host) << c.what;
}

const std::string kBlankDate(4, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadCases,
    ::testing::Values(
        LoadCase{"a date", 1, "20240229", kHostTypeDate, HostDateBytes(29, 2, 2024)},
        LoadCase{"an impossible date as its digits stand", 1, "20050230", kHostTypeDate,
                 HostDateBytes(30, 2, 2005)},
        LoadCase{"a blank date", 1, "        ", kHostTypeDate, kBlankDate},
        LoadCase{"a date of zeros", 1, "00000000", kHostTypeDate, kBlankDate},
        LoadCase{"a date of non-digits is blank", 1, "2005XX30", kHostTypeDate, kBlankDate},
        LoadCase{"a date with a blank in it is blank", 1, "2005 230", kHostTypeDate, kBlankDate},
        LoadCase{"a date as text", 1, "20240229", kHostTypePictured, "20240229  "},
        LoadCase{"a number", 2, "    -12.50", kHostTypeDouble, Double(-12.5)},
        LoadCase{"a blank number", 2, "          ", kHostTypeDouble, Double(0.0)},
        LoadCase{"a number as text", 2, "    -12.50", kHostTypePictured, "    -12.50"},
        LoadCase{"a logical", 3, "F", kHostTypeByte, "F"},
        LoadCase{"a blank logical", 3, " ", kHostTypeByte, " "},
        LoadCase{"a logical as text", 3, "Y", kHostTypePictured, "Y   "},
        LoadCase{"a memo block", 4, "       280", kHostTypeLong, Long(280)},
        LoadCase{"a blank memo block", 4, "          ", kHostTypeLong, Long(0)},
        LoadCase{"a memo block as text", 4, "       280", kHostTypePictured, "       280"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return CaseName(info.param.what); });

struct StoreCase {
  const char* what;
  int32_t column;  // of the store table
  uint8_t hostType;
  std::string host;
  int32_t result;
  const char* stored;  // the column afterwards (its old text "OLD" when refused)
};

class StoreCases : public FieldTransfer, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreCases, TheColumnGetsItsText) {
  const StoreCase& c = GetParam();
  FileDeclaration& d = Declare();
  d.Field(c.hostType, "F", static_cast<int32_t>(c.host.size()));
  Open(d, {Column("C", 'C', 10), Column("D", 'D', 8), Column("N", 'N', 10, 2),
           Column("L", 'L', 1), Column("M", 'M', 10)});
  Drv_FLD* field = Field("F");
  field->column = c.column;
  const char* const old[] = {"OLD TEXT  ", "19991231", "     -1.00", "F", "        99"};
  SetStored(c.column, old[c.column]);
  SetHost("F", c.host.data(), c.host.size());
  EXPECT_EQ(HostToField(fcb_, field), c.result) << c.what;
  EXPECT_EQ(Stored(c.column), c.stored ? c.stored : old[c.column]) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Dates, StoreCases,
    ::testing::Values(
        StoreCase{"a date", 1, kHostTypeDate, HostDateBytes(29, 2, 2004), 0, "20040229"},
        StoreCase{"the last day", 1, kHostTypeDate, HostDateBytes(31, 12, 9999), 0, "99991231"},
        StoreCase{"year 0", 1, kHostTypeDate, HostDateBytes(1, 1, 0), 0, "00000101"},
        StoreCase{"all zeros are blank", 1, kHostTypeDate, HostDateBytes(0, 0, 0), 0,
                  "        "},
        StoreCase{"31 April", 1, kHostTypeDate, HostDateBytes(31, 4, 2005), kErrInvalidDate,
                  nullptr},
        StoreCase{"29 February of a common year", 1, kHostTypeDate, HostDateBytes(29, 2, 2005),
                  kErrInvalidDate, nullptr},
        StoreCase{"day 0", 1, kHostTypeDate, HostDateBytes(0, 4, 2005), kErrInvalidDate,
                  nullptr},
        StoreCase{"month 0", 1, kHostTypeDate, HostDateBytes(1, 0, 2005), kErrInvalidDate,
                  nullptr},
        StoreCase{"month 14", 1, kHostTypeDate, HostDateBytes(1, 14, 2005), kErrInvalidDate,
                  nullptr},
        StoreCase{"day 32", 1, kHostTypeDate, HostDateBytes(32, 1, 2005), kErrInvalidDate,
                  nullptr},
        StoreCase{"year 10000", 1, kHostTypeDate, HostDateBytes(1, 1, 10000), kErrInvalidDate,
                  nullptr},
        StoreCase{"a date given as text", 1, kHostTypePictured, "20040229  ", 0, "20040229"}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return CaseName(info.param.what); });

INSTANTIATE_TEST_SUITE_P(
    Values, StoreCases,
    ::testing::Values(
        StoreCase{"a number", 2, kHostTypeDouble, Double(12.5), 0, "     12.50"},
        StoreCase{"a negative number", 2, kHostTypeDouble, Double(-9.99), 0, "     -9.99"},
        StoreCase{"a number too wide", 2, kHostTypeDouble, Double(1e12), kErrBadData, nullptr},
        StoreCase{"a number as text", 2, kHostTypePictured, "  7.25", 0, "  7.25    "},
        StoreCase{"Y", 3, kHostTypeByte, "Y", 0, "T"},
        StoreCase{"byte 0", 3, kHostTypeByte, std::string(1, '\0'), 0, "F"},
        StoreCase{"a question mark", 3, kHostTypeByte, "?", 0, " "},
        StoreCase{"X", 3, kHostTypeByte, "X", kErrBadData, nullptr},
        StoreCase{"block 0", 4, kHostTypeLong, Long(0), 0, "         0"},
        StoreCase{"block 280", 4, kHostTypeLong, Long(280), 0, "       280"},
        StoreCase{"a negative block", 4, kHostTypeLong, Long(-1), kErrBadData, nullptr},
        StoreCase{"a text", 0, kHostTypePictured, "NEW       ", 0, "NEW       "}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return CaseName(info.param.what); });

// A record another program wrote with a date that is no day of the calendar is written back
// unchanged when the host did not change the date; a changed impossible date is refused.
TEST_F(FieldTransfer, AnImpossibleStoredDateWritesBackOnlyUnchanged) {
  FileDeclaration& d = Declare();
  d.Field(kHostTypeDate, "BORN", 4);
  Open(d, {Column("BORN", 'D', 8)});
  SetStored(0, "20050230");
  ASSERT_EQ(FieldToHost(fcb_, Field("BORN")), 0);
  EXPECT_EQ(HostToField(fcb_, Field("BORN")), 0);
  EXPECT_EQ(Stored(0), "20050230");
  SetHost("BORN", HostDateBytes(31, 2, 2005).data(), 4);
  EXPECT_EQ(HostToField(fcb_, Field("BORN")), kErrInvalidDate);
  EXPECT_EQ(Stored(0), "20050230");
}

// Each value in the host's form lives in a buffer of its caller's: a value held while other
// fields are converted (a far longer one among them) keeps its bytes.
TEST_F(FieldTransfer, ValuesForComparisonLiveInTheirCallersBuffers) {
  FileDeclaration& d = Declare();
  d.Field(kHostTypePictured, "NAME", 10);
  d.Field(kHostTypePictured, "TEXT", 2000);
  d.Field(kHostTypeDouble, "AMOUNT", 8);
  Open(d, {Column("NAME", 'C', 10), Column("TEXT", 'C', 2000), Column("AMOUNT", 'N', 10, 2)});
  SetStored(0, "SMITH     ");
  SetStored(1, std::string(2000, 'x'));
  SetStored(2, "     12.50");
  std::string name, text, amount;
  ASSERT_EQ(FieldToHostValue(fcb_, Field("NAME"), &name), 0);
  const char* held = name.data();
  ASSERT_EQ(FieldToHostValue(fcb_, Field("TEXT"), &text), 0);
  ASSERT_EQ(FieldToHostValue(fcb_, Field("AMOUNT"), &amount), 0);
  EXPECT_EQ(std::string(held, 10), "SMITH     ");
  EXPECT_EQ(text, std::string(2000, 'x'));
  EXPECT_EQ(amount, Double(12.5));
  EXPECT_EQ(HostBytes("NAME"), std::string(10, ' ')) << "the record buffer is not touched";
}

}  // namespace
