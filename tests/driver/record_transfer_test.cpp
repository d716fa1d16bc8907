// Whole records through real tables: a declaration of every host type created, written,
// closed, opened again and read back; a failing field that writes nothing; OEM files; key
// values stored through the transfer.
#include "driver/create_fields.h"
#include "driver/field_transfer.h"
#include "driver/key_names.h"
#include "driver/key_values.h"
#include "driver/match_fields.h"
#include "driver/record_transfer.h"
#include "host/host_chars.h"
#include "index/ntx_file.h"
#include "table/engine_error.h"
#include "transfer_support.h"

namespace {

class RecordTransfer : public TransferTest {
 protected:
  // A declaration of every host type, created as a table through its own column list.
  FileDeclaration& EveryType() {
    FileDeclaration& d = NewFile(dir_.File("CUST.DBF"));
    d.Attributes(kFileAttrCreate);
    d.Field(kHostTypeDouble, "CUS:ID", 8, Named("ID=N(6)"));
    d.Field(kHostTypePictured, "CUS:NAME", 20);
    d.Field(kHostTypeDate, "CUS:BORN", 4);
    d.Field(kHostTypeByte, "CUS:PAID", 1);
    d.Field(kHostTypePictured, "CUS:CODE", 8, Pictured("N8"));
    d.Field(kHostTypePictured, "CUS:SINCE", 8, Pictured("D12"));
    d.Field(kHostTypeLong, "CUS:NOTES", 4);
    d.BeginGroup("CUS:ADDR");
    d.Field(kHostTypePictured, "CUS:STREET", 30);
    d.EndGroup();
    d.Field(kHostTypePictured, "CUS:INITIAL", 1, Over(2));
    d.Field(kHostTypeDouble, "CUS:AMOUNT", 8);
    d.Memo("NOTES", "CUS:NOTES", 100);
    return d;
  }
  // Creates the table of a declaration's column list and opens it under its block.
  Drv_FCB* CreateAndOpen(FileDeclaration& d) {
    fcb_ = Block(d);
    if (!fcb_) return nullptr;
    DbfFieldDefinition* definitions = nullptr;
    int32_t count = 0;
    EXPECT_EQ(ColumnsForCreate(fcb_, &definitions, &count), 0);
    EXPECT_EQ(DbfCreate(fcb_->fileName, count, definitions, 6), 0);
    return Reopen();
  }
  // Closes the table and opens it again, checked against the declaration.
  Drv_FCB* Reopen() {
    CloseTable();
    int32_t handle = -1;
    EXPECT_EQ(DbfOpen(&handle, fcb_->fileName, 6), 0);
    fcb_->table = handle;
    EXPECT_EQ(MatchDeclaredFields(fcb_, handle), 0);
    return handle >= 0 ? fcb_ : nullptr;
  }
  void Customer(double id, const char* name, const std::string& born, char paid,
                const char* code, const char* since, int32_t notes, const char* street,
                double amount) {
    SetHostValue("CUS:ID", id);
    SetHost("CUS:NAME", name, 20);
    SetHost("CUS:BORN", born.data(), 4);
    SetHost("CUS:PAID", &paid, 1);
    SetHost("CUS:CODE", code, 8);
    SetHost("CUS:SINCE", since, 8);
    SetHostValue("CUS:NOTES", notes);
    SetHost("CUS:STREET", street, 30);
    SetHostValue("CUS:AMOUNT", amount);
  }
  std::string Record() {
    return std::string(reinterpret_cast<const char*>(fcb_->recordBuffer),
                       static_cast<size_t>(fcb_->recordLength));
  }
};

TEST_F(RecordTransfer, RecordsOfEveryHostTypeComeBackAsTheyWereWritten) {
  ASSERT_NE(CreateAndOpen(EveryType()), nullptr);
  std::vector<std::string> written;
  Customer(10, "MARTIN, GEORGE      ", HostDateBytes(10, 12, 1933), 'T', "  123.45", "20240229",
           0, "1 HIGH STREET                 ", -99999.99);
  written.push_back(Record());
  Customer(-99999, "Lee, Kim            ", HostDateBytes(0, 0, 0), 'F', "       0", "        ",
           280, "                              ", 0.01);
  written.push_back(Record());
  Customer(999999, " ADAMS, LEADING SPC ", HostDateBytes(29, 2, 2000), ' ', "-1234.56",
           "19000101", 7, "ST. PETERSBURG                ", 9999.99);
  written.push_back(Record());
  for (size_t i = 0; i < written.size(); ++i) {
    std::memcpy(fcb_->recordBuffer, written[i].data(), written[i].size());
    int32_t record = 0;
    ASSERT_EQ(StoreRecord(fcb_, &record, kDbfAppend), 0);
    EXPECT_EQ(record, static_cast<int32_t>(i + 1));
    EXPECT_EQ(fcb_->currentRecord, record);
  }
  ASSERT_NE(Reopen(), nullptr);
  ASSERT_EQ(DbfReadRecord(fcb_->table, 1), 0);
  EXPECT_EQ(Stored(0), "    10");
  EXPECT_EQ(Stored(4), "  123.45") << "a text under an N8 picture";
  EXPECT_EQ(Stored(6), "         0");
  EXPECT_EQ(Stored(8), "-99999.99") << "a double of the default N 9,2 that fills its width";
  for (size_t i = 0; i < written.size(); ++i) {
    std::memset(fcb_->recordBuffer, '#', static_cast<size_t>(fcb_->recordLength));
    ASSERT_EQ(DbfReadRecord(fcb_->table, static_cast<int32_t>(i + 1)), 0);
    ASSERT_EQ(LoadRecord(fcb_), 0);
    SCOPED_TRACE(i + 1);
    for (const char* label : {"CUS:ID", "CUS:NAME", "CUS:BORN", "CUS:PAID", "CUS:CODE",
                              "CUS:SINCE", "CUS:NOTES", "CUS:STREET", "CUS:AMOUNT"}) {
      Drv_FLD* f = Field(label);
      EXPECT_EQ(HostBytes(label), written[i].substr(static_cast<size_t>(f->offset),
                                                    static_cast<size_t>(f->totalSize)))
          << label;
    }
  }
}

// The first field that fails stops the store: nothing reaches the file, the record there and
// the current record stay as they were.
TEST_F(RecordTransfer, AStoreThatFailsWritesNothing) {
  ASSERT_NE(CreateAndOpen(EveryType()), nullptr);
  Customer(1, "FIRST               ", HostDateBytes(1, 1, 2001), 'T', "       1", "20010101", 0,
           "A STREET                      ", 1);
  int32_t record = 0;
  ASSERT_EQ(StoreRecord(fcb_, &record, kDbfAppend), 0);
  Customer(2, "CHANGED             ", HostDateBytes(31, 4, 2005), 'F', "       2", "20020202", 0,
           "B STREET                      ", 2);
  int32_t target = 1;
  EXPECT_EQ(StoreRecord(fcb_, &target, kDbfUpdate), kErrInvalidDate);
  EXPECT_EQ(fcb_->currentRecord, 1);
  target = 0;
  EXPECT_EQ(StoreRecord(fcb_, &target, kDbfAppend), kErrInvalidDate);
  int32_t count = 0;
  ASSERT_EQ(DbfRecordCount(fcb_->table, &count), 0);
  EXPECT_EQ(count, 1);
  ASSERT_NE(Reopen(), nullptr);
  ASSERT_EQ(DbfReadRecord(fcb_->table, 1), 0);
  EXPECT_EQ(Stored(1), "FIRST               ");
  EXPECT_EQ(Stored(2), "20010101");
}

// A field of a type with no conversion stops a load at that field: the fields before it are
// loaded, those after it are not.
TEST_F(RecordTransfer, ALoadStopsAtTheFirstFieldThatFails) {
  FileDeclaration& d = NewFile(dir_.File("T.DBF"));
  d.Field(kHostTypePictured, "A", 4);
  d.Field(kHostTypeDecimalA, "B", 8);
  d.Field(kHostTypePictured, "C", 4);
  ASSERT_NE(OpenUnder(d, MakeTable("T.DBF", {Column("A", 'C', 4), Column("B", 'N', 8, 2),
                                              Column("C", 'C', 4)})),
            nullptr);
  SetStored(0, "AAAA");
  SetStored(2, "CCCC");
  EXPECT_EQ(LoadRecord(fcb_), kHostBadDeclaration);
  EXPECT_EQ(HostBytes("A"), "AAAA");
  EXPECT_EQ(HostBytes("C"), "    ");
}

class OemTransfer : public TransferTest {
 protected:
  void Open(int32_t size = 10) {
    FileDeclaration& d = NewFile(dir_.File("OEM.DBF"));
    d.Attributes(kFileAttrOem);
    d.Field(kHostTypePictured, "NAME", size);
    d.Field(kHostTypePictured, "CODE", 6);
    d.Field(kHostTypeDouble, "AMOUNT", 8);
    ASSERT_NE(OpenUnder(d, MakeTable("OEM.DBF", {Column("NAME", 'C', size), Column("CODE", 'N', 6),
                                                  Column("AMOUNT", 'N', 8, 2)})),
              nullptr);
  }
};

// Character data of an OEM file arrives in the ANSI code page and goes back in the OEM one;
// numbers are never translated.
TEST_F(OemTransfer, TextIsTranslatedBothWays) {
  Open();
  SetStored(0, "M\x9aLLER \x81\x84 ");  // code page 437: U umlaut, u umlaut, a umlaut
  SetStored(1, "  1234");
  ASSERT_EQ(LoadRecord(fcb_), 0);
  EXPECT_EQ(HostBytes("NAME"), "M\xdcLLER \xfc\xe4 ");  // 1252
  EXPECT_EQ(HostBytes("CODE"), "  1234");
  SetHost("NAME", "J\xf6rg \xc4    ", 10);  // o umlaut, A umlaut
  ASSERT_EQ(StoreRecordFields(fcb_), 0);
  EXPECT_EQ(Stored(0), "J\x94rg \x8e    ");
  EXPECT_EQ(Stored(1), "  1234");
}

// Every one of the 256 stored bytes survives a load and a store that did not change the field,
// the OEM bytes without an ANSI equivalent among them.
TEST_F(OemTransfer, AnUnchangedFieldKeepsEveryStoredByte) {
  Open(256);
  std::string every(256, '\0');
  for (int b = 0; b < 256; ++b) every[static_cast<size_t>(b)] = static_cast<char>(b);
  std::string through = every;
  HostOemToAnsi(through.data(), through.data(), through.size());
  HostAnsiToOem(through.data(), through.data(), through.size());
  int lost = 0;
  for (size_t b = 0; b < every.size(); ++b) lost += through[b] != every[b];
  EXPECT_EQ(lost, 74) << "code page 437 bytes without an equivalent in 1252 (the default pair)";
  SetStored(0, every);
  ASSERT_EQ(LoadRecord(fcb_), 0);
  ASSERT_EQ(StoreRecordFields(fcb_), 0);
  EXPECT_EQ(Stored(0), every);
  // A changed field is translated as a whole: its bytes without equivalent are lost then.
  fcb_->recordBuffer[Field("NAME")->offset + 65] = 'a';
  ASSERT_EQ(StoreRecordFields(fcb_), 0);
  std::string changed = through;
  changed[65] = 'a';
  EXPECT_EQ(Stored(0), changed);
}

// Key values: a key of an OEM file is computed from the record image, after the key's fields
// went through the transfer; a short host field feeds a longer column padded with blanks.
class TransferKeys : public TransferTest {
 protected:
  void TearDown() override {
    if (fcb_ && fcb_->keys && (fcb_->keys[0].state & kKeyStateOpen)) {
      EXPECT_EQ(NtxClose(fcb_->keys[0].index), 0);
    }
    TransferTest::TearDown();
  }
  Drv_KCB* Open(uint8_t attributes, const std::string& keyName, const char* expression,
                int32_t size) {
    FileDeclaration& d = NewFile(dir_.File("CUST.DBF"));
    d.Attributes(attributes);
    d.Field(kHostTypePictured, "NAME", 6);
    d.Field(kHostTypePictured, "CITY", 10);
    d.Field(kHostTypeDate, "BORN", 4);
    d.Key(keyName, "K", {1, 2});
    if (!OpenUnder(d, MakeTable("CUST.DBF", {Column("NAME", 'C', 10), Column("CITY", 'C', 10),
                                             Column("BORN", 'D', 8)})))
      return nullptr;
    Drv_KCB* key = &fcb_->keys[0];
    EXPECT_EQ(ParseKeyName(fcb_, key), 0);
    std::string text = expression;
    EXPECT_EQ(NtxCreate(key->indexFileName, 'C', text.data(), size, 0), 0);
    int32_t index = -1;
    EXPECT_EQ(NtxOpen(&index, key->indexFileName, 0), 0);
    key->index = index;
    key->state = static_cast<uint8_t>(key->state | kKeyStateOpen);
    key->keyType = 'C';
    key->keyLength = size;
    return key;
  }
};

TEST_F(TransferKeys, AShortHostFieldIsPaddedInTheRecordTheKeyIsComputedFrom) {
  Drv_KCB* key = Open(0, "BOTH=C[NAME+CITY]", "NAME+CITY", 20);
  ASSERT_NE(key, nullptr);
  SetHost("NAME", "SMITHS", 6);
  SetHost("CITY", "LEEDS     ", 10);
  std::string value;
  ASSERT_EQ(BuildKeyValue(fcb_, key, &value), 0);
  EXPECT_EQ(value, "SMITHS    LEEDS     ");
}

TEST_F(TransferKeys, AKeyOfAnOemFileHoldsTheOemBytes) {
  Drv_KCB* key = Open(kFileAttrOem, "BYNAME=C[NAME]", "NAME", 10);
  ASSERT_NE(key, nullptr);
  SetHost("NAME", "M\xdcLLER", 6);
  SetHost("CITY", "K\xd6LN      ", 10);
  std::string value;
  ASSERT_EQ(BuildKeyValue(fcb_, key, &value), 0);
  EXPECT_EQ(value, "M\x9aLLER    ");
  EXPECT_EQ(Stored(1), std::string(10, ' ')) << "only the fields the expression reads are stored";
}

// Each key value is built in its caller's buffer: values held across other builds (and across
// field conversions) keep their bytes.
TEST_F(TransferKeys, KeyValuesLiveInTheirCallersBuffers) {
  Drv_KCB* key = Open(0, "BOTH=C[NAME+CITY]", "NAME+CITY", 20);
  ASSERT_NE(key, nullptr);
  SetHost("NAME", "SMITHS", 6);
  SetHost("CITY", "LEEDS     ", 10);
  std::string first, second, field;
  ASSERT_EQ(BuildKeyValue(fcb_, key, &first), 0);
  const char* held = first.data();
  SetHost("NAME", "JONES ", 6);
  ASSERT_EQ(BuildKeyValue(fcb_, key, &second), 0);
  ASSERT_EQ(FieldToHostValue(fcb_, Field("CITY"), &field), 0);
  EXPECT_EQ(std::string(held, 20), "SMITHS    LEEDS     ");
  EXPECT_EQ(second, "JONES     LEEDS     ");
}

TEST_F(TransferKeys, ADateKeyOfAnImpossibleHostDateIsRefused) {
  Drv_KCB* key = Open(0, "BYBORN=D", "BORN", 8);
  ASSERT_NE(key, nullptr);
  key->componentCount = 1;
  key->components[0].field = Field("BORN");
  key->keyType = 'D';
  key->keyLength = 8;
  SetHost("BORN", HostDateBytes(31, 4, 2005).data(), 4);
  std::string value;
  EXPECT_EQ(BuildKeyValue(fcb_, key, &value), kErrInvalidDate);
  SetHost("BORN", HostDateBytes(30, 4, 2005).data(), 4);
  ASSERT_EQ(BuildKeyValue(fcb_, key, &value), 0);
  EXPECT_EQ(value, "20050430");
}

}  // namespace
