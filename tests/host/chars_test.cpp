// Characters, collation and OEM/ANSI translation of the host stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "host/codepages.h"
#include "host/host_chars.h"
#include "host/settings.h"
#include "test_dir.h"

namespace {

// Every test leaves the default settings in force.
class CharsTest : public ::testing::Test {
 protected:
  // The settings belong to the process, not to the test object, so a code page or collation left
  // behind would change the results of later tests.
  void TearDown() override { ASSERT_TRUE(HostSetCharSettings(HostCharSettings{})); }
  // Reduces a compare result to -1, 0 or 1, since only its sign carries meaning and its size may
  // differ between two correct answers.
  static int Sign(int v) { return (v > 0) - (v < 0); }
  // The count comes from a alone and takes in its terminator. Pass strings of equal length, as the
  // tests here do, so that b is not read past its end.
  static int Ansi(const char* a, const char* b) {
    return Sign(Kex$isfcompare(a, b, std::strlen(a) + 1));
  }
  static int Oem(const char* a, const char* b) {
    return Sign(Kex$isfoemcompare(a, b, std::strlen(a) + 1));
  }
};

TEST_F(CharsTest, DefaultsAreByteOrderAndAsciiUpperCase) {
  const HostCharSettings s = HostGetCharSettings();
  EXPECT_EQ(s.oemCodePage, 437);
  EXPECT_EQ(s.ansiCodePage, 1252);
  EXPECT_EQ(s.collation, kCollationByteOrder);
  EXPECT_FALSE(s.wideUpperCase);
}

TEST_F(CharsTest, CollationDefaultsToUnsignedByteOrder) {
  // Every pair of bytes compares as unsigned bytes do, in both compares.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const unsigned char x = static_cast<unsigned char>(a), y = static_cast<unsigned char>(b);
      // Both operands are ints from 0 to 255, so the difference cannot wrap. Comparing as signed
      // char would put 0x80 and above before ASCII and fail here.
      const int expected = Sign(a - b);
      ASSERT_EQ(Sign(Kex$isfcompare(&x, &y, 1)), expected) << a << " " << b;
      ASSERT_EQ(Sign(Kex$isfoemcompare(&x, &y, 1)), expected) << a << " " << b;
    }
  }
  EXPECT_LT(Ansi("B", "a"), 0);        // upper case before lower case
  EXPECT_GT(Ansi("\xE9", "f"), 0);     // accented letters after ASCII
  EXPECT_EQ(Kex$isfcompare("ab", "ac", 1), 0);  // only n bytes count
}

TEST_F(CharsTest, UpperCaseTouchesAsciiLettersOnly) {
  for (int c = 0; c < 256; ++c) {
    // Bytes from 0x80 up must come back unchanged, and the checks below expect them to be neither
    // upper case nor alphanumeric.
    const int expected = (c >= 'a' && c <= 'z') ? c - 32 : c;
    ASSERT_EQ(Kex$isftoupper(c), expected) << c;
    ASSERT_EQ(Kex$isfisupper(c) != 0, c >= 'A' && c <= 'Z') << c;
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    ASSERT_EQ(Kex$isfisalnum(c) != 0, alnum) << c;
  }
  EXPECT_EQ(Kex$isftoupper(0x100 + 'a'), 'A');  // only the low byte counts
}

TEST_F(CharsTest, WideUpperCaseTakesTheAnsiCodePagesLetters) {
  HostCharSettings s;
  s.wideUpperCase = true;
  ASSERT_TRUE(HostSetCharSettings(s));
  EXPECT_EQ(Kex$isftoupper(0xE9), 0xC9);  // é -> É in 1252
  EXPECT_EQ(Kex$isftoupper('q'), 'Q');
  EXPECT_TRUE(Kex$isfisupper(0xC9));
  EXPECT_TRUE(Kex$isfisalnum(0xE9));
  EXPECT_FALSE(Kex$isfisalnum(0xA9));    // ©
  // Only the OEM page is changed; the ANSI page follows from it. wideUpperCase is still set from
  // above.
  s.oemCodePage = 866;                    // 1251: Cyrillic
  ASSERT_TRUE(HostSetCharSettings(s));
  EXPECT_EQ(Kex$isftoupper(0xE0), 0xC0);  // а -> А
}

TEST_F(CharsTest, DictionaryCollationPutsAccentsBesideTheirLetters) {
  HostCharSettings s;
  s.collation = kCollationDictionary;
  ASSERT_TRUE(HostSetCharSettings(s));
  EXPECT_LT(Ansi("e", "\xE9"), 0);      // e < é
  EXPECT_LT(Ansi("\xE9", "f"), 0);      // é < f
  EXPECT_LT(Ansi("E", "e"), 0);
  EXPECT_LT(Ansi("e", "F"), 0);         // letters before case
  EXPECT_LT(Ansi("9", "A"), 0);
  // The OEM compare has to read its bytes in the OEM page: 0x82 must fall between e and f just as
  // 0xE9 does in the ANSI compare.
  EXPECT_LT(Oem("e", "\x82"), 0);       // 437: 0x82 is é
  EXPECT_LT(Oem("\x82", "f"), 0);
  EXPECT_EQ(Ansi("\xE9t\xE9", "\xE9t\xE9"), 0);
  // Still a total order: distinct bytes never compare equal.
  for (int a = 0; a < 256; ++a) {
    // Starting at a + 1 visits each unordered pair once, 32640 in all; the swapped compare below
    // covers the other direction.
    for (int b = a + 1; b < 256; ++b) {
      const unsigned char x = static_cast<unsigned char>(a), y = static_cast<unsigned char>(b);
      ASSERT_NE(Kex$isfcompare(&x, &y, 1), 0);
      ASSERT_EQ(Sign(Kex$isfcompare(&x, &y, 1)), -Sign(Kex$isfcompare(&y, &x, 1)));
    }
  }
}

// One character as its byte in each page. The ANSI page is not listed because it is derived from
// the OEM page.
struct TranslationCase {
  int32_t oem;
  unsigned char oemByte;
  unsigned char ansiByte;
};

TEST_F(CharsTest, OemAnsiTranslationFollowsTheCodePagePair) {
  const TranslationCase cases[] = {
      {437, 0x82, 0xE9},  // é
      {437, 0x9C, 0xA3},  // £
      {437, 0xE1, 0xDF},  // ß
      {850, 0x90, 0xC9},  // É
      {850, 0xD0, 0xF0},  // ð (not in 437)
      {852, 0xA5, 0xB9},  // ą in 1250
      {852, 0x9F, 0xE8},  // č
      {866, 0x80, 0xC0},  // А in 1251
      {866, 0xEF, 0xFF},  // я
  };
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.oem << " " << int{c.oemByte});
    HostCharSettings s;
    s.oemCodePage = c.oem;
    ASSERT_TRUE(HostSetCharSettings(s));
    char in = static_cast<char>(c.oemByte), out = 0;
    HostOemToAnsi(&in, &out, 1);
    EXPECT_EQ(static_cast<unsigned char>(out), c.ansiByte);
    // Translates the result back over the input, so in now holds the return trip and must equal
    // the byte it started with.
    HostAnsiToOem(&out, &in, 1);
    EXPECT_EQ(static_cast<unsigned char>(in), c.oemByte);
  }
}

TEST_F(CharsTest, TranslationKeepsAsciiAndRoundTripsWhatBothPagesHave) {
  for (int32_t oem : {437, 850, 852, 866}) {
    HostCharSettings s;
    s.oemCodePage = oem;
    ASSERT_TRUE(HostSetCharSettings(s));
    const int32_t ansi = HostAnsiCodePageFor(oem);
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b), out, back;
      HostOemToAnsi(&in, &out, 1);
      if (b < 0x80) {
        ASSERT_EQ(out, in);
        continue;
      }
      const uint16_t u = HostCodePageToUnicode(oem, static_cast<uint8_t>(b));
      if (HostCodePageToUnicode(ansi, static_cast<uint8_t>(out)) == u) {
        HostAnsiToOem(&out, &back, 1);
        ASSERT_EQ(back, in) << oem << " " << b;
      } else {
        ASSERT_TRUE(out == '?' || out == '+' || out == '-' || out == '|') << oem << " " << b;
      }
    }
  }
  // The loop ends with page 866 in force, and the text below is written in 437.
  ASSERT_TRUE(HostSetCharSettings(HostCharSettings{}));
  char text[] = "Caf\x82 \xC4\xCD\xB3";  // 437: é, box drawing ─ ═ │
  // Source and destination may be the same buffer, since one byte always becomes one byte and the
  // length stays the same.
  HostOemToAnsi(text, text, std::strlen(text));  // in place
  EXPECT_STREQ(text, "Caf\xE9 --|");
}

TEST_F(CharsTest, UnsupportedSettingsAreRefused) {
  HostCharSettings s;
  s.oemCodePage = 1252;
  EXPECT_FALSE(HostSetCharSettings(s));
  // Back to a valid page, so that the collation is the only reason left for a refusal.
  s.oemCodePage = 437;
  s.collation = 5;
  EXPECT_FALSE(HostSetCharSettings(s));
  // A refused call changes nothing: the defaults are still in force.
  EXPECT_EQ(HostGetCharSettings().collation, kCollationByteOrder);
  EXPECT_EQ(HostAnsiCodePageFor(437), 1252);
  EXPECT_EQ(HostAnsiCodePageFor(850), 1252);
  EXPECT_EQ(HostAnsiCodePageFor(852), 1250);
  EXPECT_EQ(HostAnsiCodePageFor(866), 1251);
  // 1250 is itself an ANSI page and has no partner, which is answered with 0.
  EXPECT_EQ(HostAnsiCodePageFor(1250), 0);
}

TEST_F(CharsTest, SettingsFileSelectsThePairAndTheCollation) {
  TestDir dir;
  const std::string path = dir.File("q71.ini");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reload reads it.
  std::ofstream(path) << "[Host]\nOemCodePage=852\nCollation=1\nWideUpperCase=1\n";
  ::setenv(kSettingsVariable, path.c_str(), 1);
  HostReloadCharSettings();
  HostCharSettings s = HostGetCharSettings();
  EXPECT_EQ(s.oemCodePage, 852);
  EXPECT_EQ(s.ansiCodePage, 1250);
  EXPECT_EQ(s.collation, kCollationDictionary);
  EXPECT_TRUE(s.wideUpperCase);
  // Opening the stream again truncates the file, so nothing of the first settings remains in it.
  std::ofstream(path) << "[Host]\nOemCodePage=999\nCollation=7\n";
  HostReloadCharSettings();
  s = HostGetCharSettings();
  EXPECT_EQ(s.oemCodePage, 437);  // unsupported values keep the defaults
  EXPECT_EQ(s.collation, kCollationByteOrder);
  ::unsetenv(kSettingsVariable);
  // Without this reload after the variable is removed, values read from the test's file could stay
  // in force.
  HostReloadCharSettings();
  EXPECT_EQ(HostGetCharSettings().oemCodePage, 437);
}

}  // namespace
