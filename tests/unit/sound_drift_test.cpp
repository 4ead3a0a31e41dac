// A sound card whose clock runs off the tone clock and that tells its position a period
// at a time, simulated for minutes: the stream must stay within a period (and a little)
// of the tone clock, never run dry nor pile up, and move boundaries a frame or two at a
// time; a card first heard long after its start is caught up at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "console/sound/drift.h"

namespace tweem {
namespace {

constexpr double kRate = 48000;
constexpr double kTolerance = 48;  // 1 ms

struct CardCase {
  double ppm;
  double period;       // frames: how coarsely the card tells its position
  double service;      // s between services
  double start_delay;  // s from the start to the first frame heard
};

struct Seen {
  double worst_after_settling = 0;  // frames between the stream and the truth
  double largest_step = 0;          // frames moved at once, once in step
  long jumps = 0;
  double in_step_after = -1;  // s after the first frame heard, within a period + 2 ms
};

// The truth: the card plays stream frame `offset_true + grid(now)` at `now`. The stream
// starts with the card's offset taken as 0; each service measures it.
Seen simulate(const CardCase& c, double seconds) {
  std::mt19937 random(42);
  std::uniform_real_distribution<double> late(0, 0.003);  // each wake a bit late
  DriftFollower follower(c.period, kTolerance);
  std::int64_t offset = 0;  // the stream's
  Seen seen;
  const double slack = c.period + 2e-3 * kRate;
  unsigned services = 0;
  for (double now = c.service; now < seconds;
       now += c.service + service_spread(++services) * c.period / 2 / kRate) {
    const double at = now + late(random);
    // Frames the card has played by `at`: none before its first frame is heard.
    const double played = std::max(0.0, (at - c.start_delay) * kRate * (1 + c.ppm * 1e-6));
    const double told = std::floor(played / c.period) * c.period;
    // Stream frame heard now minus grid frame now; the stream began at grid frame 0.
    const double truth = played - at * kRate;
    const double measured = told - at * kRate;
    const DriftFollower::Correction correction = follower.observe(measured, offset);
    offset += correction.shift;
    seen.jumps += correction.jump;
    const double error = std::abs(static_cast<double>(offset) - truth);
    if (at > c.start_delay && seen.in_step_after < 0 && error <= slack) {
      seen.in_step_after = at - c.start_delay;
    }
    if (at > c.start_delay + 2) {
      seen.worst_after_settling = std::max(seen.worst_after_settling, error);
      seen.largest_step =
          std::max(seen.largest_step, std::abs(static_cast<double>(correction.shift)));
    }
  }
  return seen;
}

class CardInStep : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardInStep, StaysWithinAPeriodForTenMinutesByFramesAtATime) {
  const CardCase c = GetParam();
  const Seen seen = simulate(c, 600);
  EXPECT_LE(seen.worst_after_settling, c.period + 2e-3 * kRate) << "ppm " << c.ppm;
  EXPECT_LE(seen.largest_step, 2) << "a boundary moves by a frame or two";
  EXPECT_GE(seen.in_step_after, 0);
  EXPECT_LE(seen.in_step_after, c.period / kRate + c.service) << "in step soon after the start";
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CardInStep,
    ::testing::Values(CardCase{0, 1024, 0.020, 0}, CardCase{200, 1024, 0.020, 0},
                      CardCase{-200, 1024, 0.020, 0}, CardCase{200, 256, 0.006, 0},
                      CardCase{-200, 256, 0.006, 0}, CardCase{-200, 1200, 0.030, 0.3},
                      CardCase{200, 1024, 0.020, 1.0}, CardCase{1000, 480, 0.010, 0}));

TEST(DriftFollower, FollowsALateStartAlongAndIsInStepOnceItPlays) {
  DriftFollower follower(1024, kTolerance);
  std::int64_t offset = 0;
  // A card heard 300 ms after its start: its position stands still meanwhile, so each
  // measure says the stream is heard later still, and the follower goes along.
  double at = 0.02;
  for (; at < 0.3; at += 0.02) offset += follower.observe(-at * kRate, offset).shift;
  EXPECT_NEAR(static_cast<double>(offset), -at * kRate, 1024 + 3 * kTolerance + 0.02 * kRate);
  // Playing from 0.3 s on, its position told a period at a time.
  long jumps = 0;
  for (unsigned n = 0; at < 3; at += 0.02 + service_spread(++n) * 512 / kRate) {
    const double told = std::floor((at - 0.3) * kRate / 1024) * 1024;
    const DriftFollower::Correction c = follower.observe(told - at * kRate, offset);
    offset += c.shift;
    jumps += c.jump;
    EXPECT_NEAR(static_cast<double>(offset), -0.3 * kRate, 1024 + 2e-3 * kRate) << "at " << at;
  }
  EXPECT_LE(jumps, 2);
}

// A sound server tells its delay to the frame, and learns its own latency only once its
// stream runs: the measures then agree on a later start than the first one said.
TEST(DriftFollower, MeasuresThatAgreeAreTrustedWithinAFewServices) {
  struct Step {
    double later;  // frames the server is heard later than first measured
    int services;  // at most, until the stream is within the tolerance of it
  };
  for (const Step step : {Step{800, 6}, Step{1100, 6}, Step{-600, 6}}) {
    DriftFollower follower(1200, kTolerance);  // the server's period: 25 ms
    follower.told_finely();
    std::int64_t offset = 0;
    offset += follower.observe(0, offset).shift;  // before it knows its latency
    int services = 0;
    for (int n = 1; n <= 40; ++n) {
      // Told to within a frame or two, as a server's interpolated delay is.
      const double measured = -step.later + (n % 3) - 1;
      offset += follower.observe(measured, offset).shift;
      if (std::abs(static_cast<double>(offset) + step.later) > kTolerance) services = n;
    }
    EXPECT_LE(services, step.services) << step.later << " frames later";
  }
}

TEST(DriftFollower, RestartForgetsTheCardItFollowed) {
  DriftFollower follower(1024, kTolerance);
  for (int i = 0; i < 100; ++i) follower.observe(3000, 3000);
  follower.restart();
  // A new stream heard much earlier is not held to the old, higher offset.
  EXPECT_EQ(follower.observe(500, 500).shift, 0);
  EXPECT_EQ(follower.estimate(), 500);
}

}  // namespace
}  // namespace tweem
