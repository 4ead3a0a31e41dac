/*
 * Formats the fields of a local time as fixed-width date and time texts, passing each number
 * through one two-digit helper, and fills those fields from the realtime clock.
 */
#include "console/clock.h"

#include <time.h>

#include <algorithm>

namespace tweem {
namespace {

// Two digits with a leading zero; fields out of range are clamped to keep the width.
void append_two_digits(Text& text, int value) {
  value = std::clamp(value, 0, 99);
  text += static_cast<char>('0' + value / 10);
  text += static_cast<char>('0' + value % 10);
}

}  // namespace

Text date_text(const LocalTime& time) {
  Text text;
  append_two_digits(text, time.month);
  text += '-';
  append_two_digits(text, time.day);
  text += '-';
  // Clamped whole, before the split into two pairs: 12345 becomes 9999, where clamping only the
  // pairs would give 9945.
  const int year = std::clamp(time.year, 0, 9999);
  append_two_digits(text, year / 100);
  append_two_digits(text, year % 100);
  return text;
}

Text time_text(const LocalTime& time) {
  // Each carry is taken before its field is reduced by the remainder: 10:59:59 with 50 hundredths
  // makes 60 seconds, then 60 minutes, and reads 11:00:00. A leap second's 60 carries the same
  // way.
  int seconds = time.seconds + (time.hundredths >= 50 ? 1 : 0);
  int minutes = time.minutes + seconds / 60;
  seconds %= 60;
  const int hours = time.hours + minutes / 60;
  minutes %= 60;
  Text text;
  append_two_digits(text, hours);
  text += ':';
  append_two_digits(text, minutes);
  text += ':';
  append_two_digits(text, seconds);
  return text;
}

LocalTime local_time_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  if (localtime_r(&now.tv_sec, &local) == nullptr) return LocalTime{};  // a sane default
  return LocalTime{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   static_cast<int>(now.tv_nsec / 10'000'000)};
}

}  // namespace tweem
