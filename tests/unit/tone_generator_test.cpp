// The tone generator in real time, over an output that records what it is told. The
// checks are on Fast tick numbers, which come from the rules, never on how long a call
// took: the machine may be slow.
#include "console/tone_generator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace tweem {
namespace {

// ---- ticks and nanoseconds -----------------------------------------------------------

TEST(FastTickTime, TicksAndTimesRoundTripWithoutDrift) {
  // 59659 Fast ticks are exactly 102.4 s.
  EXPECT_EQ(fast_tick_offset(59659), std::chrono::nanoseconds(102'400'000'000));
  EXPECT_EQ(fast_tick_offset(1), std::chrono::nanoseconds(1'716'422));  // 1716421.7, up
  for (const std::uint64_t tick : {0ull, 1ull, 2ull, 131ull, 59658ull, 59659ull, 59660ull,
                                   1'000'000'007ull, 59659ull * 1'000'000 + 12345}) {
    const std::chrono::nanoseconds at = fast_tick_offset(tick);
    EXPECT_EQ(fast_tick_at(at), tick) << "tick " << tick;
    if (tick > 0) {
      EXPECT_EQ(fast_tick_at(at - std::chrono::nanoseconds(1)), tick - 1) << "tick " << tick;
    }
  }
  // Long runs stay on the grid: a week of ticks is a week, to the nanosecond.
  const std::uint64_t week = 59659ull * 5906;  // 604774.4 s
  EXPECT_EQ(fast_tick_offset(week), std::chrono::nanoseconds(5906ull * 102'400'000'000));
}

// ---- the generator -------------------------------------------------------------------

// Keeps everything it is told; lets a test wait for a given number of changes.
struct Recording {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ToneChange> changes;
  std::vector<std::uint64_t> silenced;  // ticks of silence()
  std::vector<std::size_t> changes_before_silence;
  std::vector<std::vector<ToneChange>> foreseen;  // each service's timeline
  bool destroyed = false;

  bool wait_for_changes(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return changes.size() >= count; });
  }
};

class RecordingOutput final : public SoundOutput {
 public:
  explicit RecordingOutput(std::shared_ptr<Recording> recording) : recording_(recording) {}
  ~RecordingOutput() override {
    const std::lock_guard lock(recording_->mutex);
    recording_->destroyed = true;
  }
  std::string_view name() const override { return "recording"; }
  void play(std::span<const ToneChange> changes, std::uint64_t final_until) override {
    const std::lock_guard lock(recording_->mutex);
    for (const ToneChange& c : changes) EXPECT_LT(c.tick, final_until);
    recording_->changes.insert(recording_->changes.end(), changes.begin(), changes.end());
    recording_->changed.notify_all();
  }
  void silence(std::uint64_t tick) override {
    const std::lock_guard lock(recording_->mutex);
    recording_->silenced.push_back(tick);
    recording_->changes_before_silence.push_back(recording_->changes.size());
  }
  void foresee(std::span<const ToneChange> timeline, ToneTime::time_point) override {
    const std::lock_guard lock(recording_->mutex);
    recording_->foreseen.emplace_back(timeline.begin(), timeline.end());
    recording_->changed.notify_all();
  }
  // Fed like a sample stream: often, whether or not anything changes.
  std::optional<std::chrono::nanoseconds> service_interval() const override {
    return std::chrono::milliseconds(5);
  }

 private:
  std::shared_ptr<Recording> recording_;
};

class Generator : public ::testing::Test {
 protected:
  std::shared_ptr<Recording> recording = std::make_shared<Recording>();
  ToneGenerator tones{std::make_unique<RecordingOutput>(recording)};

  std::vector<ToneChange> changes() {
    const std::lock_guard lock(recording->mutex);
    return recording->changes;
  }
};

TEST_F(Generator, TonesFollowEachOtherOnExactTicksAndEndByThemselves) {
  ASSERT_TRUE(tones.play_tone(500, 4));
  ASSERT_TRUE(tones.play_tone(800, 4));
  ASSERT_TRUE(tones.play_tone(1000, 1));  // waits for the 500 Hz tone's last tick
  tones.wait_until_idle();
  ASSERT_TRUE(recording->wait_for_changes(4));
  const std::vector<ToneChange> got = changes();
  ASSERT_EQ(got.size(), 4u);
  const std::uint64_t start = got[0].tick;
  EXPECT_EQ(got, (std::vector<ToneChange>{
                     {start, 2386}, {start + 132, 1491}, {start + 264, 1193}, {start + 297, 0}}));
  // Released no earlier than the 500 Hz tone's last tick (later only on a slow machine).
  EXPECT_GE(tones.last_release_tick(), start + 131);
  EXPECT_LT(tones.last_release_tick(), start + 264);
}

TEST_F(Generator, RefusesADurationAtOnceAndAFrequencyOnlyAfterTheWait) {
  ASSERT_TRUE(tones.play_tone(500, 4));
  ASSERT_TRUE(tones.play_tone(800, 4));  // two wait now: the next call must wait
  const std::uint64_t queued_at = tones.last_release_tick();
  EXPECT_FALSE(tones.play_tone(0, -1));
  EXPECT_FALSE(tones.play_tone(500, 65535.5f));
  EXPECT_TRUE(tones.play_tone(5, 0.02f));  // nothing at all
  EXPECT_EQ(tones.last_release_tick(), queued_at) << "none of them waited";
  EXPECT_FALSE(tones.play_tone(36, 1));
  ASSERT_TRUE(recording->wait_for_changes(1));
  const std::uint64_t start = changes()[0].tick;
  EXPECT_GE(tones.last_release_tick(), start + 131) << "refused only after the wait";
  tones.wait_until_idle();
  ASSERT_TRUE(recording->wait_for_changes(3));
  EXPECT_EQ(changes(),
            (std::vector<ToneChange>{{start, 2386}, {start + 132, 1491}, {start + 264, 0}}))
      << "the refused tone queued nothing";
}

TEST_F(Generator, StopSilencesAtOnceAndDropsWhatWaits) {
  ASSERT_TRUE(tones.play_tone(500, 4));
  ASSERT_TRUE(tones.play_tone(800, 4));
  ASSERT_TRUE(recording->wait_for_changes(1));
  ASSERT_TRUE(tones.play_tone(0, 0));  // duration 0: stop_tones
  std::size_t before;
  {
    const std::lock_guard lock(recording->mutex);
    ASSERT_EQ(recording->silenced.size(), 1u) << "silenced before play_tone returned";
    before = recording->changes_before_silence[0];
  }
  tones.wait_until_idle();  // idle already: returns at once
  ASSERT_TRUE(tones.play_tone(550, 1));
  tones.wait_until_idle();
  ASSERT_TRUE(recording->wait_for_changes(before + 2));
  const std::vector<ToneChange> got = changes();
  ASSERT_EQ(got.size(), before + 2) << "nothing that waited sounds after the stop";
  EXPECT_EQ(got[before].divisor, 2169);
  EXPECT_GT(got[before].tick, recording->silenced[0]);
  EXPECT_EQ(got[before + 1], (ToneChange{got[before].tick + 33, 0}));
}

TEST_F(Generator, CloseFromAnotherThreadReleasesABlockedCallAndClosesTheOutput) {
  std::atomic<int> returned = 0;
  std::thread caller([&] {
    tones.play_tone(500, 4);
    tones.play_tone(800, 4);
    tones.play_tone(1000, 4);  // blocks for a whole tone
    ++returned;
    EXPECT_TRUE(tones.play_tone(500, 4)) << "a closed generator refuses only bad values";
    EXPECT_FALSE(tones.play_tone(36, 4));
    ++returned;
  });
  ASSERT_TRUE(recording->wait_for_changes(1));
  tones.close();
  caller.join();
  EXPECT_EQ(returned, 2);
  tones.close();  // again: nothing happens
  const std::lock_guard lock(recording->mutex);
  EXPECT_TRUE(recording->destroyed) << "the output (the PCM) is closed";
  ASSERT_EQ(recording->silenced.size(), 1u);
  EXPECT_EQ(recording->changes.size(), recording->changes_before_silence[0])
      << "nothing sounds after the stop";
}

// A caller's own way to wait: its own condition variable, every deadline kept, and an
// interrupt latched until a wait takes it. Deaf to deadlines, it waits for the interrupt
// alone, so a stop that forgot to interrupt it would hang the call.
class CallerWaiter final : public ToneWaiter {
 public:
  explicit CallerWaiter(bool deaf = false) : deaf_(deaf) {}
  void wait_until(ToneTime::time_point deadline) override {
    std::unique_lock lock(mutex_);
    deadlines.push_back(deadline);
    waiting_ = true;
    woken_.notify_all();
    const auto until = deaf_ ? ToneTime::now() + std::chrono::seconds(20) : deadline;
    woken_.wait_until(lock, until, [&] { return interrupted_; });
    interrupted_ = false;
    waiting_ = false;
  }
  void interrupt() override {
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
    ++interrupts;
    woken_.notify_all();
  }
  void wait_for_a_wait() {
    std::unique_lock lock(mutex_);
    woken_.wait_for(lock, std::chrono::seconds(20), [&] { return waiting_; });
  }
  std::size_t count() {
    const std::lock_guard lock(mutex_);
    return deadlines.size();
  }

  std::vector<ToneTime::time_point> deadlines;
  int interrupts = 0;

 private:
  const bool deaf_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool interrupted_ = false, waiting_ = false;
};

TEST_F(Generator, WaitsThroughTheCallersWaiterUntilTheReleaseTick) {
  EXPECT_EQ(tones.latest_start_tick(), std::nullopt) << "nothing queued yet";
  CallerWaiter waiter;
  ASSERT_TRUE(tones.play_tone(500, 4, waiter));
  ASSERT_TRUE(tones.play_tone(800, 4, waiter));
  const std::optional<std::uint64_t> second = tones.latest_start_tick();
  ASSERT_TRUE(recording->wait_for_changes(1));
  const std::uint64_t start = changes()[0].tick;
  EXPECT_EQ(second, start + 132) << "the 800 Hz tone begins where the 500 Hz one ends";
  ASSERT_TRUE(tones.play_tone(1000, 1, waiter));
  ASSERT_GE(waiter.count(), 1u);
  // Every wait was asked to end in the 500 Hz tone's last tick, where the rules release it.
  for (const ToneTime::time_point deadline : waiter.deadlines) {
    EXPECT_EQ(deadline, tones.tick_time(start + 131));
  }
  EXPECT_EQ(tones.latest_start_tick(), start + 264);
  tones.stop_tones();
  EXPECT_EQ(tones.latest_start_tick(), std::nullopt) << "none after a stop";
}

TEST_F(Generator, StopAndCloseInterruptTheCallersWait) {
  for (const bool close : {false, true}) {
    CallerWaiter waiter(/*deaf=*/true);
    tones.stop_tones();  // what the last round queued goes
    // Three calls leave two tones waiting, however the clock ticked between them: the
    // next call must wait.
    ASSERT_TRUE(tones.play_tone(500, 4));
    ASSERT_TRUE(tones.play_tone(800, 4));
    ASSERT_TRUE(tones.play_tone(925, 4));
    std::atomic<bool> returned = false;
    std::thread caller([&] {
      EXPECT_TRUE(tones.play_tone(1000, 4, waiter));
      returned = true;
    });
    waiter.wait_for_a_wait();
    if (close) {
      tones.close();
    } else {
      tones.stop_tones();
    }
    caller.join();  // a missed interrupt holds it 20 s per wait
    EXPECT_TRUE(returned);
    EXPECT_GE(waiter.interrupts, 1) << (close ? "close" : "stop");
    EXPECT_EQ(waiter.count(), 1u) << "released by the interrupt, not by a deadline";
  }
}

// What sounds at `tick` by a timeline (changes in tick order; off before the first).
std::uint16_t sounding(const std::vector<ToneChange>& timeline, std::uint64_t tick) {
  std::uint16_t divisor = 0;
  for (const ToneChange& change : timeline) {
    if (change.tick <= tick) divisor = change.divisor;
  }
  return divisor;
}

TEST_F(Generator, ForeseesTheWaitingCallersToneBeforeItIsQueued) {
  ASSERT_TRUE(tones.play_tone(500, 4));
  ASSERT_TRUE(tones.play_tone(800, 4));
  // Called once the 800 Hz tone sounds: the call waits for its end, whatever the clock did
  // between the first two calls.
  ASSERT_TRUE(recording->wait_for_changes(2));
  const std::uint64_t start = changes()[0].tick;
  ASSERT_EQ(changes()[1], (ToneChange{start + 132, 1491}));
  ASSERT_TRUE(tones.play_tone(1000, 4));
  std::size_t services_before_release;
  {
    const std::lock_guard lock(recording->mutex);
    services_before_release = recording->foreseen.size();
  }
  tones.stop_tones();
  const std::lock_guard lock(recording->mutex);
  // While it waited, the services foresaw its tone after the 800 Hz one (one service at
  // most could have come between its queueing and this count).
  int foreseen = 0;
  for (std::size_t i = 0; i < services_before_release; ++i) {
    foreseen += sounding(recording->foreseen[i], start + 264) == 1193;
  }
  EXPECT_GE(foreseen, 2) << "of " << services_before_release << " services";
  // Each service's timeline carries on from where the one before ended: none is lost.
  for (std::size_t i = 1; i < services_before_release; ++i) {
    const std::vector<ToneChange>& before = recording->foreseen[i - 1];
    const std::vector<ToneChange>& after = recording->foreseen[i];
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(sounding(before, after.front().tick), after.front().divisor) << "service " << i;
  }
}

// An output that says how far it has rendered ahead, and is served seldom: only what the
// generator wakes its clock for comes between two services.
class AheadOutput final : public SoundOutput {
 public:
  AheadOutput(std::shared_ptr<Recording> recording,
              std::shared_ptr<std::optional<ToneTime::time_point>> rendered_until)
      : recording_(recording), rendered_until_(rendered_until) {}
  std::string_view name() const override { return "ahead"; }
  void play(std::span<const ToneChange>, std::uint64_t) override {}
  void silence(std::uint64_t) override {}
  void foresee(std::span<const ToneChange> timeline, ToneTime::time_point) override {
    const std::lock_guard lock(recording_->mutex);
    recording_->foreseen.emplace_back(timeline.begin(), timeline.end());
    recording_->changed.notify_all();
  }
  std::optional<std::chrono::nanoseconds> service_interval() const override {
    return std::chrono::seconds(30);
  }
  std::optional<ToneTime::time_point> rendered_until() const override {
    const std::lock_guard lock(recording_->mutex);
    return *rendered_until_;
  }

 private:
  std::shared_ptr<Recording> recording_;
  std::shared_ptr<std::optional<ToneTime::time_point>> rendered_until_;
};

struct AheadCase {
  const char* what;
  std::optional<double> rendered_ms;  // how far past the first tone's start, on the clock
  bool told_at_once;                  // a service foresees the waiting tone before its wait ends
};

class GeneratorAhead : public ::testing::TestWithParam<AheadCase> {};

// A waiting caller's tone wakes the clock only where the output may have rendered up to
// its start: elsewhere the output's own next service is told of it in time.
TEST_P(GeneratorAhead, WakesTheClockForAWaitingToneOnlyWhereTheOutputRenderedThatFar) {
  const AheadCase c = GetParam();
  auto recording = std::make_shared<Recording>();
  // Said from the first service on: the first tone starts a few milliseconds from now.
  auto rendered_until = std::make_shared<std::optional<ToneTime::time_point>>();
  if (c.rendered_ms) {
    *rendered_until =
        ToneTime::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::duration<double, std::milli>(*c.rendered_ms));
  }
  ToneGenerator tones(std::make_unique<AheadOutput>(recording, rendered_until));
  ASSERT_TRUE(tones.play_tone(500, 4));
  ASSERT_TRUE(tones.play_tone(800, 4));
  const std::uint64_t start = tones.latest_start_tick().value() - 132;
  // Released as the 800 Hz tone starts, long after the services the first calls woke.
  ASSERT_TRUE(tones.play_tone(1000, 4));
  ASSERT_TRUE(tones.play_tone(1200, 4));  // waits for the 1000 Hz tone to start
  std::size_t foreseen = 0;
  {
    const std::lock_guard lock(recording->mutex);
    for (const std::vector<ToneChange>& timeline : recording->foreseen) {
      foreseen += sounding(timeline, start + 396) == tone_divisor(1200);
    }
  }
  tones.stop_tones();
  if (c.told_at_once) {
    EXPECT_GE(foreseen, 1u) << c.what;
  } else {
    EXPECT_EQ(foreseen, 0u) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, GeneratorAhead,
    ::testing::Values(AheadCase{"an output that does not say", std::nullopt, true},
                      AheadCase{"rendered a little ahead", 100, false},
                      AheadCase{"rendered past the waiting tone's start", 1000, true}));

// An output whose opening takes a while: the clock runs on meanwhile, silent, at its pace.
TEST(GeneratorOpeningItsOutput, OpensOnTheClockThreadAndJoinsTheTonesWhereTheyAre) {
  auto recording = std::make_shared<Recording>();
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool open_now = false;
  std::thread::id opened_on;
  ToneGenerator tones([&]() -> std::unique_ptr<SoundOutput> {
    std::unique_lock gate(gate_mutex);
    opened_on = std::this_thread::get_id();
    gate_changed.wait(gate, [&] { return open_now; });
    return std::make_unique<RecordingOutput>(recording);
  });
  ASSERT_TRUE(tones.play_tone(500, 4));
  const std::uint64_t first = *tones.latest_start_tick();
  ASSERT_TRUE(tones.play_tone(800, 4));
  ASSERT_TRUE(tones.play_tone(500, 4));  // waits for the first tone's last tick, unopened
  EXPECT_GE(tones.last_release_tick(), first + 131) << "paced by the rules, not the output";
  {
    const std::lock_guard gate(gate_mutex);
    open_now = true;
  }
  gate_changed.notify_all();
  ASSERT_TRUE(recording->wait_for_changes(1));
  tones.wait_until_idle();
  EXPECT_NE(opened_on, std::this_thread::get_id());
  const std::lock_guard lock(recording->mutex);
  ASSERT_FALSE(recording->foreseen.empty());
  // Its first timeline holds the whole of it: every change since the clock started (a
  // capture keeps them all; a card skips what is past).
  const std::vector<ToneChange>& joined = recording->foreseen.front();
  EXPECT_EQ(sounding(joined, first), 2386);
  EXPECT_EQ(sounding(joined, first + 132), 1491);
  EXPECT_EQ(sounding(joined, first + 395), 2386);
  EXPECT_EQ(sounding(joined, first + 396), 0) << "the three tones end where the rules say";
}

// An output that opens a little after the first tone is asked for: the tone waits for it,
// so that it is heard from its start.
TEST(GeneratorOpeningItsOutput, TheFirstToneWaitsForAnOutputOpeningSoon) {
  auto recording = std::make_shared<Recording>();
  std::atomic<bool> asked = false;
  ToneTime::time_point opened_at;
  ToneGenerator tones([&]() -> std::unique_ptr<SoundOutput> {
    while (!asked) std::this_thread::yield();
    // Well past the first tone's tick, well inside what a first tone waits.
    std::this_thread::sleep_for(ToneGenerator::kMostOutputWait / 4);
    opened_at = ToneTime::now();
    return std::make_unique<RecordingOutput>(recording);
  });
  std::thread caller([&] {
    asked = true;
    EXPECT_TRUE(tones.play_tone(500, 4));
  });
  caller.join();
  const std::uint64_t first = *tones.latest_start_tick();
  ASSERT_TRUE(recording->wait_for_changes(1));  // the opener has returned
  EXPECT_GE(tones.tick_time(first), opened_at) << "the first tone began before its output";
  const std::lock_guard lock(recording->mutex);
  EXPECT_EQ(recording->changes.front().tick, first);
  EXPECT_EQ(recording->changes.front().divisor, 2386);
}

TEST(GeneratorOpeningItsOutput, StaysSilentWhenTheOpenerFailsAndClosesWhileItRuns) {
  {
    ToneGenerator tones([]() -> std::unique_ptr<SoundOutput> { throw std::bad_alloc(); });
    ASSERT_TRUE(tones.play_tone(500, 0.5f));
    tones.wait_until_idle();  // paced as ever, silent
  }
  auto recording = std::make_shared<Recording>();
  std::atomic<bool> opening = false;
  {
    ToneGenerator tones([&]() -> std::unique_ptr<SoundOutput> {
      opening = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return std::make_unique<RecordingOutput>(recording);
    });
    while (!opening) std::this_thread::yield();
    tones.close();  // waits for the opener, then leaves its output unused
  }
  const std::lock_guard lock(recording->mutex);
  EXPECT_TRUE(recording->destroyed);
  EXPECT_TRUE(recording->foreseen.empty());
}

TEST(GeneratorWithoutOutput, PacesAsWithSound) {
  ToneGenerator tones(std::unique_ptr<SoundOutput>{});  // silent
  ASSERT_TRUE(tones.play_tone(500, 0.5f));
  const std::uint64_t first = tones.last_release_tick();
  ASSERT_TRUE(tones.play_tone(500, 0.5f));
  ASSERT_TRUE(tones.play_tone(500, 0.5f));
  // Started on first + 1, 16 ticks long: the third call is released in its last tick.
  EXPECT_GE(tones.last_release_tick(), first + 16);
}

}  // namespace
}  // namespace tweem
