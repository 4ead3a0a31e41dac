#include "console/sound/tone_stream.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tweem {

// ---- the wave ------------------------------------------------------------------------

namespace {

// Whether `phase` is within `step` of an edge at phase 0, where poly_blep corrects.
bool near_edge(double phase, double step) {
  return phase < step || phase > 1.0 - step;
}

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
  divisor_ = divisor;
  if (divisor == 0) {
    shape_ = Shape::off;
    return;
  }
  step_ = static_cast<double>(kTimerHz) / divisor / rate_;
  // The partials of a square wave are its odd harmonics.
  shape_ = step_ * 3 < 0.5 ? Shape::square : step_ < 0.5 ? Shape::sine : Shape::off;
}

double SquareWave::phase_after(double phase, std::uint64_t frames) const {
  if (shape_ == Shape::off) return phase;  // an off wave holds its phase
  return std::fmod(phase + static_cast<double>(frames) * step_, 1.0);
}

void SquareWave::render(std::span<std::int16_t> out, float scale) {
  if (shape_ == Shape::off) {
    std::fill(out.begin(), out.end(), std::int16_t{0});
    return;
  }
  const double gain = scale;
  // Round half away from zero; the level keeps it well inside 16 bits.
  const auto sample_of = [gain](double value) {
    const double scaled = std::clamp(value * gain, -32767.0, 32767.0);
    return static_cast<std::int16_t>(scaled + (scaled < 0 ? -0.5 : 0.5));
  };
  // Away from its edges the square is flat, the same sample over and over: most of the
  // samples of a tone, so worked out once.
  const std::int16_t high = sample_of(1.0), low = sample_of(-1.0);
  // The phase in a local: the stores of samples never make it be read again.
  double phase = phase_;
  const double step = step_;
  for (std::int16_t& sample : out) {
    if (shape_ == Shape::square) {
      const double falling = phase < 0.5 ? phase + 0.5 : phase - 0.5;
      if (!near_edge(phase, step) && !near_edge(falling, step)) {
        sample = phase < 0.5 ? high : low;
      } else {
        double value = phase < 0.5 ? 1.0 : -1.0;
        value += poly_blep(phase, step);
        value -= poly_blep(falling, step);
        sample = sample_of(value);
      }
    } else {
      sample = sample_of(4.0 / std::numbers::pi * std::sin(2.0 * std::numbers::pi * phase));
    }
    phase += step;
    if (phase >= 1.0) phase -= 1.0;
  }
  phase_ = phase;
}

// ---- timelines -----------------------------------------------------------------------

namespace {

std::uint16_t sounding(std::span<const ToneChange> timeline, std::uint64_t tick) {
  std::uint16_t divisor = 0;
  for (const ToneChange& change : timeline) {
    if (change.tick > tick) break;
    divisor = change.divisor;
  }
  return divisor;
}

}  // namespace

std::optional<std::uint64_t> first_difference(std::span<const ToneChange> a,
                                              std::span<const ToneChange> b, std::uint64_t from) {
  // The timelines can differ only from `from` or from a change of either.
  std::optional<std::uint64_t> first;
  auto check = [&](std::uint64_t tick) {
    if (tick < from || (first && tick >= *first)) return;
    if (sounding(a, tick) != sounding(b, tick)) first = tick;
  };
  check(from);
  for (const ToneChange& change : a) check(change.tick);
  for (const ToneChange& change : b) check(change.tick);
  return first;
}

// ---- the stream ----------------------------------------------------------------------

namespace {

// Rendered frames kept for a rewind: more than any device buffer this is used with.
constexpr unsigned kKeptSeconds = 2;

}  // namespace

std::uint64_t ToneStream::tick_frame(std::uint64_t tick) const {
  // Exact in 64 bits for years of ticks at any common rate.
  constexpr std::uint64_t kDenominator = 2ull * kTimerHz;
  return (tick * kFastTickCycles * rate_ * 2ull + kTimerHz) / kDenominator;
}

void ToneStream::anchor(std::uint64_t tick, std::uint64_t lead) {
  offset_ =
      static_cast<std::int64_t>(rendered_ + lead) - static_cast<std::int64_t>(tick_frame(tick));
}

std::optional<std::uint64_t> ToneStream::plan(std::span<const ToneChange> ahead) {
  if (ahead.empty()) return std::nullopt;
  const std::uint64_t from = ahead.front().tick;
  const std::optional<std::uint64_t> differs = first_difference(timeline_, ahead, from);
  while (!timeline_.empty() && timeline_.back().tick >= from) timeline_.pop_back();
  // The first entry states what sounds at `from`: kept only when that is news.
  const std::uint16_t before = timeline_.empty() ? 0 : timeline_.back().divisor;
  const bool restated = before == ahead.front().divisor;
  timeline_.insert(timeline_.end(), ahead.begin() + (restated ? 1 : 0), ahead.end());
  if (!differs) return std::nullopt;
  const std::int64_t frame = std::max<std::int64_t>(frame_of(*differs), 0);
  if (static_cast<std::uint64_t>(frame) >= rendered_) return std::nullopt;
  return static_cast<std::uint64_t>(frame);
}

void ToneStream::add(std::span<const ToneChange> changes) {
  timeline_.insert(timeline_.end(), changes.begin(), changes.end());
}

void ToneStream::silence() {
  const auto rendered = static_cast<std::int64_t>(rendered_);
  while (!timeline_.empty() && frame_of(timeline_.back().tick) > rendered) timeline_.pop_back();
  // Off in the tick whose frames are being rendered: it is the latest change, so it
  // rules from the next frame on.
  std::uint64_t tick = 0;
  if (rendered > offset_) {
    tick = static_cast<std::uint64_t>(rendered - offset_) * kTimerHz /
           (static_cast<std::uint64_t>(kFastTickCycles) * rate_);
    while (tick > 0 && frame_of(tick) > rendered) --tick;
    while (frame_of(tick + 1) <= rendered) ++tick;
  }
  if (!timeline_.empty()) tick = std::max(tick, timeline_.back().tick);
  timeline_.push_back({tick, 0});
}

std::uint64_t ToneStream::rewind(std::uint64_t frames) {
  if (runs_.empty()) return 0;
  frames = std::min(frames, rendered_ - runs_.front().frame);
  const std::uint64_t to = rendered_ - frames;
  while (runs_.size() > 1 && runs_.back().frame > to) runs_.pop_back();
  const Run& run = runs_.back();
  wave_.set_divisor(run.divisor);
  wave_.set_phase(wave_.phase_after(run.phase, to - run.frame));
  rendered_ = to;
  return frames;
}

std::uint64_t ToneStream::frames_before(std::uint64_t tick) const {
  const std::int64_t frame = frame_of(tick);
  const auto rendered = static_cast<std::int64_t>(rendered_);
  return frame > rendered ? static_cast<std::uint64_t>(frame - rendered) : 0;
}

std::uint16_t ToneStream::divisor_at(std::uint64_t frame) const {
  // The latest change whose frame has come; a late one takes effect at once.
  for (auto change = timeline_.rbegin(); change != timeline_.rend(); ++change) {
    if (frame_of(change->tick) <= static_cast<std::int64_t>(frame)) return change->divisor;
  }
  return 0;
}

std::optional<std::uint64_t> ToneStream::next_change_frame(std::uint64_t frame) const {
  for (const ToneChange& change : timeline_) {
    const std::int64_t at = frame_of(change.tick);
    if (at > static_cast<std::int64_t>(frame)) return static_cast<std::uint64_t>(at);
  }
  return std::nullopt;
}

void ToneStream::render(std::span<std::int16_t> out) {
  const float scale = level_ * 32767.0f;
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint16_t divisor = divisor_at(rendered_);
    if (runs_.empty() || divisor != wave_.divisor()) {
      wave_.set_divisor(divisor);
      runs_.push_back({rendered_, divisor, wave_.phase()});
    }
    std::size_t run = out.size() - done;
    if (const std::optional<std::uint64_t> next = next_change_frame(rendered_)) {
      run = std::min<std::size_t>(run, *next - rendered_);
    }
    wave_.render(out.subspan(done, run), scale);
    done += run;
    rendered_ += run;
  }
  forget_old();
}

void ToneStream::forget_old() {
  const std::uint64_t keep = std::uint64_t{kKeptSeconds} * rate_;
  if (rendered_ <= keep) return;
  const std::uint64_t oldest = rendered_ - keep;
  while (runs_.size() > 1 && runs_[1].frame <= oldest) runs_.pop_front();
  // The change in effect where the oldest run begins stays.
  const auto from = static_cast<std::int64_t>(runs_.front().frame);
  std::size_t past = 0;
  while (past + 1 < timeline_.size() && frame_of(timeline_[past + 1].tick) <= from) ++past;
  timeline_.erase(timeline_.begin(), timeline_.begin() + static_cast<std::ptrdiff_t>(past));
}

}  // namespace tweem
