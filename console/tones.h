// The tone generator's rules over Fast ticks: the queue, the waiting count, ticks left,
// running, the tick rule and stop_tones. Pure: it knows ticks and nothing of time,
// threads or sound devices. The real-time layer (tone_generator) maps tick k to a moment and
// feeds the timeline this yields (at tick k the output sounds divisor d, or is off) to a
// sound output.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tweem {

/// Input clock of the PC timer: a tone of divisor d sounds at kTimerHz / d Hz.
inline constexpr std::uint32_t kTimerHz = 1'193'180;
/// Timer cycles per Fast tick (1/32 of a Tick, about 1.716 ms).
inline constexpr std::uint32_t kFastTickCycles = 2048;
/// Divisor of frequency 0: above hearing, so a rest.
inline constexpr std::uint16_t kRestDivisor = kTimerHz / 65535;

/// What play_tone must do, decided from the duration alone before any wait.
struct DurationPlan {
  enum class Action {
    refuse,   // "Illegal function call", before any wait
    stop,     // duration 0: stop_tones, the frequency is not examined
    nothing,  // rounds to no length: no wait, no queue, the frequency is not examined
    queue,    // wait, then queue a tone of `units` 22nds of a Tick
  };
  Action action;
  std::uint16_t units = 0;  // n: the duration in 1/22 Tick, capped at 65535
};

/// What play_tone does with a duration before any wait: a negative one (negative zero
/// too) or one of 65535.5 Ticks or more is refused, zero stops the tones, and the rest is
/// taken to 22nds of a Tick (n), in single precision with ties to even; n of 0 does
/// nothing.
DurationPlan plan_duration(float duration);

/// Length in Fast ticks of a tone of n 22nds of a Tick: n + n/2, capped at 65535.
/// One duration unit therefore sounds for 33 Fast ticks.
std::uint16_t tone_length(std::uint16_t units);

/// The pitch divisor of a frequency in Hz, or nothing when it is refused
/// (1 to 36, negative, or beyond signed 16 bits). Frequency 0 is a rest.
std::optional<std::uint16_t> tone_divisor(int frequency);

/// A switch of the output: from Fast tick `tick` on it sounds kTimerHz / divisor Hz, or
/// is off when divisor is 0. Every tone's start is a change, even at the same divisor.
struct ToneChange {
  std::uint64_t tick;
  std::uint16_t divisor;
  friend bool operator==(const ToneChange&, const ToneChange&) = default;
};

struct QueuedTone {
  std::uint16_t divisor;
  std::uint16_t length;  // Fast ticks, 1 to 65535
};

/// The tone generator's state at Fast tick now(). Fast ticks are numbered on one grid
/// that runs whether or not the clock is on; the clock's first tick after a start is
/// the next tick of the grid.
class Tones {
 public:
  /// Under the waiting rule at most two tones ever wait.
  static constexpr int kQueueCapacity = 2;

  std::uint64_t now() const { return now_; }
  bool running() const { return running_; }
  int waiting() const { return waiting_; }
  std::uint16_t ticks_left() const { return ticks_left_; }
  /// What the output sounds in the current tick; 0 when off.
  std::uint16_t divisor() const { return divisor_; }

  /// The waiting rule: a caller must wait while two tones wait or the sounding one has
  /// two or more Fast ticks left.
  bool must_wait() const { return waiting_ >= 2 || ticks_left_ >= 2; }
  /// The first tick from now() on at which must_wait() is false, if nothing is queued
  /// or stopped meanwhile.
  std::uint64_t release_tick() const;
  /// The first tick from now() on at which the generator is idle, likewise.
  std::uint64_t idle_tick() const;
  /// The tick at which a tone queued now would begin: the end of everything queued, or
  /// the clock's next tick when idle.
  std::uint64_t next_start_tick() const { return running_ ? idle_tick() : now_ + 1; }
  /// The next tick at which the output changes or the clock stops; none when idle.
  std::optional<std::uint64_t> next_change() const;

  /// The timeline from now() on as the queue stands, with `next` (the tone a waiting
  /// caller will queue when released) after it: what sounds in the current tick, then
  /// each tone's start, then off where the last one ends. What advance_to would yield if
  /// nothing else were queued or stopped. Replaces the content of `into`.
  void project(std::optional<QueuedTone> next, std::vector<ToneChange>& into) const;

  /// Runs the tick rule for every Fast tick after now() up to `tick`; earlier ticks are
  /// ignored. Costs one step per change, not per tick.
  void advance_to(std::uint64_t tick);

  /// Once the wait is over: the length, the divisor (refusing a bad
  /// frequency: returns false and queues nothing), then the tone is appended and the
  /// clock started if it was not running. A full queue is refused the same way; the
  /// waiting rule never lets that happen.
  bool queue(int frequency, std::uint16_t units);

  /// stop_tones: queue emptied, counts 0, output off, clock stopped. Pending changes
  /// are dropped: the output is silenced directly.
  void stop();

  /// Moves the output changes since the last call into `into` (replacing its content),
  /// in tick order. Swaps buffers, so steady use allocates nothing.
  void take_changes(std::vector<ToneChange>& into);

 private:
  void tick();   // one Fast tick of the tick rule
  void clear();  // the state of stop_tones, keeping the change journal

  std::uint64_t now_ = 0;
  QueuedTone queue_[kQueueCapacity] = {};
  int first_ = 0;  // ring index of the oldest waiting tone
  int waiting_ = 0;
  std::uint16_t ticks_left_ = 0;
  std::uint16_t divisor_ = 0;
  bool running_ = false;
  std::vector<ToneChange> changes_;
};

}  // namespace tweem
