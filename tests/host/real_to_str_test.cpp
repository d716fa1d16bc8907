// The number formatter behind numeric fields, STR and numeric keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "host/host_chars.h"

namespace {

struct FormatCase {
  double value;
  int width;
  int decimals;
  char pad;
  const char* expected;  // null: overflow (answer 1, width stars)
};

const FormatCase kCases[] = {
    {0, 5, 0, ' ', "    0"},
    {0, 5, 2, ' ', " 0.00"},
    {42, 5, 0, ' ', "   42"},
    {42, 5, 0, '0', "00042"},
    {-42, 5, 0, ' ', "  -42"},
    {-42, 5, 0, '0', "-0042"},
    {3.14159, 8, 3, ' ', "   3.142"},
    {-3.14159, 8, 3, '0', "-003.142"},
    {2.675, 6, 2, ' ', "  2.68"},     // rounds the decimal value, not the binary one
    {1.005, 5, 2, ' ', " 1.01"},
    {0.125, 4, 2, ' ', "0.13"},       // half away from zero
    {-0.125, 5, 2, ' ', "-0.13"},
    {0.5, 3, 0, ' ', "  1"},
    {-0.5, 3, 0, ' ', " -1"},
    {9.995, 5, 2, ' ', "10.00"},      // carry into a new digit
    {99.995, 5, 2, ' ', nullptr},     // ... which no longer fits
    {-0.001, 5, 2, ' ', " 0.00"},     // rounds to zero: no sign
    {-0.0, 3, 0, ' ', "  0"},
    {12345, 5, 0, ' ', "12345"},
    {123456, 5, 0, ' ', nullptr},
    {-1234, 5, 0, ' ', "-1234"},
    {-12345, 5, 0, ' ', nullptr},
    {99.99, 5, 2, ' ', "99.99"},
    {100, 5, 2, ' ', nullptr},
    {1e15, 16, 0, ' ', "1000000000000000"},
    {123456789.123, 13, 3, ' ', "123456789.123"},
    {0.000001234, 10, 8, ' ', "0.00000123"},
    {1e-300, 4, 2, ' ', "0.00"},
    {5, 1, 0, ' ', "5"},
    {0.75, 2, 1, ' ', nullptr},       // "0.8" needs 3
    {7, 4, 1, 'x', " 7.0"},           // any pad but '0' is a space
    // Every digit the double holds is kept, also beyond the 15th significant one.
    {9007199254740991.0, 19, 0, ' ', "   9007199254740991"},
    {12345678901234.56, 19, 2, ' ', "  12345678901234.56"},
    {4503599627370497.0, 19, 0, ' ', "   4503599627370497"},
    {98765432109876.55, 19, 2, ' ', "  98765432109876.55"},
    {1000000000000001.0, 17, 0, '0', "01000000000000001"},
    {0.30000000000000004, 20, 17, ' ', " 0.30000000000000004"},
    {-123456789012345.67, 20, 2, '0', "-0123456789012345.67"},
    {1e22, 24, 0, ' ', " 10000000000000000000000"},
    {0.1, 20, 18, ' ', "0.100000000000000000"},
    {5e-324, 5, 3, ' ', "0.000"},
};

TEST(RealToStr, FormatsWidthDecimalsPaddingAndOverflow) {
  for (const FormatCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.value << " " << c.width << "." << c.decimals);
    char out[300];
    std::memset(out, '#', sizeof out);
    const int r = HostRealToStr(c.value, out, c.width, c.decimals, c.pad);
    if (c.expected == nullptr) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(std::string(out), std::string(static_cast<size_t>(c.width), '*'));
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_STREQ(out, c.expected);
    }
    EXPECT_EQ(std::strlen(out), static_cast<size_t>(c.width));
  }
}

TEST(RealToStr, RefusesWhatCannotBeShown) {
  char out[300];
  EXPECT_EQ(HostRealToStr(std::numeric_limits<double>::quiet_NaN(), out, 5, 0, ' '), 1);
  EXPECT_STREQ(out, "*****");
  EXPECT_EQ(HostRealToStr(std::numeric_limits<double>::infinity(), out, 3, 0, ' '), 1);
  EXPECT_EQ(HostRealToStr(1e308, out, 20, 2, ' '), 1);
  EXPECT_EQ(HostRealToStr(1, out, 5, -1, ' '), 1);
  EXPECT_EQ(HostRealToStr(1, out, 5, 100, ' '), 1);
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(HostRealToStr(1, out, 0, 0, ' '), 1);
  EXPECT_EQ(HostRealToStr(1, out, 256, 0, ' '), 1);
  EXPECT_EQ(out[0], '#');  // untouched
  EXPECT_EQ(HostRealToStr(1, nullptr, 5, 0, ' '), 1);
}

// Whatever fits is exact to the digits shown: reading the text back gives the value rounded.
TEST(RealToStr, TextReadsBackAsTheRoundedValue) {
  uint64_t seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const int decimals = static_cast<int>(seed >> 60) % 5;
    const double value = (static_cast<double>(seed >> 20) / 1e6 - 4e6) / 7.0;
    char out[64];
    ASSERT_EQ(HostRealToStr(value, out, 20, decimals, ' '), 0);
    const double back = std::strtod(out, nullptr);
    ASSERT_LE(std::fabs(back - value), 0.5 * std::pow(10.0, -decimals) + 1e-6) << out;
  }
}

}  // namespace
