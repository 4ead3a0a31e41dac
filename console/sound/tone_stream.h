// The tone timeline as one continuous stream of samples: a band-limited square wave at
// exactly kTimerHz / divisor Hz whose phase runs on across tones, switched at the frame
// where each change's Fast tick begins. Rendered ahead from what the rules foresee, and
// taken back (rewound) when they come to say otherwise. Pure: no device, no clock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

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
  std::uint16_t divisor() const { return divisor_; }
  /// Cycles, in [0, 1).
  double phase() const { return phase_; }
  /// The phase `frames` samples after one at `phase`, at the current divisor.
  double phase_after(double phase, std::uint64_t frames) const;
  void set_phase(double phase) { phase_ = phase; }
  /// The next out.size() samples, the wave (within about [-1.3, 1.3]) times `scale`.
  void render(std::span<std::int16_t> out, float scale);

 private:
  enum class Shape { off, sine, square };
  unsigned rate_;
  std::uint16_t divisor_ = 0;
  Shape shape_ = Shape::off;
  double phase_ = 0.25;  // a first tone starts on its crest, not an edge
  double step_ = 0;      // cycles per sample
};

/// The first Fast tick from `from` on at which two timelines sound differently; none when
/// they agree from there on. A timeline is changes in tick order; before its first, off.
std::optional<std::uint64_t> first_difference(std::span<const ToneChange> a,
                                              std::span<const ToneChange> b, std::uint64_t from);

class ToneStream {
 public:
  /// `level` scales the wave: 1 is full scale.
  ToneStream(unsigned rate, float level) : rate_(rate), level_(level), wave_(rate) {}

  unsigned rate() const { return rate_; }
  /// Frames rendered since the stream began, less those taken back.
  std::uint64_t rendered() const { return rendered_; }

  /// Where Fast tick `tick` begins, in frames of the tick grid: tick x 2048 x rate /
  /// 1193180, rounded to the nearest. Every boundary comes from this running count, so
  /// rounding never adds up from tone to tone.
  std::uint64_t tick_frame(std::uint64_t tick) const;
  /// Frame of the stream at which Fast tick `tick` begins.
  std::int64_t frame_of(std::uint64_t tick) const {
    return static_cast<std::int64_t>(tick_frame(tick)) + offset_;
  }
  /// Stream frame minus grid frame: where the tick grid lies in the stream.
  std::int64_t offset() const { return offset_; }

  /// Ties the grid to the stream: Fast tick `tick` begins `lead` frames after what is
  /// rendered so far.
  void anchor(std::uint64_t tick, std::uint64_t lead);
  /// Moves every later boundary by `frames`: the sound stretches or shrinks by that
  /// much (drift between the device and the tone clock), with no jump in the wave; or,
  /// moved far, skips ahead (a device heard later than thought) or goes back.
  void shift(std::int64_t frames) { offset_ += frames; }

  /// The timeline from ahead.front().tick on is `ahead`, as the rules now foresee it.
  /// Returns the first rendered frame this makes wrong, if any: from there the stream
  /// should be taken back and rendered again.
  std::optional<std::uint64_t> plan(std::span<const ToneChange> ahead);
  /// Appends changes of the timeline; a change whose frame is already rendered takes
  /// effect at the next frame.
  void add(std::span<const ToneChange> changes);
  /// Off from the next frame on, everything foreseen dropped.
  void silence();

  /// Takes back the last `frames` rendered (at most what is kept: about the last two
  /// seconds); rendering goes on from there with the wave as it stood. Returns how many.
  std::uint64_t rewind(std::uint64_t frames);

  /// Frames still to render before Fast tick `tick` begins.
  std::uint64_t frames_before(std::uint64_t tick) const;
  /// Renders the next out.size() frames.
  void render(std::span<std::int16_t> out);

 private:
  // The wave's state where a stretch of one divisor began: enough to resume it anywhere.
  struct Run {
    std::uint64_t frame;
    std::uint16_t divisor;
    double phase;
  };
  std::uint16_t divisor_at(std::uint64_t frame) const;
  std::optional<std::uint64_t> next_change_frame(std::uint64_t frame) const;
  void forget_old();

  unsigned rate_;
  float level_;
  SquareWave wave_;
  std::int64_t offset_ = 0;
  std::uint64_t rendered_ = 0;
  // In tick order; the past kept while it can be rewound. A vector: compared whole with
  // each service's news, in place.
  std::vector<ToneChange> timeline_;
  std::deque<Run> runs_;
};

}  // namespace tweem
