#include "console/tones.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tweem {

// ---- play_tone's argument rules -------------------------------------------------------

DurationPlan plan_duration(float duration) {
  using Action = DurationPlan::Action;
  if (std::signbit(duration)) return {Action::refuse};  // negative zero too
  if (duration == 0.0f) return {Action::stop};
  // nearbyint rounds ties to even in the default rounding mode. NaN fails the test.
  const float whole = std::nearbyint(duration);
  if (!(whole <= 65535.0f)) return {Action::refuse};
  const float product = 22.0f * duration;  // kept in single precision
  const long units = std::lround(std::nearbyint(product));
  if (units == 0) return {Action::nothing};
  return {Action::queue, static_cast<std::uint16_t>(std::min(units, 65535L))};
}

std::uint16_t tone_length(std::uint16_t units) {
  const std::uint32_t length = units + units / 2u;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(length, 65535));
}

std::optional<std::uint16_t> tone_divisor(int frequency) {
  if (frequency == 0) return kRestDivisor;
  if (frequency < 37 || frequency > 32767) return std::nullopt;
  return static_cast<std::uint16_t>(kTimerHz / static_cast<std::uint32_t>(frequency));
}

// ---- the state machine ----------------------------------------------------------------

std::uint64_t Tones::release_tick() const {
  if (!must_wait()) return now_;
  // The step where the sounding tone ends (the next tick when none sounds yet).
  const std::uint64_t end = now_ + (ticks_left_ != 0 ? ticks_left_ : 1u);
  if (waiting_ < 2) return end - 1;  // its last Fast tick
  // Two wait: released in the last Fast tick of the first of them.
  return end + queue_[first_].length - 1;
}

std::uint64_t Tones::idle_tick() const {
  if (!running_) return now_;
  // The sounding tone ends at now + ticks left (the next tick when none sounds yet);
  // each waiting tone then adds its length.
  std::uint64_t tick = now_ + (ticks_left_ != 0 ? ticks_left_ : 1u);
  for (int i = 0; i < waiting_; ++i) tick += queue_[(first_ + i) % kQueueCapacity].length;
  return tick;
}

std::optional<std::uint64_t> Tones::next_change() const {
  if (!running_) return std::nullopt;
  return now_ + (ticks_left_ != 0 ? ticks_left_ : 1u);
}

void Tones::project(std::optional<QueuedTone> next, std::vector<ToneChange>& into) const {
  into.clear();
  into.push_back({now_, divisor_});
  if (!running_ && !next) return;
  // As idle_tick: the sounding tone ends at now + ticks left, or the first starts next tick.
  std::uint64_t tick = now_ + (ticks_left_ != 0 ? ticks_left_ : 1u);
  for (int i = 0; i < waiting_; ++i) {
    const QueuedTone& tone = queue_[(first_ + i) % kQueueCapacity];
    into.push_back({tick, tone.divisor});
    tick += tone.length;
  }
  if (next) {
    into.push_back({tick, next->divisor});
    tick += next->length;
  }
  into.push_back({tick, 0});
}

void Tones::advance_to(std::uint64_t tick) {
  while (now_ < tick) {
    if (!running_) {
      now_ = tick;
    } else if (ticks_left_ >= 2) {
      // Plain countdown ticks: jump to the one that leaves 1, or to the target.
      const std::uint64_t skip = std::min<std::uint64_t>(ticks_left_ - 1u, tick - now_);
      now_ += skip;
      ticks_left_ = static_cast<std::uint16_t>(ticks_left_ - skip);
    } else {
      this->tick();
    }
  }
}

void Tones::tick() {
  ++now_;
  if (ticks_left_ != 0 && --ticks_left_ != 0) return;
  if (waiting_ == 0) {
    clear();
    changes_.push_back({now_, 0});
    return;
  }
  // The next tone begins in the very tick the previous one ends: no gap.
  const QueuedTone next = queue_[first_];
  first_ = (first_ + 1) % kQueueCapacity;
  --waiting_;
  divisor_ = next.divisor;
  ticks_left_ = next.length;
  changes_.push_back({now_, next.divisor});
}

bool Tones::queue(int frequency, std::uint16_t units) {
  const std::uint16_t length = tone_length(units);
  const std::optional<std::uint16_t> divisor = tone_divisor(frequency);
  if (!divisor || waiting_ == kQueueCapacity) return false;
  queue_[(first_ + waiting_) % kQueueCapacity] = {*divisor, length};
  ++waiting_;
  running_ = true;  // the first queued tone begins at the clock's next tick
  return true;
}

void Tones::stop() {
  clear();
  changes_.clear();
}

void Tones::clear() {
  first_ = 0;
  waiting_ = 0;
  ticks_left_ = 0;
  divisor_ = 0;
  running_ = false;
}

void Tones::take_changes(std::vector<ToneChange>& into) {
  into.clear();
  std::swap(into, changes_);
}

}  // namespace tweem
