// The host's fixed date for header dates.

#include <gtest/gtest.h>

#include "hostif/timing.h"

namespace {

TEST(TodayTest, AFixedDateHoldsUntilItIsRemoved) {
  HostDate date{};
  EXPECT_FALSE(HostFixedToday(&date)) << "none until one is set";
  HostSetToday(2024, 2, 29);
  ASSERT_TRUE(HostFixedToday(&date));
  EXPECT_EQ(date.year, 2024);
  EXPECT_EQ(date.month, 2);
  EXPECT_EQ(date.day, 29);
  // Three zeros remove the fixed date instead of setting one, and this also keeps it from reaching
  // tests that run later.
  HostSetToday(0, 0, 0);
  EXPECT_FALSE(HostFixedToday(&date));
}

}  // namespace
