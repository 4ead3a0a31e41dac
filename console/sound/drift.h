// Keeping a sound card in step with the tone clock: from what the card says of the frame
// it plays now, where the tick grid must lie in the stream so that each frame is heard
// at its tick's moment. Pure: it sees only the measures it is given.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tweem {

/// Each service measures the card's offset: the stream frame it plays now (written less
/// its delay) minus the grid frame of now on the tone clock. A card tells its position a
/// period at a time and the moment is taken a little after it, so a measure falls short
/// of the truth by up to a period, never beyond it: the truth is the highest of the
/// recent measures. Against it the stream's offset is corrected:
/// - by a frame or two per service when it strays beyond the tolerance (the card's clock
///   runs some parts per million off the monotonic one: left alone, a slow card piles up
///   delay and a fast one runs dry). A boundary moves; the wave never jumps.
/// - at once, when far off: a card first heard long after it started (a sound server), or
///   one that stalled. The stream then skips what is already past, or goes back.
/// Services at a steady multiple of a card's period would read its coarse position always
/// at the same point of a period, and learn nothing finer: the n-th service comes this
/// fraction of half a period later (spread evenly over [0, 1), never repeating).
inline double service_spread(unsigned n) {
  return std::fmod(n * 0.6180339887498949, 1.0);
}

class DriftFollower {
 public:
  /// `period`: how coarsely the card tells its position; `tolerance`: how far the stream
  /// may stray before a boundary moves; both in frames.
  DriftFollower(double period, double tolerance) : period_(period), tolerance_(tolerance) {}

  /// Forgets what was measured: the stream starts again.
  void restart() { count_ = 0; }

  /// The card was seen to tell a position between its period boundaries.
  void told_finely() { finely_ = true; }

  struct Correction {
    std::int64_t shift = 0;  // frames to move the stream's later boundaries by
    bool jump = false;       // far off: what is written ahead is wrong, take it back
  };

  /// `measured`: the card's offset now; `offset`: the stream's.
  Correction observe(double measured, std::int64_t offset) {
    if (count_ == 0 || measured < estimate_ - (period_ + tolerance_)) {
      // Lower than any late position tells: the card is really heard later now.
      count_ = 0;
      next_ = 0;
    }
    window_[next_] = measured;
    next_ = (next_ + 1) % kWindow;
    count_ = std::min(count_ + 1, kWindow);
    // Of a position told finely (a sound server's), the latest measures that agree are the
    // truth now, even where an earlier one was higher (a server learns its own latency
    // once its stream runs). Of a coarse one they may agree by chance, a period short.
    const bool steady = finely_ && count_ >= kSteadyAfter && latest_spread() <= tolerance_;
    if (steady && count_ > kSteadyAfter) {
      std::array<double, kSteadyAfter> latest;
      for (int i = 0; i < kSteadyAfter; ++i)
        latest[i] = window_[(next_ + kWindow - 1 - i) % kWindow];
      std::copy(latest.begin(), latest.end(), window_.begin());
      count_ = kSteadyAfter;
      next_ = kSteadyAfter;
    }
    estimate_ = *std::max_element(window_.begin(), window_.begin() + count_);

    const double error = static_cast<double>(offset) - estimate_;
    // Until the window is full, the estimate may still be short by a period; then by a
    // fraction of one, which frames moved one by one will mend; so are measures that agree.
    const double far = count_ < kWindow && !steady
                           ? period_ + kJumpBeyond * tolerance_
                           : std::max(kJumpBeyond * tolerance_, period_ / 4);
    if (std::abs(error) > far) return {static_cast<std::int64_t>(std::llround(-error)), true};
    if (std::abs(error) <= tolerance_) return {};
    const auto frames = static_cast<std::int64_t>(
        std::clamp(std::ceil(std::abs(error) - tolerance_), 1.0, double{kMostPerService}));
    return {error > 0 ? -frames : frames, false};
  }

  /// The card's offset as measured: the highest recent measure.
  double estimate() const { return estimate_; }

 private:
  // How far apart the latest kSteadyAfter measures lie.
  double latest_spread() const {
    double least = window_[(next_ + kWindow - 1) % kWindow], most = least;
    for (int i = 1; i < kSteadyAfter; ++i) {
      const double m = window_[(next_ + kWindow - 1 - i) % kWindow];
      least = std::min(least, m);
      most = std::max(most, m);
    }
    return most - least;
  }

  static constexpr int kWindow = 32;         // about a second of services
  static constexpr int kSteadyAfter = 4;     // measures that agree before they are trusted
  static constexpr int kMostPerService = 2;  // a card 200 ppm off drifts 10 frames a second
  static constexpr double kJumpBeyond = 3;   // tolerances
  double period_, tolerance_;
  std::array<double, kWindow> window_{};
  int next_ = 0, count_ = 0;
  double estimate_ = 0;
  bool finely_ = false;
};

}  // namespace tweem
