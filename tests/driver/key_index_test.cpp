#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "driver/key_values.h"
#include "key_index_support.h"
#include "table/engine_error.h"

namespace {

// The key of a column's own field is copied from the host record: nothing is stored.
int32_t NoStore(Drv_FCB*, Drv_FLD*) {
  ADD_FAILURE() << "a key of its own column stored a field";
  return 0;
}

// A table CUST with NAME C 10, CITY C 10, AMOUNT N 10.2 and BORN D, declared with fields of the
// same names and the keys each test gives.
class KeyFiles : public KeyIndexTest {
 protected:
  struct KeyDecl {
    std::string name, label;
    std::vector<int32_t> components;
    uint32_t attributes = 0;
  };
  Drv_FCB* Declare(std::vector<KeyDecl> keys, const char* amountName = "AMOUNT",
                   int32_t nameSize = 10) {
    if (!tableMade_) {
      MakeTable("CUST.DBF", {Column("NAME", 'C', 10), Column("CITY", 'C', 10),
                             Column("AMOUNT", 'N', 10, 2), Column("BORN", 'D', 8)});
      tableMade_ = true;
    }
    FileDeclaration& d = NewFile(dir_.File("CUST.DBF"));
    d.Field(kHostTypePictured, "CUS:NAME", nameSize);
    d.Field(kHostTypePictured, "CUS:CITY", 10);
    d.Field(kHostTypeDouble, "CUS:AMOUNT", 8, Named(amountName));
    d.Field(kHostTypeDate, "CUS:BORN", 4);
    for (const KeyDecl& k : keys) d.Key(k.name, k.label, k.components, k.attributes);
    Drv_FCB* fcb = Block(d);
    if (fcb) OpenTable(fcb);
    return fcb;
  }
  // Creates the index of a key declared alone, then declares the file again with `open` for
  // OPEN (a fresh block, as after CREATE).
  Drv_FCB* CreateThenDeclare(KeyDecl created, KeyDecl open, const char* amountName = "AMOUNT") {
    Drv_FCB* fcb = Declare({created});
    if (!fcb) return nullptr;
    EXPECT_EQ(CreateKey(fcb, &fcb->keys[0]), 0) << created.name;
    return Declare({open}, amountName);
  }
  bool tableMade_ = false;
};

TEST_F(KeyFiles, AKeyWithoutNameIsNamedAfterItsLabelInTheTablesDirectory) {
  Drv_FCB* fcb = Declare({{"", "CUS:byName", {1}}});
  ASSERT_NE(fcb, nullptr);
  Drv_KCB* key = &fcb->keys[0];
  ASSERT_EQ(ParseKeyName(fcb, key), 0);
  EXPECT_EQ(Val(key->indexFileName), nullptr);
  ASSERT_EQ(NameKeyIndex(fcb, key), 0);
  EXPECT_EQ(std::string(Val(key->indexFileName)), dir_.File("BYNAME.NTX"));
  // CREATE makes that file; OPEN finds it again.
  ReleaseKeyTexts(key);
  ASSERT_EQ(CreateKey(fcb, key), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("BYNAME.NTX")));
  ASSERT_EQ(OpenKey(fcb, key), 0);
  EXPECT_STREQ(Val(key->expression), "NAME");
}

// Where names ignore case the second of two such indexes would replace the first, so CREATE
// must be able to tell that two completed names are one file.
TEST_F(KeyFiles, CompletedIndexNamesEqualIgnoringCaseAreTheSameFile) {
  std::filesystem::create_directory(dir_.File("Sub"));
  Drv_FCB* fcb = Declare({{dir_.File("Sub") + "/custname", "A", {1}},
                          {dir_.File("Sub") + "/CUSTNAME=C[CITY]", "B", {2}},
                          {dir_.File("Sub") + "/CUSTCITY", "C", {2}}});
  ASSERT_NE(fcb, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ParseKeyName(fcb, &fcb->keys[i]), 0);
  const char* a = fcb->keys[0].indexFileName;
  const char* b = fcb->keys[1].indexFileName;
  EXPECT_STRNE(a, b);  // as written: they differ in case only
  EXPECT_TRUE(SameIndexFileName(a, b));
  EXPECT_FALSE(SameIndexFileName(a, fcb->keys[2].indexFileName));
  EXPECT_TRUE(SameIndexFileName("dir\\CUST.NTX", "DIR/cust.ntx"));
  EXPECT_FALSE(SameIndexFileName("CUST.NTX", "CUST.NTX2"));
}

TEST_F(KeyFiles, ACreatedIndexHasTheKeysExpressionTypeLengthAndUniqueness) {
  struct Case {
    KeyDecl key;
    const char* stored;
    int32_t keySize;
    int32_t decimals;
    bool unique;
  };
  const Case cases[] = {
      {{"K1", "K", {1}, kKeyAttrDuplicates}, "NAME", 10, 0, false},
      {{"K2=C[upper( name ) + city]", "K", {1, 2}}, "UPPER(NAME)+CITY", 20, 0, true},
      {{"K3", "K", {3}}, "AMOUNT", 10, 2, true},
      {{"K4=C", "K", {1, 3}}, "NAME+STR(AMOUNT+10000000,11,2)", 21, 0, true},
      {{"K5", "K", {4}}, "BORN", 8, 0, true},
      {{"K6=C[DTOS(BORN)]", "K", {4}}, "DTOS(BORN)", 8, 0, true},
      {{"K7", "K", {-1}}, "DESCEND(NAME)", 10, 0, true},
      {{"K8", "K", {-3}}, "DESCEND(AMOUNT)", 10, 2, true},  // C, the column's width and decimals
  };
  for (const Case& c : cases) {
    Drv_FCB* fcb = Declare({c.key});
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    ASSERT_EQ(CreateKey(fcb, key), 0) << c.key.name;
    EXPECT_EQ(Val(key->indexFileName), nullptr);
    EXPECT_EQ(Val(key->expression), nullptr);
    std::string file = dir_.File(c.key.name.substr(0, 2) + ".NTX");
    int32_t handle = -1;
    ASSERT_EQ(NtxOpen(&handle, file.c_str(), kNtxModeReadOnly), 0) << file;
    NtxInfoRecord info{};
    ASSERT_EQ(NtxInfo(handle, &info), 0);
    char expression[kNtxExpressionFieldSize] = {};
    ASSERT_EQ(NtxGetExpression(handle, expression), 0);
    EXPECT_STREQ(expression, c.stored);
    EXPECT_EQ(info.keySize, c.keySize) << c.stored;
    EXPECT_EQ(info.decimals, c.decimals) << c.stored;
    EXPECT_EQ((info.options & kNtxUnique) != 0, c.unique) << c.stored;
    ASSERT_EQ(NtxClose(handle), 0);
    // The next OPEN of the declaration takes the file.
    ASSERT_EQ(OpenKey(fcb, key), 0) << c.stored;
    EXPECT_EQ(Val(key->keyLength), c.keySize);
  }
}

// An expression written with blanks or in lower case matches the stored normal form.
TEST_F(KeyFiles, ExpressionsCompareInTheirNormalForm) {
  Drv_FCB* fcb = CreateThenDeclare({"NC=C[NAME + CITY]", "K", {1, 2}},
                                   {"NC=C[name+ city]", "K", {1, 2}});
  ASSERT_NE(fcb, nullptr);
  Drv_KCB* key = &fcb->keys[0];
  ASSERT_EQ(OpenKey(fcb, key), 0);
  EXPECT_EQ(Val(key->keyType), 'C');
  EXPECT_EQ(Val(key->keyLength), 20);
  EXPECT_NE(key->state & kKeyStateOpen, 0);
  EXPECT_NE(key->state & kKeyStateComposite, 0);
  // Another expression is refused, and a key without one takes the file's.
  fcb = Declare({{"NC=C[CITY+NAME]", "K", {1, 2}}});
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(OpenKey(fcb, &fcb->keys[0]), kHostBadStructure);
  fcb = Declare({{"NC", "K", {1, 2}}});
  ASSERT_NE(fcb, nullptr);
  ASSERT_EQ(OpenKey(fcb, &fcb->keys[0]), 0);
  EXPECT_STREQ(Val(fcb->keys[0].expression), "NAME+CITY");
}

// A character key takes the index's key size when it differs from the width the sample
// evaluation gives (other programs' indexes), and its values are padded or cut to it.
TEST_F(KeyFiles, ACharacterKeyTakesTheFilesKeySize) {
  for (int32_t size : {15, 6}) {
    std::string expression = "NAME";
    std::string file = dir_.File("WIDTH.NTX");
    ASSERT_EQ(NtxCreate(file.c_str(), 'C', expression.data(), size, 0), 0);
    Drv_FCB* fcb = Declare({{"WIDTH", "K", {1}}});
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    ASSERT_EQ(OpenKey(fcb, key), 0) << size;
    EXPECT_EQ(Val(key->keyType), 'C');
    EXPECT_EQ(Val(key->keyLength), size);
    std::memcpy(fcb->recordBuffer + fcb->fields[0].offset, "SMITHSONS ", 10);
    std::string value;
    ASSERT_EQ(BuildKeyValue(fcb, key, &NoStore, &value), 0);
    EXPECT_EQ(value, std::string("SMITHSONS      ").substr(0, static_cast<size_t>(size)));
    EXPECT_EQ(CloseKeyIndex(key), 0);
  }
}

TEST_F(KeyFiles, NumericAndDateKeysMustHaveTheFilesKeySize) {
  struct Case {
    const char* expression;
    char type;
    int32_t size;
    int32_t decimals;
    std::vector<int32_t> components;
    int32_t result;
  };
  const Case cases[] = {
      {"AMOUNT", 'N', 10, 2, {3}, 0},
      {"AMOUNT", 'N', 12, 2, {3}, kHostBadStructure},
      {"BORN", 'D', 8, 0, {4}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string expression = c.expression;
    std::string name = "SIZED" + std::to_string(++n);
    std::string file = dir_.File(name + ".NTX");
    ASSERT_EQ(NtxCreate(file.c_str(), c.type, expression.data(), c.size, c.decimals), 0);
    Drv_FCB* fcb = Declare({{name, "K", c.components}});
    ASSERT_NE(fcb, nullptr);
    Drv_KCB* key = &fcb->keys[0];
    EXPECT_EQ(OpenKey(fcb, key), c.result) << c.expression << " " << c.size;
    if (c.result != 0) {
      EXPECT_EQ(Val(key->expression), nullptr);  // taken from the file, removed again
    }
  }
}

// A numeric key over a field declared with 0 decimals does not silently take the 2 of the
// file: 0 decimals are decimals.
TEST_F(KeyFiles, ANumericKeyOverAFieldWithOtherDecimalsAnswers47) {
  Drv_FCB* fcb = CreateThenDeclare({"AMT", "K", {3}}, {"AMT", "K", {3}}, "AMOUNT=N(10,0)");
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(Val(fcb->fields[2].dbfDecimals), 0);
  EXPECT_EQ(OpenKey(fcb, &fcb->keys[0]), kHostBadStructure);
  // The declaration with the file's decimals opens it.
  fcb = Declare({{"AMT", "K", {3}}}, "AMOUNT=N(10,2)");
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(OpenKey(fcb, &fcb->keys[0]), 0);
}

// The index does not record its key type; the type a NAME gives is checked against the one its
// expression gives.
TEST_F(KeyFiles, AKeyTypeGivenInTheNameIsCheckedAgainstTheFile) {
  struct Case {
    const char* name;
    std::vector<int32_t> components;
    int32_t result;
  };
  const Case cases[] = {
      {"BYNAME=C", {1}, 0},
      {"BYNAME=N", {1}, kHostBadStructure},
      {"BYNAME=D", {1}, kHostBadStructure},
      {"BYAMT=N", {3}, 0},
      {"BYAMT=C", {3}, kHostBadStructure},
      {"BYBORN=D", {4}, 0},
      {"BYBORN=C", {4}, kHostBadStructure},
  };
  Drv_FCB* fcb = Declare({{"BYNAME", "A", {1}}, {"BYAMT", "B", {3}}, {"BYBORN", "C", {4}}});
  ASSERT_NE(fcb, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(CreateKey(fcb, &fcb->keys[i]), 0);
  for (const Case& c : cases) {
    fcb = Declare({{c.name, "K", c.components}});
    ASSERT_NE(fcb, nullptr);
    EXPECT_EQ(OpenKey(fcb, &fcb->keys[0]), c.result) << c.name;
  }
}

// The same check at CREATE: a NAME's type that the expression does not give would make an
// index that the declaration could never open.
TEST_F(KeyFiles, ANameTypeThatTheExpressionDoesNotGiveIsRefusedAtCreate) {
  Drv_FCB* fcb = Declare({{"BAD=N[NAME]", "K", {1}}});
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(CreateKey(fcb, &fcb->keys[0]), kHostBadStructure);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("BAD.NTX")));
}

TEST_F(KeyFiles, AMissingIndexLeavesTheKeyHoldingNothing) {
  Drv_FCB* fcb = Declare({{"NONE", "K", {1}}});
  ASSERT_NE(fcb, nullptr);
  Drv_KCB* key = &fcb->keys[0];
  EXPECT_EQ(OpenKey(fcb, key), kErrNotFound);
  EXPECT_EQ(Val(key->index), -1);
  EXPECT_EQ(key->state & kKeyStateOpen, 0);
}

// Engine handles are reused: a key that holds no index must never close the one that now has
// its old handle.
TEST_F(KeyFiles, CloseKeyIndexClosesOnlyWhatItsKeyHoldsAnyNumberOfTimes) {
  Drv_FCB* fcb = Declare({{"A", "A", {1}}, {"B", "B", {2}}, {"C", "C", {1}}});
  ASSERT_NE(fcb, nullptr);
  Drv_KCB* a = &fcb->keys[0];
  Drv_KCB* b = &fcb->keys[1];
  Drv_KCB* never = &fcb->keys[2];
  ASSERT_EQ(CreateKey(fcb, a), 0);
  ASSERT_EQ(CreateKey(fcb, b), 0);
  ASSERT_EQ(OpenKey(fcb, a), 0);
  const int32_t handle = a->index;
  ASSERT_EQ(CloseKeyIndex(a), 0);
  EXPECT_EQ(Val(a->index), -1);
  EXPECT_EQ(a->state & kKeyStateOpen, 0);
  ASSERT_EQ(OpenKey(fcb, b), 0);
  ASSERT_EQ(Val(b->index), handle);  // the handle went to the other key's index
  EXPECT_EQ(CloseKeyIndex(a), 0);
  EXPECT_EQ(CloseKeyIndex(a), 0);
  EXPECT_EQ(CloseKeyIndex(never), 0);
  EXPECT_NE(FindIndex(b->index), nullptr);
  EXPECT_NE(b->state & kKeyStateOpen, 0);
  ASSERT_EQ(CloseKeyIndex(b), 0);
  EXPECT_EQ(FindIndex(handle), nullptr);
}

TEST_F(KeyFiles, ClosingADynamicIndexDeletesItsFileAndAnOrdinaryOneKeepsIt) {
  Drv_FCB* fcb = Declare({{"ORDINARY", "K", {1}}, {"DYN", "D", {}, kKeyAttrIndex}});
  ASSERT_NE(fcb, nullptr);
  Drv_KCB* ordinary = &fcb->keys[0];
  Drv_KCB* dynamic = &fcb->keys[1];
  ASSERT_NE(dynamic->flags & kKeyFlagDynamic, 0);
  ASSERT_EQ(CreateKey(fcb, ordinary), 0);
  ASSERT_EQ(OpenKey(fcb, ordinary), 0);
  // A dynamic index is defined by a build: here its file is made directly.
  std::string expression = "CITY";
  ASSERT_EQ(NtxCreate(dir_.File("DYN.NTX").c_str(), 'C', expression.data(), 10, 0), 0);
  ASSERT_EQ(ParseKeyName(fcb, dynamic), 0);
  ASSERT_EQ(OpenKeyIndex(fcb, dynamic), 0);
  ASSERT_EQ(CloseKeyIndex(dynamic), 0);
  ASSERT_EQ(CloseKeyIndex(ordinary), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("DYN.NTX")));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("ORDINARY.NTX")));
}

// An index whose length is not a multiple of 1024 opens with the warning 207: the key holds it
// without marking it open until the caller adopts it, and closing still gives it back.
TEST_F(KeyFiles, AnIndexOpenedWithTheSizeWarningIsHeldUntilAdoptedOrClosed) {
  Drv_FCB* fcb = Declare({{"ODD", "K", {1}}});
  ASSERT_NE(fcb, nullptr);
  Drv_KCB* key = &fcb->keys[0];
  ASSERT_EQ(CreateKey(fcb, key), 0);
  {
    std::ofstream out(dir_.File("ODD.NTX"), std::ios::binary | std::ios::app);
    out.put('\0');
  }
  fcb->buffers = 12;
  ASSERT_EQ(ParseKeyName(fcb, key), 0);
  ASSERT_EQ(OpenKeyIndex(fcb, key), kStatusFileSize);
  const int32_t held = key->index;
  EXPECT_GE(held, 0);
  EXPECT_EQ(key->state & kKeyStateOpen, 0);
  EXPECT_EQ(OpenKeyIndex(fcb, key), kStatusFileSize);  // held, still not open
  EXPECT_EQ(Val(key->index), held);
  AdoptKeyIndex(fcb, key);
  EXPECT_NE(key->state & kKeyStateOpen, 0);
  EXPECT_EQ(OpenKeyIndex(fcb, key), 0);
  EXPECT_EQ(Val(key->index), held);
  int32_t count = 0;
  ASSERT_EQ(NtxSetBuffers(key->index, &count, 1), 0);
  EXPECT_EQ(count, 12);
  int32_t handle = key->index;
  ASSERT_EQ(CloseKeyIndex(key), 0);
  EXPECT_EQ(FindIndex(handle), nullptr);
  // Not adopted (OPEN failing on it): CLOSE still closes it.
  ASSERT_EQ(OpenKeyIndex(fcb, key), kStatusFileSize);
  handle = key->index;
  ASSERT_NE(FindIndex(handle), nullptr);
  ASSERT_EQ(CloseKeyIndex(key), 0);
  EXPECT_EQ(FindIndex(handle), nullptr);
  EXPECT_EQ(Val(key->index), -1);
}

}  // namespace
