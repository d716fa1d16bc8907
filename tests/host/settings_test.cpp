// The settings file behind DrvGetProfileInt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "host/settings.h"
#include "test_dir.h"

namespace {

// The section ZRClipper opens twice in different letter case, and the lines around Other end in CR
// LF with padded brackets, so a lookup has to trim blanks and line ends and ignore case.
const char kText[] =
    "; settings of the driver\n"
    "[ZRClipper]\n"
    "Y2KZERO = 1\n"
    "Negative=-42\n"
    "Hex=0x1F\n"
    "Trailing=12abc\n"
    "Words=yes\n"
    "Empty=\n"
    "Quoted=\"7\"\n"
    "Huge=99999999999\n"
    "Tiny=-99999999999\n"
    "Twice=1\n"
    "Twice=2\n"
    "# a comment\n"
    "  [ Other ]  \r\n"
    "y2kzero=5\r\n"
    "Spaced Key = 3\n"
    "[zrclipper]\n"
    "Late=8\n";

struct IntCase {
  const char* section;
  const char* key;
  int32_t defaultValue;
  int32_t expected;
};

TEST(Settings, IntegersReadAsProfileIntegers) {
  const std::string text = kText;
  // The default answers only for a missing key or section. A key that is present but holds no
  // number gives 0, as Words and Empty do despite their default of 9. Digits are read up to the
  // first character that does not fit (12abc gives 12), a value past 32 bits stops at the limit,
  // and the first of two equal keys wins. Negative under Other gives -1 because a key is not
  // looked for in other sections.
  const IntCase cases[] = {
      {"ZRClipper", "Y2KZERO", 0, 1},       {"zrclipper", "y2kzero", 0, 1},
      {"ZRClipper", "Negative", 0, -42},    {"ZRClipper", "Hex", 0, 31},
      {"ZRClipper", "Trailing", 0, 12},     {"ZRClipper", "Words", 9, 0},
      {"ZRClipper", "Empty", 9, 0},         {"ZRClipper", "Quoted", 0, 7},
      {"ZRClipper", "Huge", 0, INT32_MAX},  {"ZRClipper", "Tiny", 0, INT32_MIN},
      {"ZRClipper", "Twice", 0, 1},         {"ZRClipper", "Missing", 17, 17},
      {"Other", "Y2KZERO", 0, 5},           {"Other", "Spaced Key", 0, 3},
      {"Other", "Negative", -1, -1},        {"Missing", "Y2KZERO", 4, 4},
      {"ZRClipper", "Late", 0, 8},          // a section may come back
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(HostProfileIntIn(text, c.section, c.key, c.defaultValue), c.expected)
        << c.section << "/" << c.key;
  }
  std::string value;
  EXPECT_TRUE(HostProfileStringIn(text, "Other", "spaced key", &value));
  EXPECT_EQ(value, "3");
  EXPECT_FALSE(HostProfileStringIn(text, nullptr, "x", &value));
}

TEST(Settings, FileComesFromTheEnvironmentVariable) {
  TestDir dir;
  const std::string path = dir.File("driver.ini");
  // The temporary stream closes at the end of the statement, so the text is in the file before it
  // is read.
  std::ofstream(path) << "[ZRClipper]\nY2KZERO=1\n";
  ::unsetenv(kSettingsVariable);
  EXPECT_EQ(HostSettingsPath(), "");
  // The file already says 1, so the 0 shows that it is not consulted while the variable is unset.
  EXPECT_EQ(DrvGetProfileInt("ZRClipper", "Y2KZERO", 0), 0);
  ::setenv(kSettingsVariable, path.c_str(), 1);
  EXPECT_EQ(DrvGetProfileInt("ZRClipper", "Y2KZERO", 0), 1);
  std::ofstream(path) << "[ZRClipper]\nY2KZERO=0\n";  // read again at every call
  // The default of 3 differs from both the old and the new value, so 0 can only come from the
  // rewritten file.
  EXPECT_EQ(DrvGetProfileInt("ZRClipper", "Y2KZERO", 3), 0);
  ::setenv(kSettingsVariable, dir.File("missing.ini").c_str(), 1);
  EXPECT_EQ(DrvGetProfileInt("ZRClipper", "Y2KZERO", 3), 3);
  ::setenv(kSettingsVariable, dir.path().c_str(), 1);  // a directory
  EXPECT_EQ(DrvGetProfileInt("ZRClipper", "Y2KZERO", 3), 3);
  EXPECT_EQ(DrvGetProfileInt(nullptr, nullptr, 6), 6);
  ::unsetenv(kSettingsVariable);
}

}  // namespace
