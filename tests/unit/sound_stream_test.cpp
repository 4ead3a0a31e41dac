// The sample stream of the sound card: each boundary at the frame of its Fast tick,
// exact pitches, a phase that runs on, and no sound beyond half the sample rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "console/sound/tone_stream.h"
#include "support/wav.h"

namespace tweem {
namespace {

using test::FoundTone;
using test::Span;

constexpr std::uint16_t k500 = 2386, k800 = 1491;

double hertz(std::uint16_t divisor) {
  return static_cast<double>(kTimerHz) / divisor;
}

std::vector<std::int16_t> render(ToneStream& stream, std::uint64_t frames) {
  std::vector<std::int16_t> out(frames);
  stream.render(out);
  return out;
}

// Alternating 500 and 800 Hz tones of 132 Fast ticks from tick 7 on, then off.
std::vector<ToneChange> alternation(int tones) {
  std::vector<ToneChange> changes;
  for (int i = 0; i < tones; ++i) changes.push_back({7u + 132u * i, i % 2 ? k800 : k500});
  changes.push_back({7u + 132u * tones, 0});
  return changes;
}

class StreamRates : public ::testing::TestWithParam<unsigned> {};

TEST_P(StreamRates, BoundariesFallOnTheFramesOfTheirTicks) {
  ToneStream stream(GetParam(), 0.25f);
  stream.anchor(0, 1000);
  const std::vector<ToneChange> changes = alternation(30);
  stream.add(changes);
  const std::vector<std::int16_t> samples = render(stream, stream.frame_of(4100) + 500);

  const std::vector<Span> spans = test::sounding_spans(samples);
  ASSERT_EQ(spans.size(), 1u) << "no silence between tones";
  EXPECT_EQ(spans[0].begin, stream.frame_of(7));
  EXPECT_EQ(spans[0].end, stream.frame_of(changes.back().tick));
  const std::vector<FoundTone> tones = test::find_tones(samples, GetParam(), spans[0]);
  ASSERT_EQ(tones.size(), 30u);
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const double expected = static_cast<double>(stream.frame_of(changes[i].tick));
    if (i > 0) {
      EXPECT_NEAR(tones[i].start, expected, 0.5) << "tone " << i;
    }
    EXPECT_NEAR(tones[i].frequency, hertz(changes[i].divisor), 0.01) << "tone " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamRates, ::testing::Values(44100u, 48000u, 96000u));

TEST(ToneStream, TickFramesComeFromTheRunningCount) {
  const ToneStream stream(48000, 0.25f);
  // 2048 x 48000 / 1193180 = 82.388... frames per Fast tick.
  EXPECT_EQ(stream.tick_frame(0), 0u);
  EXPECT_EQ(stream.tick_frame(1), 82u);
  EXPECT_EQ(stream.tick_frame(132), 10875u);      // 10875.28
  EXPECT_EQ(stream.tick_frame(396), 32626u);      // 32625.74, not three times 10875
  EXPECT_EQ(stream.tick_frame(59659), 4915200u);  // exactly 102.4 s
  // A day of ticks in, still exact.
  EXPECT_EQ(stream.tick_frame(59659ull * 1000 + 132), 4915200000u + 10875u);
}

TEST(ToneStream, LateChangeTakesEffectAtTheNextFrame) {
  ToneStream stream(48000, 0.25f);
  stream.anchor(0, 0);
  const std::vector<std::int16_t> before = render(stream, 1000);
  EXPECT_TRUE(std::all_of(before.begin(), before.end(), [](std::int16_t s) { return s == 0; }));
  const ToneChange late{1, k500};  // frame 82, already rendered
  stream.add(std::span(&late, 1));
  const std::vector<std::int16_t> after = render(stream, 10);
  EXPECT_NE(after[0], 0);
}

TEST(ToneStream, ShiftMovesLaterBoundariesOnlyAndKeepsThePhase) {
  ToneStream plain(48000, 0.25f), shifted(48000, 0.25f);
  plain.anchor(0, 0);
  shifted.anchor(0, 0);
  const std::vector<ToneChange> changes = alternation(3);
  plain.add(changes);
  shifted.add(changes);
  std::vector<std::int16_t> a = render(plain, 5000), b = render(shifted, 5000);
  shifted.shift(-1);  // the device plays slower than the tone clock: one frame less
  const std::vector<std::int16_t> a2 = render(plain, 40000), b2 = render(shifted, 40000);
  a.insert(a.end(), a2.begin(), a2.end());
  b.insert(b.end(), b2.begin(), b2.end());
  const std::vector<FoundTone> ta = test::find_tones(a, 48000, test::sounding_spans(a)[0]);
  const std::vector<FoundTone> tb = test::find_tones(b, 48000, test::sounding_spans(b)[0]);
  ASSERT_EQ(ta.size(), 3u);
  ASSERT_EQ(tb.size(), 3u);
  EXPECT_NEAR(tb[1].start, ta[1].start - 1, 0.5);
  EXPECT_NEAR(tb[2].start, ta[2].start - 1, 0.5);
  // The wave itself did not jump: the first tone's frequency is as exact as ever.
  EXPECT_NEAR(tb[0].frequency, hertz(k500), 0.01);
}

TEST(ToneStream, SilenceDropsQueuedChangesAndStopsAtOnce) {
  ToneStream stream(48000, 0.25f);
  stream.anchor(0, 0);
  const std::vector<ToneChange> changes = alternation(4);
  stream.add(changes);
  render(stream, 3000);
  stream.silence();
  const std::vector<std::int16_t> rest = render(stream, 50000);
  EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](std::int16_t s) { return s == 0; }));
}

struct PitchCase {
  std::uint16_t divisor;
  bool sounds;  // below half of 48 kHz
};

class StreamPitches : public ::testing::TestWithParam<PitchCase> {};

TEST_P(StreamPitches, SoundsOnlyBelowHalfTheRateAndStaysInLevel) {
  ToneStream stream(48000, 0.25f);
  stream.anchor(0, 0);
  const ToneChange change{0, GetParam().divisor};
  stream.add(std::span(&change, 1));
  const std::vector<std::int16_t> samples = render(stream, 48000);
  const auto peak = std::abs(*std::max_element(
      samples.begin(), samples.end(), [](auto x, auto y) { return std::abs(x) < std::abs(y); }));
  if (!GetParam().sounds) {
    EXPECT_EQ(peak, 0);
    return;
  }
  EXPECT_GT(peak, 0.2 * 32767);
  EXPECT_LT(peak, 0.25 * 1.3 * 32767);  // band-limited edges overshoot a little
}

INSTANTIATE_TEST_SUITE_P(
    Pitches, StreamPitches,
    ::testing::Values(PitchCase{32248, true},  // 37 Hz
                      PitchCase{2386, true},   // 500 Hz
                      PitchCase{119, true},    // 10 kHz: only its fundamental fits
                      PitchCase{50, true},     // 23.9 kHz, just below half the rate
                      PitchCase{36, false},    // 32767 Hz asks 33.1 kHz
                      PitchCase{kRestDivisor, false}));

// ---- rendering ahead, and taking back ----------------------------------------------

struct DifferenceCase {
  const char* what;
  std::vector<ToneChange> a, b;
  std::uint64_t from;
  std::optional<std::uint64_t> first;
};

class FirstDifference : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(FirstDifference, IsTheFirstTickThatSoundsOtherwise) {
  const DifferenceCase& c = GetParam();
  EXPECT_EQ(first_difference(c.a, c.b, c.from), c.first) << c.what;
  EXPECT_EQ(first_difference(c.b, c.a, c.from), c.first) << c.what << ", swapped";
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, FirstDifference,
    ::testing::Values(
        DifferenceCase{"same", {{1, k500}, {133, 0}}, {{1, k500}, {133, 0}}, 0, std::nullopt},
        DifferenceCase{
            "a restated start", {{1, k500}, {133, 0}}, {{50, k500}, {133, 0}}, 50, std::nullopt},
        DifferenceCase{"the next tone where silence was foreseen",
                       {{1, k500}, {133, 0}},
                       {{1, k500}, {133, k800}, {265, 0}},
                       0,
                       133},
        DifferenceCase{"a stop in a tone", {{1, k500}, {133, 0}}, {{60, k500}, {70, 0}}, 60, 70},
        DifferenceCase{"differences before `from` do not count",
                       {{1, k500}, {133, 0}},
                       {{1, k800}, {133, 0}},
                       133,
                       std::nullopt},
        DifferenceCase{"a tone of the same pitch after another",
                       {{1, k500}, {133, k500}, {265, 0}},
                       {{1, k500}, {265, 0}},
                       0,
                       std::nullopt},
        DifferenceCase{"nothing against a tone", {}, {{5, k500}, {10, 0}}, 0, 5}));

// A stream that foresaw only part of the timeline, was told the rest late and took back
// what it had rendered wrongly, sounds sample for sample like one told all at once.
struct LateNewsCase {
  const char* what;
  std::vector<ToneChange> foreseen;  // first told, and rendered ahead
  std::vector<ToneChange> news;      // then told: the timeline from news.front().tick on
};

class LateNews : public ::testing::TestWithParam<LateNewsCase> {};

TEST_P(LateNews, RewindingGivesTheSameSamplesAsKnowingAtOnce) {
  const LateNewsCase& c = GetParam();
  ToneStream late(48000, 0.25f), told(48000, 0.25f);
  late.anchor(0, 100);
  told.anchor(0, 100);
  late.plan(c.foreseen);
  std::vector<std::int16_t> heard = render(late, late.frame_of(c.news.front().tick) + 3000);
  const std::optional<std::uint64_t> wrong = late.plan(c.news);
  ASSERT_TRUE(wrong.has_value()) << c.what;
  EXPECT_EQ(*wrong, static_cast<std::uint64_t>(late.frame_of(
                        first_difference(c.foreseen, c.news, c.news.front().tick).value())));
  // Taken back from further than needed, in the middle of what sounded before: the wave
  // goes on from there exactly as it was.
  const std::uint64_t from = *wrong > 2000 ? *wrong - 2000 : 0;
  const std::uint64_t back = late.rendered() - from;
  ASSERT_EQ(late.rewind(back), back);
  heard.resize(from);
  const std::vector<std::int16_t> rest = render(late, 40000);
  heard.insert(heard.end(), rest.begin(), rest.end());

  told.plan(c.foreseen);
  told.plan(c.news);
  const std::vector<std::int16_t> expected = render(told, heard.size());
  ASSERT_EQ(heard.size(), expected.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) differing += heard[i] != expected[i];
  EXPECT_EQ(differing, 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LateNews,
    ::testing::Values(
        LateNewsCase{"the next tone queued after silence was rendered",
                     {{1, k500}, {133, 0}},
                     {{132, k500}, {133, k800}, {265, 0}}},
        LateNewsCase{
            "a stop in the middle of a tone", {{1, k500}, {133, k800}, {265, 0}}, {{60, 0}}},
        LateNewsCase{"a first tone while silence was rendered", {{0, 0}}, {{4, k800}, {37, 0}}}));

TEST(ToneStream, RewindGoesNoFurtherBackThanTheStart) {
  ToneStream stream(48000, 0.25f);
  stream.plan(alternation(2));
  render(stream, 1000);
  EXPECT_EQ(stream.rewind(5000), 1000u);
  EXPECT_EQ(stream.rendered(), 0u);
}

}  // namespace
}  // namespace tweem
