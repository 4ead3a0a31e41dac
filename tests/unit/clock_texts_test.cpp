// The Date Text and the Time Text of given local times.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <thread>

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

// The local time now is the system's: its calendar fields are the C library's broken-down
// time of that second, and its hundredths lie between the system clock's readings just
// before and just after it.
TEST(ClockNow, FieldsAreTheCalendarOnes) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    const LocalTime now = local_time_now();
    clock_gettime(CLOCK_REALTIME, &after);
    const long first = before.tv_nsec / 10'000'000, last = after.tv_nsec / 10'000'000;
    // A second boundary between the readings, or a reading in the first hundredth (which
    // a clock that gives no hundredths would pass): look again.
    if (after.tv_sec != before.tv_sec || first == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      continue;
    }
    tm expected{};
    ASSERT_NE(localtime_r(&before.tv_sec, &expected), nullptr);
    EXPECT_EQ(now.year, expected.tm_year + 1900);
    EXPECT_EQ(now.month, expected.tm_mon + 1);
    EXPECT_EQ(now.day, expected.tm_mday);
    EXPECT_EQ(now.hours, expected.tm_hour);
    EXPECT_EQ(now.minutes, expected.tm_min);
    EXPECT_EQ(now.seconds, expected.tm_sec);
    EXPECT_GE(now.hundredths, first);
    EXPECT_LE(now.hundredths, last);
    return;
  }
  FAIL() << "no two readings fell in the same second";
}

}  // namespace
}  // namespace tweem
