// The Date Text and the Time Text of given local times.
#include <gtest/gtest.h>
#include <time.h>

#include "console/clock.h"

namespace tweem {
namespace {

TEST(ClockTexts, DateIsMonthDayYear) {
  const struct {
    LocalTime time;
    const char* expected;
  } cases[] = {
      {{1991, 8, 14}, "08-14-1991"},
      {{1999, 12, 31}, "12-31-1999"},
      {{2000, 1, 1}, "01-01-2000"},
      {{1980, 1, 1}, "01-01-1980"},
      {{2099, 12, 31}, "12-31-2099"},
      // Outside 1980..2099 the true year, in four digits.
      {{1979, 6, 5}, "06-05-1979"},
      {{2100, 1, 2}, "01-02-2100"},
      {{2345, 3, 4}, "03-04-2345"},
      {{12000, 3, 4}, "03-04-9999"},
      {{-5, 3, 4}, "03-04-0000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_text(c.time), c.expected) << c.time.year;
  }
}

TEST(ClockTexts, TimeIsTheNearestSecondHalfUpWithHoursNotWrapped) {
  const struct {
    int hours, minutes, seconds, hundredths;
    const char* expected;
  } cases[] = {
      {9, 5, 7, 49, "09:05:07"},    {9, 5, 7, 50, "09:05:08"},    {9, 59, 59, 50, "10:00:00"},
      {23, 59, 59, 99, "24:00:00"}, {23, 59, 59, 49, "23:59:59"}, {0, 0, 0, 0, "00:00:00"},
      {0, 0, 0, 50, "00:00:01"},    {12, 34, 59, 50, "12:35:00"}, {23, 59, 60, 0, "24:00:00"},
  };
  for (const auto& c : cases) {
    const LocalTime time{2024, 1, 1, c.hours, c.minutes, c.seconds, c.hundredths};
    EXPECT_EQ(time_text(time), c.expected)
        << c.hours << ":" << c.minutes << ":" << c.seconds << "." << c.hundredths;
  }
}

// The local time now agrees with the C library's broken-down time of the same second.
TEST(ClockNow, FieldsAreTheCalendarOnes) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const time_t before = time(nullptr);
    const LocalTime now = local_time_now();
    if (time(nullptr) != before) continue;  // a second boundary passed: look again
    tm expected{};
    ASSERT_NE(localtime_r(&before, &expected), nullptr);
    EXPECT_EQ(now.year, expected.tm_year + 1900);
    EXPECT_EQ(now.month, expected.tm_mon + 1);
    EXPECT_EQ(now.day, expected.tm_mday);
    EXPECT_EQ(now.hours, expected.tm_hour);
    EXPECT_EQ(now.minutes, expected.tm_min);
    EXPECT_EQ(now.seconds, expected.tm_sec);
    EXPECT_GE(now.hundredths, 0);
    EXPECT_LE(now.hundredths, 99);
    return;
  }
  FAIL() << "no two readings fell in the same second";
}

}  // namespace
}  // namespace tweem
