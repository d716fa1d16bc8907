// DynStr, the host's growable text, against std::string as a model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "hostif/dynstr.h"

namespace {

TEST(DynStr, PushPopAndJoin) {
  DynStr s;
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s.PushString("File "));
  // The explicit length takes just the first four characters, "CUST"; the null pushed next adds
  // nothing and still succeeds.
  EXPECT_TRUE(s.PushString("CUST.DBF", 4));
  EXPECT_TRUE(s.PushString(nullptr));
  EXPECT_EQ(s, "File CUST");
  DynStr joined = s + ".DBF";
  EXPECT_EQ(joined, "File CUST.DBF");
  EXPECT_EQ(s, "File CUST");
  joined += s;
  // 13 characters of "File CUST.DBF" and 9 of "File CUST".
  EXPECT_EQ(joined.size(), 22u);
  // The text passes to the caller, who releases it with std::free, and the object is left empty.
  // An empty object gives an allocated "" rather than null, so that needs freeing too.
  char* popped = joined.PopString();
  ASSERT_NE(popped, nullptr);
  EXPECT_STREQ(popped, "File CUST.DBFFile CUST");
  std::free(popped);
  EXPECT_TRUE(joined.empty());
  EXPECT_STREQ(joined.c_str(), "");
  char* empty = DynStr().PopString();
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  std::free(empty);
}

TEST(DynStr, CopiesMovesAndSelfReference) {
  DynStr a("abc");
  DynStr b(a);
  DynStr c(std::move(a));
  EXPECT_EQ(b, c);
  EXPECT_TRUE(a.empty());  // NOLINT: moved-from is empty by contract
  b = b;
  EXPECT_EQ(b, "abc");
  // Pushing a part of itself, across reallocations.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(b.PushString(b.c_str(), b.size()));
  // Each push doubles the text: 3 characters times 2 to the 6th.
  EXPECT_EQ(b.size(), 3u * 64);
  EXPECT_TRUE(c.Assign(c.c_str() + 1));
  EXPECT_EQ(c, "bc");
  EXPECT_FALSE(c.PushString(c.c_str(), 10));  // reaches beyond the text
  EXPECT_EQ(c, "bc");
  EXPECT_FALSE(c.Assign(c.c_str() + 1, 10));  // so does this part of itself
  EXPECT_EQ(c, "bc");
  // The length counts, not the first zero byte, so the comparison with "a" must fail.
  DynStr withZero("a\0b", 3);
  EXPECT_EQ(withZero.size(), 3u);
  EXPECT_FALSE(withZero == "a");
}

TEST(DynStr, MatchesAStringModel) {
  DynStr s;
  std::string model;
  uint32_t seed = 7;
  for (int i = 0; i < 3000; ++i) {
    // The fixed seed and the unsigned wrap-around repeat the same sequence in each run.
    seed = seed * 1103515245u + 12345u;
    const std::string piece(seed % 37, static_cast<char>('a' + seed % 26));
    // Three of five values append, so the text grows between the clears and assignments.
    switch ((seed >> 16) % 5) {
      case 0: s.Clear(); model.clear(); break;
      case 1: ASSERT_TRUE(s.Assign(piece.c_str())); model = piece; break;
      default: ASSERT_TRUE(s.PushString(piece.c_str())); model += piece; break;
    }
    ASSERT_EQ(std::string(s.c_str(), s.size()), model);
    ASSERT_EQ(s.c_str()[s.size()], '\0');
  }
}

}  // namespace
