// The tone timeline as one continuous stream of samples: a band-limited square wave at
// exactly kTimerHz / divisor Hz whose phase runs on across tones, switched at the frame
// where each change's Fast tick begins. Pure: no device, no clock.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "console/tones.h"

namespace tweem {

/// A square wave with no partials above half the sample rate: PolyBLEP edges while the
/// third harmonic fits below it, the fundamental alone (a sine) while only that fits,
/// silence beyond.
class SquareWave {
 public:
  explicit SquareWave(unsigned rate) : rate_(rate) {}
  /// 0 switches off. The phase carries on from where it stands.
  void set_divisor(std::uint16_t divisor);
  /// The next out.size() samples, the wave (within about [-1.3, 1.3]) times `scale`.
  void render(std::span<std::int16_t> out, float scale);

 private:
  enum class Shape { off, sine, square };
  unsigned rate_;
  Shape shape_ = Shape::off;
  double phase_ = 0.25;  // cycles, in [0, 1); a first tone starts on its crest, not an edge
  double step_ = 0;      // cycles per sample
};

class ToneStream {
 public:
  /// `level` scales the wave: 1 is full scale.
  ToneStream(unsigned rate, float level) : rate_(rate), level_(level), wave_(rate) {}

  unsigned rate() const { return rate_; }
  /// Frames rendered since the stream began.
  std::uint64_t rendered() const { return rendered_; }

  /// Where Fast tick `tick` begins, in frames of the tick grid: tick x 2048 x rate /
  /// 1193180, rounded to the nearest. Every boundary comes from this running count, so
  /// rounding never adds up from tone to tone.
  std::uint64_t tick_frame(std::uint64_t tick) const;
  /// Frame of the stream at which Fast tick `tick` begins.
  std::int64_t frame_of(std::uint64_t tick) const {
    return static_cast<std::int64_t>(tick_frame(tick)) + offset_;
  }

  /// Ties the grid to the stream: Fast tick `tick` begins `lead` frames after what is
  /// rendered so far.
  void anchor(std::uint64_t tick, std::uint64_t lead);
  /// Moves every later boundary by `frames` (drift between the device and the tone
  /// clock): the sound stretches or shrinks by that much, with no jump in the wave.
  void shift(int frames) { offset_ += frames; }

  /// Queues changes of the timeline; a change whose frame is already rendered takes
  /// effect at the next frame.
  void add(std::span<const ToneChange> changes);
  /// Off at once, queued changes dropped.
  void silence();

  /// Frames still to render before Fast tick `tick` begins.
  std::uint64_t frames_before(std::uint64_t tick) const;
  /// Renders the next out.size() frames.
  void render(std::span<std::int16_t> out);

 private:
  unsigned rate_;
  float level_;
  SquareWave wave_;
  std::int64_t offset_ = 0;
  std::uint64_t rendered_ = 0;
  std::deque<ToneChange> pending_;
};

}  // namespace tweem
