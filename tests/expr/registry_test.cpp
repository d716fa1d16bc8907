// The function registry: sorted insertion, duplicates, prefix search, growth, release; and the
// registration of an expression's functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "expr/functions.h"
#include "expr/registry.h"
#include "table/engine_state.h"

namespace {

// No test calls these handlers; they only provide two different addresses to tell registrations
// apart.
int32_t HandlerA(ExprEvaluator&, ExprValue*) { return 0; }
int32_t HandlerB(ExprEvaluator&, ExprValue*) { return 1; }

// Reads the entries by position without sorting them, so comparing the result checks the
// registry's order as well as its contents.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (size_t i = 0; i < RegistryCount(); ++i) names.push_back(RegistryEntryAt(i)->name);
  return names;
}

// Startup is followed by a release, so each test begins with no entries and a capacity of 0, which
// the growth test relies on.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EngineStartup(255, 15), 0);
    RegistryRelease();
  }
  void TearDown() override { EngineShutdown(); }
};

TEST_F(RegistryTest, InsertionKeepsByteOrderAndRefusesDuplicates) {
  // The names arrive out of order on purpose. By byte value `(` (0x28) comes before `.` (0x2E),
  // and both come before the letters.
  for (const char* name : {"UPPER(", "(", "CTOD(", ".NOT.", "VAL(", "ALLTRIM("}) {
    ASSERT_EQ(RegistryInsert(name, &HandlerA), 0) << name;
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"(", ".NOT.", "ALLTRIM(", "CTOD(", "UPPER(", "VAL("}));
  // The duplicate offers the other handler, so the check at position 3, where CTOD( stands, would
  // notice a replaced entry.
  EXPECT_EQ(RegistryInsert("CTOD(", &HandlerB), kStatusAlreadyRegistered);
  EXPECT_EQ(RegistryCount(), 6u);
  EXPECT_EQ(RegistryEntryAt(3)->handler, &HandlerA);  // the first registration stays
}

TEST_F(RegistryTest, SearchMatchesTextThatBeginsWithAName) {
  ASSERT_EQ(RegistryInsert("TRIM(", &HandlerA), 0);
  ASSERT_EQ(RegistryInsert("RTRIM(", &HandlerA), 0);
  ASSERT_EQ(RegistryInsert("UPPER(", &HandlerB), 0);
  const std::string text = "UPPER(NAME)+CITY";
  // The search takes the whole rest of an expression, not an isolated name: the registered UPPER(
  // matches because the text begins with it, whatever follows.
  RegistrySearch s = RegistryFind(text.data(), text.size());
  ASSERT_TRUE(s.found);
  EXPECT_EQ(RegistryEntryAt(s.position)->name, "UPPER(");
  // Not found: the insertion point keeps the order.
  const std::string other = "SOUNDEX(NAME)";
  s = RegistryFind(other.data(), other.size());
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.position, 1u);  // after RTRIM(, before TRIM(
  // A text that ends inside a name does not match it, and nothing is read past its end.
  s = RegistryFind("UPP", 3);
  EXPECT_FALSE(s.found);
  // The buffer does hold the parenthesis, but the length of 4 ends the text at TRIM, so a match
  // here would mean the search had looked beyond the length it was given.
  s = RegistryFind("TRIM(", 4);
  EXPECT_FALSE(s.found);
}

TEST_F(RegistryTest, GrowsByTenFromTwenty) {
  EXPECT_EQ(RegistryCapacity(), 0u);
  std::vector<std::string> names;
  // F100( to F140( have equal widths, so counting order is also byte order. Inserting them in
  // reverse makes each new name go in front of all the others, which moves the existing entries
  // every time, including when the storage grows.
  for (int i = 0; i < 41; ++i) names.push_back("F" + std::to_string(100 + i) + "(");
  std::vector<std::string> shuffled = names;
  std::reverse(shuffled.begin(), shuffled.end());
  for (size_t i = 0; i < shuffled.size(); ++i) {
    ASSERT_EQ(RegistryInsert(shuffled[i].c_str(), &HandlerA), 0);
    const size_t count = i + 1;
    // The part above 20 is rounded up to whole tens: 21 entries give 20 + 10 * (10 / 10) = 30, 30
    // entries still give 30, 31 give 40 and 41 give 50.
    const size_t expected = count <= 20 ? 20 : 20 + 10 * ((count - 20 + 9) / 10);
    EXPECT_EQ(RegistryCapacity(), expected) << count;
  }
  EXPECT_EQ(Names(), names);
  for (const std::string& name : names) {
    const RegistrySearch s = RegistryFind(name.data(), name.size());
    ASSERT_TRUE(s.found) << name;
    EXPECT_EQ(RegistryEntryAt(s.position)->name, name);
  }
}

TEST_F(RegistryTest, EngineShutdownReleasesIt) {
  ASSERT_EQ(RegistryInsert("UPPER(", &HandlerA), 0);
  EngineShutdown();
  EXPECT_EQ(RegistryCount(), 0u);
  EXPECT_EQ(RegistryCapacity(), 0u);
  // The engines are started again both to show that the registry can be refilled from nothing and
  // to give TearDown a running engine to shut down.
  ASSERT_EQ(EngineStartup(255, 15), 0);
  ASSERT_EQ(RegistryInsert("UPPER(", &HandlerA), 0);  // usable again afterwards
  EXPECT_EQ(RegistryCapacity(), 20u);
}

// `registered` lists the names in the registry's byte order, not in the order of the calls.
// `computed` is compared only when `result` is 0.
struct RegistrationCase {
  const char* expression;
  int32_t result;
  bool computed;
  std::vector<std::string> registered;
};

// Deriving from RegistryTest gives every case its own empty registry, so names from one expression
// cannot satisfy the next.
class RegistrationTest : public RegistryTest,
                         public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationTest, RegistersTheFunctionsCalled) {
  const RegistrationCase& c = GetParam();
  bool computed = false;
  EXPECT_EQ(RegisterExpressionFunctions(c.expression, &computed), c.result);
  if (c.result == 0) {
    EXPECT_EQ(computed, c.computed);
  }
  // Checked for failing cases too: an expression refused for an unknown function must leave the
  // registry empty in the cases listed.
  EXPECT_EQ(Names(), c.registered);
}

// The cases cover nested calls, lower and mixed case stored under upper-case names, and a grouping
// parenthesis that is an entry of its own. XUPPER( must fail rather than match the UPPER( inside
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationTest,
    ::testing::Values(
        RegistrationCase{"UPPER(LASTNAME)+FIRSTNAME", 0, true, {"UPPER("}},
        RegistrationCase{"LASTNAME", 0, false, {}},
        RegistrationCase{"SOUNDEX(NAME)", kHostErrorUnknownFunction, true, {}},
        RegistrationCase{"TRIM(CITY)+RTRIM(CITY)", 0, true, {"RTRIM(", "TRIM("}},
        RegistrationCase{".NOT.DELETED()", 0, true, {".NOT.", "DELETED("}},
        RegistrationCase{".not.deleted()", 0, true, {".NOT.", "DELETED("}},
        RegistrationCase{"Upper( NAME )", 0, true, {"UPPER("}},
        RegistrationCase{"(A)+LEFT(B,2)", 0, true, {"("}},  // built-ins are not registered
        RegistrationCase{"CUST->NAME", 0, false, {}},
        RegistrationCase{"NAME+'SOUNDEX(X)'", 0, false, {}},  // quoted text calls nothing
        RegistrationCase{"DESCEND(DTOS(D))+STR(N,10,2)", 0, true, {"DESCEND(", "DTOS("}},
        RegistrationCase{"IIF(A>1,B,C)", 0, true, {"IIF("}},
        RegistrationCase{"XUPPER(NAME)", kHostErrorUnknownFunction, true, {}}));

// The registry holds RTRIM( at 0 and TRIM( at 1, two separate entries that must lead to one
// handler.
TEST_F(RegistryTest, TrimAndRtrimShareTheirHandler) {
  bool computed = false;
  ASSERT_EQ(RegisterExpressionFunctions("TRIM(CITY)+RTRIM(CITY)", &computed), 0);
  ASSERT_EQ(RegistryCount(), 2u);
  EXPECT_EQ(RegistryEntryAt(0)->handler, RegistryEntryAt(1)->handler);
}

}  // namespace
