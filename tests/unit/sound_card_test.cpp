// The sound card's pure choices: how much to keep written ahead for the sizes a card
// took, and what to do with frames written that turned out wrong.
#include <gtest/gtest.h>

#include "console/sound/alsa_output.h"

namespace tweem {
namespace {

// One row: the buffer and period a card took, in frames, and the pace expected for them. A fill
// below the buffer means that part of the card is left unused.
struct PaceCase {
  const char* what;
  std::uint64_t buffer, period;
  std::uint64_t fill;        // frames kept written ahead
  std::uint64_t start;       // ... as the stream starts
  std::uint64_t least;       // ... where little is foreseen
  double least_ms, most_ms;  // the interval between services
};

class Pace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pace, UsesTheBufferTheCardOffersAndFeedsItWhileItHoldsAWatermark) {
  const PaceCase c = GetParam();
  const CardPace pace = card_pace(48000, c.buffer, c.period);
  EXPECT_EQ(pace.fill, c.fill) << c.what;
  EXPECT_EQ(pace.start, c.start) << c.what;
  EXPECT_EQ(pace.least, c.least) << c.what;
  // Kept as a fraction: cut to whole milliseconds, an interval of 42.5 would read 42 and miss the
  // second row's lower bound of 42.4.
  const double ms = std::chrono::duration<double, std::milli>(pace.interval).count();
  EXPECT_GE(ms, c.least_ms) << c.what;
  EXPECT_LE(ms, c.most_ms) << c.what;
  // Checks the table too: a row that expects a fill larger than its buffer fails here even if
  // card_pace agrees with it.
  EXPECT_LE(pace.fill, c.buffer) << c.what << ": never more than the card holds";
}

// At 48000 frames a second the first row fills all 7200 frames (150 ms), starts with 4800 (100 ms)
// and keeps 2400 (50 ms) where little is foreseen. The last card holds 96000, but only 9600 (200
// ms, two of its periods) are filled.
INSTANTIATE_TEST_SUITE_P(
    Cards, Pace,
    ::testing::Values(
        PaceCase{"the asked-for 150 ms", 7200, 1200, 7200, 4800, 2400, 49.9, 50.1},
        PaceCase{"100 ms", 4800, 1200, 4800, 4800, 2400, 42.4, 42.6},
        PaceCase{"period 1024, buffer 4096", 4096, 1024, 4096, 4096, 2048, 33.2, 33.4},
        PaceCase{"period 256, buffer 1024", 1024, 256, 1024, 1024, 1024, 7.0, 7.2},
        PaceCase{"two periods of 256", 512, 256, 512, 512, 512, 3.5, 3.6},
        PaceCase{"a card that insists on two seconds", 96000, 4800, 9600, 9600, 9600, 50, 50}));

struct TakeBackCase {
  const char* what;
  std::uint64_t written, wrong_from, rewindable;
  bool stop;
  TakeBack expected;
};

class TakeBackPlan : public ::testing::TestWithParam<TakeBackCase> {};

TEST_P(TakeBackPlan, RewindsWhatItCanAndDropsAStopThatItCannot) {
  const TakeBackCase c = GetParam();
  const TakeBack plan = plan_take_back(c.written, c.wrong_from, c.rewindable, c.stop);
  EXPECT_EQ(plan.rewind, c.expected.rewind) << c.what;
  EXPECT_EQ(plan.drop, c.expected.drop) << c.what;
}

// An ordinary change takes back what it can: of 10000 - 5000 = 5000 wrong frames, 3000 are
// rewound. A stop with the same numbers rewinds nothing and drops instead. In the last row
// wrong_from lies past written, where an unsigned 10000 - 12000 would wrap to a huge count.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeBackPlan,
    ::testing::Values(
        TakeBackCase{"nothing wrong yet written", 1000, 1000, 500, false, {0, false}},
        TakeBackCase{
            "a new tone over silence written ahead", 10000, 8000, 3000, false, {2000, false}},
        TakeBackCase{
            "more wrong than the card can take back", 10000, 5000, 3000, false, {3000, false}},
        TakeBackCase{"a stop, taken back whole", 10000, 8000, 3000, true, {2000, false}},
        TakeBackCase{"a stop too close to what plays", 10000, 5000, 3000, true, {0, true}},
        TakeBackCase{"a stop on a card that takes nothing back", 10000, 9000, 0, true, {0, true}},
        TakeBackCase{"a stop past what is written", 10000, 12000, 0, true, {0, false}}));

}  // namespace
}  // namespace tweem
