/*
 * Tones only mark a ring as due in play(); after_play() then rings once, however many came.
 */
#include "console/sound/bell_output.h"

namespace tweem {

void BellOutput::play(std::span<const ToneChange> changes, std::uint64_t) {
  for (const ToneChange& change : changes) {
    if (!is_audible(change.divisor)) continue;
    // Skipped tones do not extend the gap: after a ring at tick 0, 200 is skipped, 234 passes.
    if (last_ring_ && change.tick - *last_ring_ < kMinGapTicks) continue;
    last_ring_ = change.tick;
    due_ = true;
  }
}

void BellOutput::after_play() {
  if (!due_) return;
  due_ = false;
  ring_bell_();
}

}  // namespace tweem
