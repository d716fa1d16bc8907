// The host's date for header dates: the system's local date, or a fixed one.

#include <gtest/gtest.h>

#include <ctime>

#include "host/timing.h"

namespace {

TEST(TodayTest, AFixedDateHoldsUntilItIsCleared) {
  HostSetToday(2024, 2, 29);
  HostDate fixed = HostToday();
  EXPECT_EQ(fixed.year, 2024);
  EXPECT_EQ(fixed.month, 2);
  EXPECT_EQ(fixed.day, 29);

  HostSetToday(0, 0, 0);
  std::time_t now = std::time(nullptr);
  struct tm local;
  ASSERT_NE(::localtime_r(&now, &local), nullptr);
  HostDate today = HostToday();
  EXPECT_EQ(today.year, local.tm_year + 1900);
  EXPECT_EQ(today.month, local.tm_mon + 1);
  EXPECT_EQ(today.day, local.tm_mday);  // a run across midnight would see the next day
}

}  // namespace
