/*
 * Exercises drv_NextDrvStr, which hands out the switches of a block's driver string one call at a
 * time, and drv_hasEqualSign, which applies the same grammar to the text behind a switch name.
 * Walk drives a whole pass and turns it into tokens for comparison, while the later tests call the
 * functions directly to check restart, cutting and missing input. The buffer's content is part of
 * the protocol: empty on entry it asks for a new walk, empty on return it marks the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hostif/driver_strings.h"

namespace {

struct Token {
  std::string text;
  bool usable;
  bool operator==(const Token& o) const { return text == o.text && usable == o.usable; }
};

// googletest finds this operator through Token's namespace and prints readable tokens when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Token& t) {
  return out << '"' << t.text << '"' << (t.usable ? "" : " (unusable)");
}

// Every switch of one walk over the block's driver string.
std::vector<Token> Walk(Drv_FCB* fcb) {
  std::vector<Token> tokens;
  // A switch never needs more room than the whole string: "/RECOVER ON" has 11 characters and
  // yields the 10 of "RECOVER=ON". The zero fill makes the first call start a new walk.
  std::string buffer(std::strlen(fcb->driverString) + 1, '\0');
  // The limit turns a walk that never ends into a failed comparison instead of a hanging test.
  for (int guard = 0; guard < 100; ++guard) {
    // Passed by address, so it is set to the full capacity again before each call.
    int32_t size = static_cast<int32_t>(buffer.size());
    int32_t r = drv_NextDrvStr(fcb, buffer.data(), &size);
    // The end shows in the buffer, not in r: a non-zero r marks just this switch as unusable, as
    // for "/=5 /BUFFERS=3", where the walk still reaches BUFFERS.
    if (buffer[0] == '\0') break;
    tokens.push_back({buffer.c_str(), r == 0});
  }
  return tokens;
}

struct WalkCase {
  const char* driverString;
  std::vector<Token> tokens;
};

class DriverStringWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(DriverStringWalk, GivesEachSwitchAsNameOrNameEqualsValue) {
  Drv_FCB fcb{};
  // The block holds a mere pointer to the characters, so this copy has to live through both walks.
  std::string text = GetParam().driverString;
  fcb.driverString = text.data();
  EXPECT_EQ(Walk(&fcb), GetParam().tokens) << text;
  // The walk ended: the next one starts from the first switch again.
  EXPECT_EQ(Walk(&fcb), GetParam().tokens) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, DriverStringWalk,
    ::testing::Values(
        WalkCase{"/BUFFERS 20 IGNORESTATUS=ON", {{"BUFFERS=20", true}, {"IGNORESTATUS=ON", true}}},
        WalkCase{"/RECOVER ON", {{"RECOVER=ON", true}}},
        WalkCase{"/RECOVER /BUFFERS 8", {{"RECOVER", true}, {"BUFFERS=8", true}}},
        WalkCase{"buffers = 20/zeroy2k=on", {{"buffers=20", true}, {"zeroy2k=on", true}}},
        WalkCase{"/IGNORESTATUS yes RECOVER", {{"IGNORESTATUS=yes", true}, {"RECOVER", true}}},
        WalkCase{"/ZEROY2K\tOff", {{"ZEROY2K=Off", true}}},
        WalkCase{"/BUFFERS -3", {{"BUFFERS=-3", true}}},
        // A word that is no number and none of ON, OFF, YES, NO starts a new switch.
        WalkCase{"/RECOVER NOW", {{"RECOVER", true}, {"NOW", true}}},
        WalkCase{"/BUFFERS 2x", {{"BUFFERS", true}, {"2x", true}}},
        // After '=' any word is the value, an empty one included.
        WalkCase{"/EXTERRORS= /X", {{"EXTERRORS=", true}, {"X", true}}},
        WalkCase{"/EXTERRORS=", {{"EXTERRORS=", true}}},
        WalkCase{"/A = B C", {{"A=B", true}, {"C", true}}},
        WalkCase{"A=B=C", {{"A=B=C", true}}},
        // A switch without a name is not usable; the walk goes on after it.
        WalkCase{"/=5 /BUFFERS=3", {{"=5", false}, {"BUFFERS=3", true}}},
        WalkCase{"  //  ", {}}, WalkCase{"", {}}));

TEST(DriverStrings, AnEmptyBufferStartsANewWalk) {
  Drv_FCB fcb{};
  std::string text = "/A /B /C";
  fcb.driverString = text.data();
  char buffer[16] = {};
  int32_t size = sizeof buffer;
  ASSERT_EQ(drv_NextDrvStr(&fcb, buffer, &size), 0);
  ASSERT_EQ(drv_NextDrvStr(&fcb, buffer, &size), 0);
  // The filled buffer carried the walk on from A to B; a third call with it would go on to C,
  // whereas Walk brings an empty buffer of its own.
  EXPECT_STREQ(buffer, "B");
  // A walk left half-way (its caller gave up) does not leak into the next one.
  EXPECT_EQ(Walk(&fcb), (std::vector<Token>{{"A", true}, {"B", true}, {"C", true}}));
}

TEST(DriverStrings, ABlockWithAnotherDriverStringStartsAgain) {
  Drv_FCB fcb{};
  std::string first = "/A /B";
  std::string second = "/C";
  fcb.driverString = first.data();
  char buffer[16];
  int32_t size = sizeof buffer;
  ASSERT_EQ(drv_NextDrvStr(&fcb, buffer, &size), 0);
  EXPECT_STREQ(buffer, "A");
  // The walk stands behind "/A" here; nothing of the unread "/B" may show up once the string is
  // exchanged.
  fcb.driverString = second.data();
  EXPECT_EQ(Walk(&fcb), (std::vector<Token>{{"C", true}}));
}

TEST(DriverStrings, ASwitchLongerThanTheBufferIsCutAndNotUsable) {
  Drv_FCB fcb{};
  std::string text = "/BUFFERS=20 /RECOVER";
  fcb.driverString = text.data();
  // Room for four characters and the terminator, so "BUFFERS=20" is cut to "BUFF" and "RECOVER" to
  // "RECO".
  char buffer[5];
  int32_t size = sizeof buffer;
  EXPECT_NE(drv_NextDrvStr(&fcb, buffer, &size), 0);
  EXPECT_STREQ(buffer, "BUFF");
  size = sizeof buffer;
  EXPECT_NE(drv_NextDrvStr(&fcb, buffer, &size), 0);
  EXPECT_STREQ(buffer, "RECO") << "the walk goes on after a cut switch";
  size = sizeof buffer;
  EXPECT_EQ(drv_NextDrvStr(&fcb, buffer, &size), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(DriverStrings, NoBlockOrNoDriverStringEndsAtOnce) {
  // Filled beforehand, so that the empty text afterwards proves the call wrote the terminator.
  char buffer[4] = "x";
  int32_t size = sizeof buffer;
  EXPECT_EQ(drv_NextDrvStr(nullptr, buffer, &size), 0);
  EXPECT_STREQ(buffer, "");
  Drv_FCB fcb{};
  EXPECT_EQ(drv_NextDrvStr(&fcb, buffer, &size), 0);
  EXPECT_STREQ(buffer, "");
}

struct ValueCase {
  const char* afterName;
  int32_t found;
  const char* value;  // the position afterwards
};

TEST(DriverStrings, HasEqualSignFindsTheValueByTheSameGrammar) {
  // On 1 the position has moved over blanks and '=' to the value; on 0 it has not moved, so " ABC"
  // keeps its blank. Without '=' the word must be a number or a switch word such as ON, which is
  // why " 5x" is refused.
  for (const ValueCase& c : {ValueCase{"=5", 1, "5"}, ValueCase{"  =  ON", 1, "ON"},
                             ValueCase{" 20", 1, "20"}, ValueCase{"\toff", 1, "off"},
                             ValueCase{"= ", 1, ""}, ValueCase{" ABC", 0, " ABC"},
                             ValueCase{"X=5", 0, "X=5"}, ValueCase{"", 0, ""},
                             ValueCase{" /5", 0, " /5"}, ValueCase{" 5x", 0, " 5x"}}) {
    std::string text = c.afterName;
    char* position = text.data();
    EXPECT_EQ(drv_hasEqualSign(&position), c.found) << '"' << c.afterName << '"';
    EXPECT_STREQ(position, c.value) << '"' << c.afterName << '"';
  }
}

}  // namespace
