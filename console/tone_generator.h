// The tone generator in real time: the tone rules (console/tones.h) driven by a clock
// thread on absolute deadlines of the monotonic clock, feeding one sound output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "console/sound/sound_output.h"
#include "console/tones.h"

namespace tweem {

/// Fast tick k begins k x 2048/1193180 s after the clock's origin. That is exactly
/// k x 102400000000/59659 ns, so no error ever adds up; rounded up to the nanosecond.
constexpr std::chrono::nanoseconds fast_tick_offset(std::uint64_t tick) {
  constexpr std::uint64_t kNumerator = 102'400'000'000, kDenominator = 59'659;
  const std::uint64_t whole = tick / kDenominator, part = tick % kDenominator;
  return std::chrono::nanoseconds(whole * kNumerator +
                                  (part * kNumerator + kDenominator - 1) / kDenominator);
}

/// The Fast tick in progress `elapsed` after the clock's origin.
constexpr std::uint64_t fast_tick_at(std::chrono::nanoseconds elapsed) {
  constexpr std::uint64_t kNumerator = 102'400'000'000, kDenominator = 59'659;
  if (elapsed.count() <= 0) return 0;
  const auto ns = static_cast<std::uint64_t>(elapsed.count());
  return ns / kNumerator * kDenominator + ns % kNumerator * kDenominator / kNumerator;
}

/// How the caller of play_tone waits, on its own thread, for the moment the rules release it.
/// The default waits on the generator's condition variable.
class ToneWaiter {
 public:
  virtual ~ToneWaiter() = default;
  /// Blocks until `deadline` or until interrupt(), whichever is first; may return earlier
  /// (spuriously, or to do its own work): the generator then checks its rules again.
  /// Called with no lock of the generator held.
  virtual void wait_until(ToneTime::time_point deadline) = 0;
  /// From any thread, with the generator's lock held: ends a wait in progress or the next
  /// one (a stop or a close must never be missed). Must not block.
  virtual void interrupt() = 0;
};

/// Threads: play_tone() is called by one thread (the main thread); stop_tones(), suspend(),
/// resume() and close() by any (the signal watcher's among them). The clock thread of its
/// own serves the output; every call on the output is made with the output lock held,
/// taken before the rules' lock, and never with the rules' lock held across a wait.
class ToneGenerator {
 public:
  /// Starts the clock thread over the chosen output. Throws std::bad_alloc when the
  /// queue or the thread cannot be set up ("Out of memory").
  explicit ToneGenerator(std::unique_ptr<SoundOutput> output);
  /// The same, the output opened by `open_output` on the clock thread, so that opening
  /// the sound card (ALSA reading its configuration) holds up nobody until the first
  /// tone: that waits for the output (at most kMostOutputWait), so that it is heard from
  /// its start. An output open later than that joins the tones where they are, the part
  /// already past skipped; until it is open, and for good when it gives nothing, the
  /// tones are silent and keep the same pace.
  explicit ToneGenerator(std::function<std::unique_ptr<SoundOutput>()> open_output);
  ~ToneGenerator();  // close()
  ToneGenerator(const ToneGenerator&) = delete;
  ToneGenerator& operator=(const ToneGenerator&) = delete;

  static constexpr auto kMostOutputWait = std::chrono::milliseconds(100);

  /// play_tone: false when refused (then "Illegal function call"). A duration is refused
  /// at once, a frequency only after the wait. Blocks while a caller must wait, and is
  /// woken in the Fast tick that ends the wait. Once closed, queues nothing.
  bool play_tone(int frequency, float duration);
  /// As play_tone(frequency, duration), waiting through `waiter` (never null).
  bool play_tone(int frequency, float duration, ToneWaiter& waiter);
  /// stop_tones: queue emptied, output silent at once, buffered sound dropped.
  void stop_tones();
  /// For a stop of the whole program (the terminal given back to the shell): stop_tones,
  /// and until resume() nothing is queued, so that a caller the stop released waits
  /// instead of starting its tone while the program is being stopped. From any thread.
  void suspend();
  void resume();
  /// Blocks until no tone sounds or waits (or the generator is closed).
  void wait_until_idle();
  /// stop_tones, then the clock thread stopped and the output closed (a capture of the
  /// sound is then complete). Idempotent; safe from another thread while play_tone
  /// blocks, which then returns.
  void close();

  /// When Fast tick `tick` begins.
  ToneTime::time_point tick_time(std::uint64_t tick) const {
    return origin_ + fast_tick_offset(tick);
  }
  /// The Fast tick in which the latest play_tone that came to the wait (queued or then
  /// refused for its frequency) was due to be released by the rules; the tick of the
  /// call when it did not wait. A late wake-up shows as time past tick_time() of it.
  std::uint64_t last_release_tick() const;
  /// The Fast tick at which the most recently queued tone begins to sound by the rules
  /// (in the past once it has begun); none before any tone was queued or after a stop.
  std::optional<std::uint64_t> latest_start_tick() const;

 private:
  ToneGenerator(std::unique_ptr<SoundOutput> output,
                std::function<std::unique_ptr<SoundOutput>()> open_output);
  bool play(int frequency, float duration, ToneWaiter* waiter);
  // Waits, with mutex_ held by `lock`, until `ready` or `deadline` or a close, through
  // the caller's waiter when it has one.
  template <typename Ready>
  void wait_for(std::unique_lock<std::mutex>& lock, ToneWaiter* waiter,
                ToneTime::time_point deadline, Ready ready);
  std::uint64_t current_tick() const { return fast_tick_at(ToneTime::now() - origin_); }
  // stop_tones' work on the rules (with mutex_ held) and on the output (with
  // output_mutex_ held): the output hears what sounded up to the stop, then silence.
  std::uint64_t stop_now(std::vector<ToneChange>& sounded);
  void silence_output(std::span<const ToneChange> sounded, std::uint64_t tick);
  void run_clock();
  void open_output();  // on the clock thread, before its first service

  const ToneTime::time_point origin_;
  // Every call on the output is made with output_mutex_ held, taken before mutex_, so a
  // stop can never be overtaken by changes read before it.
  std::mutex output_mutex_;
  std::unique_ptr<SoundOutput> output_;
  std::function<std::unique_ptr<SoundOutput>()> open_output_;  // run once by the clock
  mutable std::mutex mutex_;         // the rules' state and the flags below
  std::condition_variable waiters_;  // play_tone's wait and wait_until_idle
  std::condition_variable clock_wake_;
  Tones tones_;
  std::uint64_t last_release_ = 0;
  std::optional<std::uint64_t> latest_start_;
  ToneWaiter* waiter_ = nullptr;       // the caller's, while play_tone waits through one
  std::optional<QueuedTone> pending_;  // the tone of the caller waiting, foreseen
  ToneChange foreseen_{0, 0};          // where the timeline given to the output last began
  bool reschedule_ = false;            // the clock must work out its next wake again
  // How far the output may have rendered ahead by its next service (none: it does not say).
  std::optional<ToneTime::time_point> rendered_until_;
  bool closed_ = false;
  bool opening_ = false;                                  // the clock thread is opening the output
  std::optional<ToneTime::time_point> opening_deadline_;  // the first tone waits till then
  bool suspended_ = false;  // between suspend() and resume(): play_tone queues nothing
  std::mutex close_mutex_;  // one close() at a time
  std::thread clock_;
};

}  // namespace tweem
