#include <cstring>

#include "driver/key_names.h"
#include "driver/key_values.h"
#include "driver_test_support.h"
#include "index/ntx_file.h"
#include "table/fields.h"

namespace {

// The store routine of the tests: the host field's bytes as the column's text.
int32_t StoreAsText(Drv_FCB* file, Drv_FLD* field) {
  std::string text(reinterpret_cast<const char*>(file->recordBuffer) + field->offset,
                   static_cast<size_t>(field->totalSize));
  int32_t r = DbfPutFieldText(file->table, field->column, text.c_str());
  return r < 0 ? r : 0;
}

// A table with NAME C 10, CITY C 10, BORN D 8 and a block whose first key is declared by the
// test; the key's index is created and opened with the expression and size given.
class KeyValues : public DriverTest {
 protected:
  void TearDown() override {
    if (fcb_ && fcb_->keys && (fcb_->keys[0].state & kKeyStateOpen)) {
      EXPECT_EQ(NtxClose(fcb_->keys[0].index), 0);
    }
    if (fcb_ && fcb_->table >= 0) {
      EXPECT_EQ(DbfClose(fcb_->table), 0);
    }
    DriverTest::TearDown();
  }
  Drv_KCB* Declare(const std::string& keyName, std::vector<int32_t> components,
                   int32_t nameSize = 10) {
    FileDeclaration& d = NewFile(dir_.File("CUST.DBF"));
    d.Field(kHostTypePictured, "NAME", nameSize);
    d.Field(kHostTypePictured, "CITY", 10);
    d.Field(kHostTypeDate, "BORN", 4);
    d.Key(keyName, "K", std::move(components));
    fcb_ = Block(d);
    if (!fcb_) return nullptr;
    std::string table = MakeTable("CUST.DBF", {Column("NAME", 'C', 10), Column("CITY", 'C', 10),
                                               Column("BORN", 'D', 8)});
    int32_t handle = -1;
    EXPECT_EQ(DbfOpen(&handle, table.c_str(), 6), 0);
    fcb_->table = handle;
    Drv_KCB* key = &fcb_->keys[0];
    EXPECT_EQ(ParseKeyName(fcb_, key), 0);
    return key;
  }
  void OpenIndex(Drv_KCB* key, const char* expression, char type, int32_t size) {
    std::string text = expression;
    ASSERT_EQ(NtxCreate(key->indexFileName, type, text.data(), size, 0), 0);
    int32_t index = -1;
    ASSERT_EQ(NtxOpen(&index, key->indexFileName, 0), 0);
    key->index = index;
    key->state = static_cast<uint8_t>(key->state | kKeyStateOpen);
    key->keyType = type;
    key->keyLength = size;
  }
  void Host(const char* label, const void* bytes, size_t n) {
    Drv_FLD* field = FieldNamed(fcb_, label);
    std::memcpy(fcb_->recordBuffer + field->offset, bytes, n);
  }
  Drv_FCB* fcb_ = nullptr;
};

// A one-field key opened against an index whose stored expression names another field takes
// that field's value, stored from the host record first; its own field is not copied into the
// index.
TEST_F(KeyValues, AKeyOverAnotherFieldsIndexIsComputedFromThatField) {
  Drv_KCB* key = Declare("BYNAME", {1});
  ASSERT_NE(key, nullptr);
  OpenIndex(key, "City", 'C', 10);
  key->expression = strdup("City");  // as OPEN takes it from the index header
  Host("NAME", "SMITH     ", 10);
  Host("CITY", "LEEDS     ", 10);
  std::string value;
  ASSERT_EQ(BuildKeyValue(fcb_, key, &StoreAsText, &value), 0);
  EXPECT_EQ(value, "LEEDS     ");
}

TEST_F(KeyValues, AComputedKeyStoresEveryFieldItsExpressionReads) {
  Drv_KCB* key = Declare("BOTH=C[NAME + CITY]", {1});
  ASSERT_NE(key, nullptr);
  OpenIndex(key, "NAME+CITY", 'C', 20);
  Host("NAME", "SMITH     ", 10);
  Host("CITY", "LEEDS     ", 10);
  std::string value;
  ASSERT_EQ(BuildKeyValue(fcb_, key, &StoreAsText, &value), 0);
  EXPECT_EQ(value, "SMITH     LEEDS     ");
}

TEST_F(KeyValues, AShortHostFieldIsPaddedWithBlanksToTheKeyLength) {
  Drv_KCB* key = Declare("BYNAME", {1}, 6);
  ASSERT_NE(key, nullptr);
  OpenIndex(key, "NAME", 'C', 10);
  Host("NAME", "SMITHS", 6);
  Host("CITY", "XXXXXXXXXX", 10);
  std::string value;
  ASSERT_EQ(BuildKeyValue(fcb_, key, &StoreAsText, &value), 0);
  EXPECT_EQ(value, "SMITHS    ");
}

TEST_F(KeyValues, ADateKeyOfAZeroHostDateIsBlank) {
  Drv_KCB* key = Declare("BYBORN=D", {3});
  ASSERT_NE(key, nullptr);
  key->keyType = 'D';
  key->keyLength = 8;
  const uint8_t zero[4] = {0, 0, 0, 0};
  Host("BORN", zero, 4);
  std::string value;
  ASSERT_EQ(BuildKeyValue(fcb_, key, &StoreAsText, &value), 0);
  EXPECT_EQ(value, "        ");
  const uint8_t date[4] = {31, 12, 0xCF, 0x07};  // 31/12/1999
  Host("BORN", date, 4);
  ASSERT_EQ(BuildKeyValue(fcb_, key, &StoreAsText, &value), 0);
  EXPECT_EQ(value, "19991231");
}

TEST_F(KeyValues, OtherKeyTypesAnswer47AndComputedKeysNeedTheirIndex) {
  Drv_KCB* key = Declare("BYCITY=C[CITY]", {1});
  ASSERT_NE(key, nullptr);
  std::string value;
  EXPECT_EQ(BuildKeyValue(fcb_, key, &StoreAsText, &value), kHostBadKey);  // index not open
  key->keyType = 'L';
  EXPECT_EQ(BuildKeyValue(fcb_, key, &StoreAsText, &value), kHostBadStructure);
}

}  // namespace
