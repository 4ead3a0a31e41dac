// A stop of the whole program from the signal watcher's thread while the main thread
// waits in play_tone: no tone may start between the stop and the continue, and the tones
// go on after it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "console/tone_generator.h"

namespace tweem {
namespace {

using namespace std::chrono_literals;

// Every change the clock hands the output.
class RecordingOutput final : public SoundOutput {
 public:
  std::string_view name() const override { return "recording"; }
  void play(std::span<const ToneChange> changes, std::uint64_t) override {
    const std::lock_guard lock(mutex_);
    changes_.insert(changes_.end(), changes.begin(), changes.end());
  }
  void silence(std::uint64_t) override {}
  std::vector<ToneChange> changes() const {
    const std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ToneChange> changes_;
};

// Tones that start in (after, until]: ticks of changes to a sounding divisor.
int starts_between(const std::vector<ToneChange>& changes, std::uint64_t after,
                   std::uint64_t until) {
  int count = 0;
  for (const ToneChange& change : changes) {
    if (change.divisor != 0 && change.tick > after && change.tick <= until) ++count;
  }
  return count;
}

TEST(GeneratorSuspended, NoToneStartsUntilItGoesOn) {
  auto output = std::make_unique<RecordingOutput>();
  const RecordingOutput& recorded = *output;
  ToneGenerator tones(std::move(output));
  const auto tick_now = [&] { return fast_tick_at(ToneTime::now() - tones.tick_time(0)); };
  std::atomic<bool> done{false};
  // The alert's main thread: a tone after a tone, each call waiting for the one before.
  std::thread alert([&] {
    for (int i = 0; !done; ++i) tones.play_tone(i % 2 ? 800 : 500, 1);
  });
  std::this_thread::sleep_for(150ms);
  tones.suspend();
  const std::uint64_t stopped = tick_now();
  std::this_thread::sleep_for(300ms);
  const std::uint64_t going_on = tick_now();
  EXPECT_EQ(starts_between(recorded.changes(), stopped, going_on), 0)
      << "a tone started while the program was stopped";
  tones.resume();
  std::this_thread::sleep_for(200ms);
  EXPECT_GE(starts_between(recorded.changes(), going_on, tick_now()), 2) << "the tones go on";
  done = true;
  tones.close();  // releases the caller, whatever it waits for
  alert.join();
}

}  // namespace
}  // namespace tweem
