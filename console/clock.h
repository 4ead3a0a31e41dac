// Clock: the Date Text and the Time Text of a local time, and the local time now.
#pragma once

#include "console/text.h"

namespace tweem {

/// A local calendar date and time of day, to the hundredth of a second.
struct LocalTime {
  int year = 1980;
  int month = 1;       // 1..12
  int day = 1;         // 1..31
  int hours = 0;       // 0..23
  int minutes = 0;     // 0..59
  int seconds = 0;     // 0..59 (60 in a leap second)
  int hundredths = 0;  // 0..99
};

/// The Date Text, MM-DD-YYYY, always 10 glyphs. The year is written as it is, which is
/// what the century rule (19 below 2000, 20 up to 2099) gives for 1980..2099; outside that
/// range the true year is kept too, clamped to 0000..9999 so that the width stays 10.
Text date_text(const LocalTime& time);

/// The Time Text, HH:MM:SS on the 24-hour clock, always 8 glyphs: the nearest second, half
/// up, carried into minutes and hours; the hours are not wrapped (23:59:59.50 reads
/// 24:00:00) and the date is not touched.
Text time_text(const LocalTime& time);

/// The local time now (the realtime clock and the system's time zone).
LocalTime local_time_now();

}  // namespace tweem
