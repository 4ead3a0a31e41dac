// The tone generator's rules over explicit Fast ticks: what a caller waits for, when
// each tone sounds, and what an immediate end leaves heard.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "console/tones.h"

namespace tweem {
namespace {

constexpr std::uint16_t k500 = 2386, k800 = 1491;
// The farewell's divisors: 1000, 925, ..., 550 Hz.
constexpr std::uint16_t kFarewell[7] = {1193, 1289, 1403, 1539, 1704, 1909, 2169};
constexpr int kFarewellHz[7] = {1000, 925, 850, 775, 700, 625, 550};

// One stretch of sound: [start, end) in Fast ticks.
struct Segment {
  std::uint64_t start, end;
  std::uint16_t divisor;
  friend bool operator==(const Segment&, const Segment&) = default;
};

std::ostream& operator<<(std::ostream& out, const Segment& s) {
  return out << "[" << s.start << "," << s.end << ") d=" << s.divisor;
}

struct Returned {
  bool accepted;
  std::uint64_t tick;  // the tick during which the call returned
};

// A caller that makes play_tone calls at given ticks, as the real-time layer does: the
// wait lets the clock run to the release tick, then the tone is queued in that tick.
class TonesTimeline : public ::testing::Test {
 protected:
  Returned play(std::uint64_t tick, int frequency, float duration) {
    run_to(tick);
    const DurationPlan plan = plan_duration(duration);
    switch (plan.action) {
      case DurationPlan::Action::refuse:
        return {false, tones.now()};
      case DurationPlan::Action::stop:
        end_at(tones.now());
        return {true, tones.now()};
      case DurationPlan::Action::nothing:
        return {true, tones.now()};
      case DurationPlan::Action::queue:
        break;
    }
    run_to(tones.release_tick());
    const std::uint64_t start = tones.next_start_tick();
    const bool accepted = tones.queue(frequency, plan.units);
    if (accepted) starts.push_back(start);
    return {accepted, tones.now()};
  }

  void run_to(std::uint64_t tick) {
    tones.advance_to(tick);
    collect();
  }

  // stop_tones during `tick`: whatever sounds is cut off within that tick, so is heard
  // into it; a segment's end of tick + 1 marks that cut.
  void end_at(std::uint64_t tick) {
    run_to(tick);
    if (tones.divisor() != 0) history.push_back({tick + 1, 0});  // heard through `tick`
    tones.stop();
  }

  // What was heard, as segments. A tone still sounding counts up to now() inclusive.
  std::vector<Segment> heard() const {
    std::vector<Segment> out;
    for (const ToneChange& c : history) {
      if (!out.empty() && out.back().end == 0) out.back().end = c.tick;
      if (c.divisor != 0) out.push_back({c.tick, 0, c.divisor});
    }
    if (!out.empty() && out.back().end == 0) out.back().end = tones.now() + 1;
    return out;
  }

  void collect() {
    tones.take_changes(scratch);
    history.insert(history.end(), scratch.begin(), scratch.end());
  }

  Tones tones;
  std::vector<ToneChange> history, scratch;
  std::vector<std::uint64_t> starts;  // next_start_tick() of each queued tone
};

TEST_F(TonesTimeline, IdleCallReturnsAtOnceAndToneEndsByItself) {
  EXPECT_EQ(play(10, 500, 4).tick, 10u);
  EXPECT_TRUE(tones.running());
  EXPECT_EQ(tones.divisor(), 0) << "nothing sounds before the clock's first tick";
  EXPECT_EQ(tones.idle_tick(), 11u + 132);
  run_to(1000);
  EXPECT_EQ(history, (std::vector<ToneChange>{{11, k500}, {143, 0}}));
  EXPECT_FALSE(tones.running());
  EXPECT_EQ(tones.waiting(), 0);
  EXPECT_EQ(tones.ticks_left(), 0);
}

TEST_F(TonesTimeline, CallWhileToneSoundsReturnsInItsLastTickAndFollowsWithoutGap) {
  play(0, 500, 4);  // sounds over ticks 1..132
  EXPECT_EQ(play(40, 800, 4).tick, 132u);
  EXPECT_EQ(tones.ticks_left(), 1);
  EXPECT_EQ(tones.divisor(), k500);
  run_to(1000);
  EXPECT_EQ(heard(), (std::vector<Segment>{{1, 133, k500}, {133, 265, k800}}));
}

TEST_F(TonesTimeline, AlertCyclePacesAPassToTwoToneLengths) {
  // Each pass queues 500 then 800 Hz and goes on at once: a pass starts every 264 ticks.
  std::vector<std::uint64_t> returns;
  for (int pass = 0; pass < 4; ++pass) {
    returns.push_back(play(tones.now(), 500, 4).tick);
    returns.push_back(play(tones.now(), 800, 4).tick);
  }
  EXPECT_EQ(returns, (std::vector<std::uint64_t>{0, 0, 132, 264, 396, 528, 660, 792}));
  run_to(2000);
  const std::vector<Segment> segments = heard();
  ASSERT_EQ(segments.size(), 8u);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i], (Segment{1 + 132 * i, 133 + 132 * i, i % 2 ? k800 : k500}));
  }
}

TEST_F(TonesTimeline, NextStartTickIsWhereEachQueuedToneBegins) {
  play(10, 500, 4);   // idle: the clock's next tick
  play(10, 800, 1);   // behind the first
  play(10, 0, 0.5f);  // released in the first's last tick, behind the second
  run_to(300);
  play(300, 925, 1);  // idle again
  play(301, 850, 4);  // while the tone before sounds
  run_to(1000);
  std::vector<std::uint64_t> begun;
  for (const Segment& s : heard()) begun.push_back(s.start);
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{11, 143, 176, 301, 334}));
  EXPECT_EQ(begun, starts);
}

// What sounds before the farewell's first call, when the key was seen.
enum class Before { idle, sounding, sounding_last_tick_with_one_waiting };

class SevenQuickCalls : public TonesTimeline, public ::testing::WithParamInterface<Before> {};

TEST_P(SevenQuickCalls, LeaveTheFifthInItsLastTickAndTwoWaiting) {
  std::vector<Segment> before;
  switch (GetParam()) {
    case Before::idle:
      break;
    case Before::sounding:  // 800 Hz over 1..132, none waiting
      play(0, 800, 4);
      run_to(20);
      before = {{1, 133, k800}};
      break;
    case Before::sounding_last_tick_with_one_waiting:  // 500 Hz in tick 132, 800 waits
      play(0, 500, 4);
      play(1, 800, 4);
      before = {{1, 133, k500}, {133, 265, k800}};
      break;
  }
  // Each call is made in the tick the previous one returned in.
  Returned last{};
  for (int hz : kFarewellHz) {
    last = play(tones.now(), hz, 1);
    ASSERT_TRUE(last.accepted);
  }
  EXPECT_EQ(tones.divisor(), kFarewell[4]);
  EXPECT_EQ(tones.ticks_left(), 1);
  EXPECT_EQ(tones.waiting(), 2);

  end_at(last.tick);  // the program ends at once
  std::vector<Segment> expected = before;
  std::uint64_t start = expected.empty() ? 1 : expected.back().end;
  // The fifth is cut during its last Fast tick; the sixth and seventh never sound.
  for (int i = 0; i < 5; ++i, start += 33) expected.push_back({start, start + 33, kFarewell[i]});
  EXPECT_EQ(heard(), expected);
  EXPECT_FALSE(tones.running());
}

INSTANTIATE_TEST_SUITE_P(WhateverSoundedFirst, SevenQuickCalls,
                         ::testing::Values(Before::idle, Before::sounding,
                                           Before::sounding_last_tick_with_one_waiting));

TEST_F(TonesTimeline, SevenSlowCallsEachReturnInTheLastTickOfTheToneBefore) {
  play(0, 800, 4);  // sounds over 1..132, none waits
  std::vector<std::uint64_t> returns;
  std::uint64_t at = 20;
  for (int hz : kFarewellHz) {
    returns.push_back(play(at, hz, 1).tick);
    at = returns.back() + 2;  // more than one Fast tick later, less than 33
  }
  // The 800 Hz tone's last tick, then the last tick of each farewell tone.
  EXPECT_EQ(returns, (std::vector<std::uint64_t>{132, 165, 198, 231, 264, 297, 330}));
  EXPECT_EQ(tones.divisor(), kFarewell[5]);
  EXPECT_EQ(tones.ticks_left(), 1);
  EXPECT_EQ(tones.waiting(), 1);

  end_at(returns.back());  // the seventh never starts
  std::vector<Segment> expected = {{1, 133, k800}};
  for (int i = 0; i < 6; ++i) expected.push_back({133u + 33 * i, 166u + 33 * i, kFarewell[i]});
  EXPECT_EQ(heard(), expected);
}

struct CallCase {
  const char* name;
  int frequency;
  float duration;
  bool accepted;
  bool waited;  // returned in the sounding tone's last tick rather than at once
};

class CallWhileToneSounds : public TonesTimeline, public ::testing::WithParamInterface<CallCase> {};

// A 500 Hz tone sounds over ticks 1..132 and the call comes at tick 10.
TEST_P(CallWhileToneSounds, RefusesOrQueuesBeforeOrAfterTheWait) {
  const CallCase c = GetParam();
  play(0, 500, 4);
  const Returned r = play(10, c.frequency, c.duration);
  EXPECT_EQ(r.accepted, c.accepted);
  EXPECT_EQ(r.tick, c.waited ? 132u : 10u);
  EXPECT_EQ(tones.waiting(), c.accepted && c.waited ? 1 : 0);
  run_to(1000);
  EXPECT_EQ(heard().front(), (Segment{1, 133, k500})) << "the sounding tone plays on";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallWhileToneSounds,
    ::testing::Values(CallCase{"f36", 36, 1, false, true},  // refused only after the wait
                      CallCase{"f37", 37, 1, true, true}, CallCase{"fminus1", -1, 1, false, true},
                      CallCase{"f32768", 32768, 1, false, true},
                      CallCase{"f0dminus1", 0, -1, false, false},  // refused before any wait
                      CallCase{"f5dminus0", 5, -0.0f, false, false},
                      CallCase{"f5d65535p5", 5, 65535.5f, false, false},
                      CallCase{"f5d0p02", 5, 0.02f, true, false},  // nothing at all
                      CallCase{"f0d4", 0, 4, true, true}),         // a rest waits like a tone
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TonesTimeline, DurationZeroSilencesEverythingAtOnce) {
  play(0, 500, 4);
  play(0, 800, 4);
  play(0, 1000, 4);  // waits until 132: 800 and 1000 wait
  ASSERT_EQ(tones.waiting(), 2);
  EXPECT_TRUE(play(140, 5, 0).accepted);  // frequency not examined
  EXPECT_FALSE(tones.running());
  EXPECT_EQ(tones.waiting(), 0);
  EXPECT_EQ(tones.ticks_left(), 0);
  EXPECT_EQ(tones.divisor(), 0);
  EXPECT_EQ(heard(), (std::vector<Segment>{{1, 133, k500}, {133, 141, k800}}));
  // Idle again: the next call returns at once and starts on the next tick.
  EXPECT_EQ(play(200, 550, 1).tick, 200u);
  run_to(1000);
  EXPECT_EQ(heard().back(), (Segment{201, 234, kFarewell[6]}));
}

TEST_F(TonesTimeline, RestIsTimedAndQueuedLikeATone) {
  play(0, 0, 4);
  EXPECT_EQ(play(0, 800, 1).tick, 0u);
  EXPECT_EQ(play(0, 500, 1).tick, 132u);  // last tick of the rest
  run_to(1000);
  EXPECT_EQ(heard(),
            (std::vector<Segment>{{1, 133, kRestDivisor}, {133, 166, k800}, {166, 199, k500}}));
}

TEST_F(TonesTimeline, LongestToneLasts65535FastTicks) {
  play(0, 500, 2000);
  EXPECT_EQ(tones.next_change(), 1u);
  run_to(1);
  EXPECT_EQ(tones.next_change(), 65536u) << "one step to the tone's end, not one per tick";
  EXPECT_EQ(play(2, 800, 65535.49f).tick, 65535u);
  run_to(200000);
  EXPECT_EQ(heard(), (std::vector<Segment>{{1, 65536, k500}, {65536, 131071, k800}}));
}

// advance_to jumps from change to change, and release_tick and idle_tick are worked out
// without stepping: both must agree with running the clock one Fast tick at a time.
TEST(TonesJumps, AgreeWithStepping) {
  std::mt19937 random(7);
  // Short lengths (1 to 4 Fast ticks) reach the corners: a tone of one tick is in its
  // last tick as soon as it starts.
  const float durations[] = {0.04f, 0.07f, 0.1f, 0.14f, 1, 4};
  const int frequencies[] = {500, 800, 0};
  Tones jumping, stepping;
  std::vector<ToneChange> jumped, stepped, scratch;
  auto drain = [&](Tones& tones, std::vector<ToneChange>& into) {
    tones.take_changes(scratch);
    into.insert(into.end(), scratch.begin(), scratch.end());
  };
  auto step_until = [&](auto done) {
    while (!done()) {
      stepping.advance_to(stepping.now() + 1);
      drain(stepping, stepped);
    }
  };
  for (int call = 0; call < 3000; ++call) {
    const std::uint64_t at = jumping.now() + random() % 5;
    jumping.advance_to(at);
    drain(jumping, jumped);
    step_until([&] { return stepping.now() >= at; });
    if (random() % 50 == 0) {  // now and then, stop_tones
      jumping.stop();
      stepping.stop();
      continue;
    }
    if (random() % 4 == 0) {  // now and then, wait until idle
      const std::uint64_t idle = jumping.idle_tick();
      step_until([&] { return !stepping.running(); });
      ASSERT_EQ(stepping.now(), idle) << "call " << call;
      jumping.advance_to(idle);
      drain(jumping, jumped);
    }
    const std::uint64_t release = jumping.release_tick();
    step_until([&] { return !stepping.must_wait(); });
    ASSERT_EQ(stepping.now(), release) << "call " << call;
    jumping.advance_to(release);
    drain(jumping, jumped);
    const DurationPlan plan = plan_duration(durations[random() % 6]);
    const int frequency = frequencies[random() % 3];
    ASSERT_EQ(jumping.queue(frequency, plan.units), stepping.queue(frequency, plan.units));
    ASSERT_EQ(jumped, stepped) << "call " << call;
    ASSERT_EQ(jumping.ticks_left(), stepping.ticks_left());
    ASSERT_EQ(jumping.waiting(), stepping.waiting());
  }
  EXPECT_GT(jumped.size(), 1000u);
}

// The projection is what the rules will yield if nothing else is queued, or only the
// tone of the caller waiting now: checked against running a copy of the rules on.
TEST(TonesProjection, IsWhatTheClockYieldsAsTheQueueStands) {
  std::mt19937 random(11);
  const float durations[] = {0.04f, 0.07f, 1, 4};
  Tones tones;
  std::vector<ToneChange> projected, yielded, scratch;
  int checked_with_next = 0;
  for (int call = 0; call < 2000; ++call) {
    tones.advance_to(tones.now() + random() % 40);
    std::optional<QueuedTone> next;
    if (tones.must_wait() && random() % 2) {
      next = QueuedTone{k800, tone_length(plan_duration(durations[random() % 4]).units)};
    }
    tones.project(next, projected);
    ASSERT_FALSE(projected.empty());
    EXPECT_EQ(projected[0], (ToneChange{tones.now(), tones.divisor()})) << "call " << call;
    Tones copy = tones;
    copy.take_changes(scratch);  // only what comes from here on
    if (next) {
      copy.advance_to(copy.release_tick());
      ASSERT_TRUE(copy.queue(800, 1));  // stands for `next`: only its divisor and length count
      ++checked_with_next;
    }
    yielded.clear();
    while (copy.running()) {
      copy.advance_to(*copy.next_change());
      copy.take_changes(scratch);
      yielded.insert(yielded.end(), scratch.begin(), scratch.end());
    }
    if (next) {
      // The stand-in's own length is that of 1 Tick; put the projected one in its place.
      ASSERT_GE(yielded.size(), 2u);
      yielded.back().tick = yielded[yielded.size() - 2].tick + next->length;
    }
    const std::vector<ToneChange> after(projected.begin() + 1, projected.end());
    ASSERT_EQ(after, yielded) << "call " << call;
    const DurationPlan plan = plan_duration(durations[random() % 4]);
    if (!tones.must_wait()) tones.queue(random() % 2 ? 500 : 0, plan.units);
    if (random() % 40 == 0) tones.stop();
  }
  EXPECT_GT(checked_with_next, 200);
}

}  // namespace
}  // namespace tweem
