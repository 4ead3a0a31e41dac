// A sound card whose clock runs off the tone clock, simulated for hours: the buffered
// sound must neither run dry (gaps) nor pile up (a growing delay).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "console/sound/drift.h"

namespace tweem {
namespace {

constexpr double kRate = 48000;
constexpr double kService = 0.025;  // s between writes
constexpr double kLead = 2880;      // frames written ahead: 60 ms
constexpr double kTolerance = 48;   // 1 ms

struct Extremes {
  double lowest = 1e18, highest = -1e18;
  long shifts = 0;
};

// `ppm`: how fast the card's clock runs against the monotonic one. Each write comes a
// random 0 to 3 ms late; the card tells its position only to 5 ms.
Extremes simulate(double ppm, double hours) {
  std::mt19937 random(42);
  std::uniform_real_distribution<double> late(0, 0.003);
  DriftFollower follower(kTolerance);
  const double card_rate = kRate * (1 + ppm * 1e-6);
  double offset = 0;  // frames the later boundaries were moved by
  Extremes seen;
  const long services = static_cast<long>(hours * 3600 / kService);
  for (long n = 1; n <= services; ++n) {
    const double now = n * kService + late(random);
    const double written = std::floor(now * kRate) + kLead + offset;
    const double played = std::floor(now * card_rate / 240) * 240;
    const double fill = written - played;
    offset += follower.observe(fill);
    if (n > 4 * 40) {  // once it has learnt the usual fill
      seen.lowest = std::min(seen.lowest, fill);
      seen.highest = std::max(seen.highest, fill);
    }
  }
  seen.shifts = static_cast<long>(std::abs(offset));
  return seen;
}

class CardDrift : public ::testing::TestWithParam<double> {};

TEST_P(CardDrift, KeepsTheFillSteadyForHours) {
  const double ppm = GetParam();
  const Extremes seen = simulate(ppm, 6);
  // Without drift the fill spans the lead plus the jitter (144 frames late, 240 of
  // pointer steps). Following the drift may widen that by 5 ms, and it never grows:
  // left alone, 100 ppm would pile up or drain two seconds of sound.
  constexpr double kSlack = 240;
  EXPECT_GT(seen.lowest, kLead - kSlack) << "running dry, ppm " << ppm;
  EXPECT_LT(seen.highest, kLead + 144 + 240 + kSlack) << "piling up, ppm " << ppm;
  // Over six hours the card gains or loses |ppm| x 6 h of frames: all of it absorbed.
  const double drifted = std::abs(ppm) * 1e-6 * kRate * 6 * 3600;
  EXPECT_NEAR(static_cast<double>(seen.shifts), drifted, 3 * kTolerance + 10);
}

INSTANTIATE_TEST_SUITE_P(PartsPerMillion, CardDrift,
                         ::testing::Values(-1000.0, -100.0, -10.0, 0.0, 10.0, 100.0, 1000.0));

TEST(DriftFollower, RestartLearnsTheUsualFillAgain) {
  DriftFollower follower(kTolerance);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(follower.observe(3000), 0);
  follower.restart();
  // A new stream whose usual fill is much lower is not corrected towards the old one.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(follower.observe(1500), 0) << "service " << i;
}

}  // namespace
}  // namespace tweem
