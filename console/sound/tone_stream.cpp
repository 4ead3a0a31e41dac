#include "console/sound/tone_stream.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tweem {

// ---- the wave ------------------------------------------------------------------------

namespace {

// The band-limited step's correction around an edge at phase 0, `step` wide each side.
double poly_blep(double phase, double step) {
  if (phase < step) {
    const double t = phase / step;
    return t + t - t * t - 1.0;
  }
  if (phase > 1.0 - step) {
    const double t = (phase - 1.0) / step;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

}  // namespace

void SquareWave::set_divisor(std::uint16_t divisor) {
  if (divisor == 0) {
    shape_ = Shape::off;
    return;
  }
  step_ = static_cast<double>(kTimerHz) / divisor / rate_;
  // The partials of a square wave are its odd harmonics.
  shape_ = step_ * 3 < 0.5 ? Shape::square : step_ < 0.5 ? Shape::sine : Shape::off;
}

void SquareWave::render(std::span<std::int16_t> out, float scale) {
  if (shape_ == Shape::off) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    return;
  }
  const double gain = scale;
  for (std::int16_t& sample : out) {
    double value;
    if (shape_ == Shape::square) {
      value = phase_ < 0.5 ? 1.0 : -1.0;
      value += poly_blep(phase_, step_);
      const double falling = phase_ < 0.5 ? phase_ + 0.5 : phase_ - 0.5;
      value -= poly_blep(falling, step_);
    } else {
      value = 4.0 / std::numbers::pi * std::sin(2.0 * std::numbers::pi * phase_);
    }
    phase_ += step_;
    if (phase_ >= 1.0) phase_ -= 1.0;
    // Round half away from zero; the level keeps it well inside 16 bits.
    const double scaled = std::clamp(value * gain, -32767.0, 32767.0);
    sample = static_cast<std::int16_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
  }
}

// ---- the stream ----------------------------------------------------------------------

std::uint64_t ToneStream::tick_frame(std::uint64_t tick) const {
  // Exact in 64 bits for years of ticks at any common rate.
  constexpr std::uint64_t kDenominator = 2ull * kTimerHz;
  return (tick * kFastTickCycles * rate_ * 2ull + kTimerHz) / kDenominator;
}

void ToneStream::anchor(std::uint64_t tick, std::uint64_t lead) {
  offset_ =
      static_cast<std::int64_t>(rendered_ + lead) - static_cast<std::int64_t>(tick_frame(tick));
}

void ToneStream::add(std::span<const ToneChange> changes) {
  pending_.insert(pending_.end(), changes.begin(), changes.end());
}

void ToneStream::silence() {
  pending_.clear();
  wave_.set_divisor(0);
}

std::uint64_t ToneStream::frames_before(std::uint64_t tick) const {
  const std::int64_t frame = frame_of(tick);
  const auto rendered = static_cast<std::int64_t>(rendered_);
  return frame > rendered ? static_cast<std::uint64_t>(frame - rendered) : 0;
}

void ToneStream::render(std::span<std::int16_t> out) {
  const float scale = level_ * 32767.0f;
  std::size_t done = 0;
  while (done < out.size()) {
    // Changes due by now take effect; then run to the next one.
    while (!pending_.empty() &&
           frame_of(pending_.front().tick) <= static_cast<std::int64_t>(rendered_)) {
      wave_.set_divisor(pending_.front().divisor);
      pending_.pop_front();
    }
    std::size_t run = out.size() - done;
    if (!pending_.empty()) run = std::min<std::size_t>(run, frames_before(pending_.front().tick));
    wave_.render(out.subspan(done, run), scale);
    done += run;
    rendered_ += run;
  }
}

}  // namespace tweem
