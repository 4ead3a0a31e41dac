// The terminal bell as a tone output, for when no tone device exists.
#pragma once

#include <functional>

#include "console/sound/sound_output.h"

namespace tweem {

/// Rings the bell at a tone's start, at most once per 400 ms (234 Fast ticks): a visual
/// bell must not flash faster than about twice a second. Rests do not ring.
class BellOutput final : public SoundOutput {
 public:
  static constexpr std::uint64_t kMinGapTicks = 234;  // 401.6 ms; 233 would be 399.9 ms

  explicit BellOutput(std::function<void()> ring_bell) : ring_bell_(std::move(ring_bell)) {}

  std::string_view name() const override { return "bell"; }
  void play(std::span<const ToneChange> changes, std::uint64_t final_until) override;
  void silence(std::uint64_t) override {}  // a bell is over as soon as it rings
  void after_play() override;              // rings: a terminal write may block

 private:
  std::function<void()> ring_bell_;
  std::optional<std::uint64_t> last_ring_;  // tick of the last ring
  bool due_ = false;  // a ring decided by play(); touched on the clock thread only
};

}  // namespace tweem
