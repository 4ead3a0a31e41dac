// play_tone's argument rules: durations to lengths, frequencies to divisors.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "console/tones.h"

namespace tweem {
namespace {

using Action = DurationPlan::Action;

struct DurationCase {
  float duration;
  Action action;
  int units;   // n, when queued
  int length;  // L in Fast ticks, when queued
};

class DurationRule : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationRule, GivesActionUnitsAndLength) {
  const DurationCase c = GetParam();
  const DurationPlan plan = plan_duration(c.duration);
  ASSERT_EQ(plan.action, c.action) << "duration " << c.duration;
  if (c.action == Action::queue) {
    EXPECT_EQ(plan.units, c.units);
    EXPECT_EQ(tone_length(plan.units), c.length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Durations, DurationRule,
    ::testing::Values(DurationCase{4.0f, Action::queue, 88, 132},  // the alert cycle's tones
                      DurationCase{1.0f, Action::queue, 22, 33},   // the farewell's tones
                      DurationCase{0.5f, Action::queue, 11, 16},
                      DurationCase{0.04f, Action::queue, 1, 1},  // the shortest tone: one Fast tick
                      DurationCase{0.02f, Action::nothing, 0, 0},  // 22 x 0.02 rounds to 0
                      DurationCase{0.0f, Action::stop, 0, 0},      // frequency not examined
                      DurationCase{-0.0f, Action::refuse, 0, 0},   // the sign counts, not the value
                      DurationCase{-1.0f, Action::refuse, 0, 0},
                      DurationCase{-0.01f, Action::refuse, 0, 0},  // refused although n would be 0
                      DurationCase{0.75f, Action::queue, 16, 24},  // 16.5: ties to even, not up
                      DurationCase{1.25f, Action::queue, 28, 42},  // 27.5: ties to even
                      // 22 x d is 8.5 in single precision (so 8) but 8.5000004 in double (so 9).
                      DurationCase{0.386363655f, Action::queue, 8, 12},
                      DurationCase{0.795454502f, Action::queue, 18,
                                   27},  // 17.5 single, 17.4999990 double
                      DurationCase{2000.0f, Action::queue, 44000, 65535},  // 66000 capped
                      DurationCase{65535.49f, Action::queue, 65535, 65535},
                      DurationCase{65535.5f, Action::refuse, 0, 0},  // rounds to 65536
                      DurationCase{2147483648.0f, Action::refuse, 0, 0},
                      DurationCase{std::numeric_limits<float>::infinity(), Action::refuse, 0, 0},
                      DurationCase{std::numeric_limits<float>::quiet_NaN(), Action::refuse, 0, 0}));

struct FrequencyCase {
  int frequency;
  int divisor;  // 0: refused
};

class FrequencyRule : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(FrequencyRule, GivesDivisorOrRefuses) {
  const FrequencyCase c = GetParam();
  const std::optional<std::uint16_t> divisor = tone_divisor(c.frequency);
  if (c.divisor == 0) {
    EXPECT_FALSE(divisor.has_value()) << "frequency " << c.frequency;
  } else {
    ASSERT_TRUE(divisor.has_value()) << "frequency " << c.frequency;
    EXPECT_EQ(*divisor, c.divisor) << "frequency " << c.frequency;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frequencies, FrequencyRule,
    ::testing::Values(
        // The alert's frequencies.
        FrequencyCase{500, 2386}, FrequencyCase{800, 1491}, FrequencyCase{1000, 1193},
        FrequencyCase{925, 1289}, FrequencyCase{850, 1403}, FrequencyCase{775, 1539},
        FrequencyCase{700, 1704}, FrequencyCase{625, 1909}, FrequencyCase{550, 2169},
        // The edges.
        FrequencyCase{0, 18},  // a rest, about 66.3 kHz
        FrequencyCase{37, 32248}, FrequencyCase{36, 0}, FrequencyCase{1, 0}, FrequencyCase{-1, 0},
        FrequencyCase{32767, 36}, FrequencyCase{32768, 0},
        FrequencyCase{65536 + 500, 0},  // no wrap-around to 500
        FrequencyCase{INT_MIN, 0}, FrequencyCase{INT_MAX, 0}));

}  // namespace
}  // namespace tweem
