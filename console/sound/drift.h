// Keeping a sound card's buffered sound steady when its clock and the tone clock
// disagree. Pure: it sees only the fills it is given.
#pragma once

#include <algorithm>
#include <cmath>

namespace tweem {

/// Cards run some tens of parts per million off the monotonic clock: left alone, a slow
/// card piles sound up (a delay growing over hours) and a fast one runs dry (gaps). This
/// learns the usual fill right after a write, then asks for the stream's later
/// boundaries to move by a frame or a few whenever the smoothed fill strays beyond a
/// tolerance. Moving boundaries stretches or shrinks the sound; the wave never jumps.
class DriftFollower {
 public:
  explicit DriftFollower(double tolerance_frames) : tolerance_(tolerance_frames) {}

  /// Forgets what was learnt: the stream starts again.
  void restart() { samples_ = 0; }

  /// `fill`: frames in the device right after a write. Returns the frames to move the
  /// later boundaries by: negative when the card is behind, positive when ahead.
  int observe(double fill) {
    if (samples_ < kWarmUp) {
      average_ = (average_ * samples_ + fill) / (samples_ + 1);
      if (++samples_ == kWarmUp) reference_ = average_;
      return 0;
    }
    average_ += (fill - average_) * kSmoothing;
    // Beyond the tolerance, move by the excess, a few frames at most per write (a card
    // a thousand parts per million off drifts a frame or so per write). A move changes
    // the fill from now on: it is counted in at once, so no stray is answered twice.
    const double excess = average_ - reference_;
    if (std::abs(excess) <= tolerance_) return 0;
    const int frames = static_cast<int>(
        std::clamp(std::ceil(std::abs(excess) - tolerance_), 1.0, double{kMostPerWrite}));
    const int move = excess > 0 ? -frames : frames;
    average_ += move;
    return move;
  }

 private:
  static constexpr int kWarmUp = 40;  // about a second of services
  static constexpr int kMostPerWrite = 4;
  static constexpr double kSmoothing = 1.0 / 32;  // fills jitter by a period or so
  double tolerance_;
  double average_ = 0;
  double reference_ = 0;
  int samples_ = 0;
};

}  // namespace tweem
