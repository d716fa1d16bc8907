/*
 * Checks the string stack through which texts pass between caller and host, along with the helpers
 * that copy text into fixed buffers or C strings. Tests push texts and take them off in reverse
 * order, either as a KexString that has to be given back with Kex$freestr or as a std::string with
 * a null flag. The stack belongs to a thread and outlives a test, so the fixture empties it before
 * and after each one. A test that keeps a popped temporary fails in TearDown.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/error_state.h"
#include "host/string_stack.h"
#include "host/ui.h"

namespace {

class StringStack : public ::testing::Test {
 protected:
  void SetUp() override { HostClearStack(); }
  // The count is checked after clearing, so what it finds are temporaries that were popped and not
  // freed, not texts left on the stack.
  void TearDown() override {
    HostClearStack();
    EXPECT_EQ(HostOutstandingTemps(), 0);
  }
};

TEST_F(StringStack, PopTempOwnsACopyUntilFreed) {
  // The explicit length cuts the text: three of the six characters are pushed, and the second pop
  // gives "abc".
  Kex$PushString("abcdef", 3);
  Kex$PushCString("xyz");
  KexString first{}, second{};
  Kex$PopTemp(&first);
  Kex$PopTemp(&second);
  ASSERT_NE(first.text, nullptr);
  EXPECT_STREQ(first.text, "xyz");
  EXPECT_EQ(first.length, 3);
  EXPECT_STREQ(second.text, "abc");
  EXPECT_EQ(HostOutstandingTemps(), 2);
  Kex$freestr(&first);
  Kex$freestr(&second);
  EXPECT_EQ(first.text, nullptr);
  EXPECT_EQ(HostOutstandingTemps(), 0);
  Kex$freestr(&first);  // giving back twice is harmless
  EXPECT_EQ(HostOutstandingTemps(), 0);
}

TEST_F(StringStack, NullAndEmptyAndUnderflowAreTold) {
  Kex$PushNull();
  Kex$PushString("", 0);
  std::string text;
  bool isNull = true;
  ASSERT_TRUE(HostPopString(&text, &isNull));
  EXPECT_FALSE(isNull);
  ASSERT_TRUE(HostPopString(&text, &isNull));
  EXPECT_TRUE(isNull);
  long underflows = HostStackUnderflows();
  // The bogus pointer and the length 9 make sure that a pop from the empty stack overwrites both
  // fields rather than leaving them as they were.
  KexString none{reinterpret_cast<char*>(1), 9};
  Kex$PopTemp(&none);
  EXPECT_EQ(none.text, nullptr);
  EXPECT_EQ(none.length, 0);
  EXPECT_EQ(HostStackUnderflows(), underflows + 1);
}

TEST_F(StringStack, LengthConventions) {
  // Length -2 means that the first byte holds the length, so 3 takes "ABC" out of "ABCDE". The
  // literal is split because A to E are hex digits and would otherwise join the \x03 escape. The
  // pops below run backwards: the malformed -7, the null pointer, then this text.
  Kex$PushString("\x03" "ABCDE", -2);
  Kex$PushString(nullptr, 4);
  Kex$PushString("Q", -7);
  std::string text;
  bool isNull = false;
  ASSERT_TRUE(HostPopString(&text, &isNull));
  EXPECT_TRUE(isNull) << "a malformed length pushes a null text";
  ASSERT_TRUE(HostPopString(&text, &isNull));
  EXPECT_TRUE(isNull);
  ASSERT_TRUE(HostPopString(&text, &isNull));
  EXPECT_EQ(text, "ABC");
}

TEST_F(StringStack, EachThreadHasItsOwnStack) {
  Kex$PushCString("main");
  // Starts at 99 so that the 0 checked below must have been written by the thread.
  size_t otherDepth = 99;
  std::thread other([&] {
    otherDepth = HostStackDepth();
    Kex$PushCString("other");
  });
  other.join();
  EXPECT_EQ(otherDepth, 0u);
  EXPECT_EQ(HostStackDepth(), 1u);
}

TEST_F(StringStack, StoreStrCopiesAndPadsOrFills) {
  char buffer[6];
  // The buffer gets no terminator, hence the comparisons over exactly 6 bytes. For a null source
  // the last argument picks the fill: 0 gives blanks, -1 zero bytes and 1 bytes of 0xFF. A null
  // buffer or a negative size is refused with 1.
  EXPECT_EQ(Kex$storestr(buffer, 6, "ab", 0), 0);
  EXPECT_EQ(std::string(buffer, 6), "ab    ");
  EXPECT_EQ(Kex$storestr(buffer, 6, "abcdefgh", 0), 0);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  EXPECT_EQ(Kex$storestr(buffer, 6, nullptr, 0), 0);
  EXPECT_EQ(std::string(buffer, 6), "      ");
  EXPECT_EQ(Kex$storestr(buffer, 6, nullptr, -1), 0);
  EXPECT_EQ(std::string(buffer, 6), std::string(6, '\0'));
  EXPECT_EQ(Kex$storestr(buffer, 6, nullptr, 1), 0);
  EXPECT_EQ(std::string(buffer, 6), std::string(6, '\xff'));
  EXPECT_EQ(Kex$storestr(nullptr, 6, nullptr, 0), 1);
  EXPECT_EQ(Kex$storestr(buffer, -1, nullptr, 0), 1);
}

TEST_F(StringStack, MakeCStringCopies) {
  char* a = drv_MakeCSTRING("hello", 4);
  // As with the pushes, -2 reads the length from the first byte (2 gives "xy") and -1 reads up to
  // the terminator. The results are separate allocations that the caller releases with std::free.
  char* b = drv_MakeCSTRING("\x02xyz", -2);
  char* c = drv_MakeCSTRING("nul", -1);
  EXPECT_STREQ(a, "hell");
  EXPECT_STREQ(b, "xy");
  EXPECT_STREQ(c, "nul");
  EXPECT_EQ(drv_MakeCSTRING(nullptr, 3), nullptr);
  EXPECT_EQ(drv_MakeCSTRING("x", -3), nullptr);
  std::free(a);
  std::free(b);
  std::free(c);
}

TEST_F(StringStack, StopShowsTheTopText) {
  ScopedScriptedUi ui;
  HostUseStringStackForStop();
  HostClearStopTexts();
  Kex$PushCString("below");
  Kex$PushCString("File X, xBase Error (-205): file not found");
  // Takes the top text off the stack and records it, so "below" remains and the depth is 1.
  Kex$STOP();
  ASSERT_EQ(HostStopTexts().size(), 1u);
  EXPECT_EQ(HostStopTexts()[0], "File X, xBase Error (-205): file not found");
  EXPECT_EQ(HostStackDepth(), 1u);
  HostClearStopTexts();
}

}  // namespace
