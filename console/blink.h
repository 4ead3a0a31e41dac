// When a blinking glyph shows, for terminals that do not blink it themselves: like a
// text-mode screen, shown for the first 0.45 s of every 0.9 s and hidden for the rest,
// counted from the moment the blinking started. Pure: the caller gives the moment.
#pragma once

#include <chrono>
#include <cstdint>

#include "console/tones.h"

namespace tweem {

/// How long a blinking glyph shows, and then how long it is hidden.
inline constexpr std::chrono::milliseconds kBlinkHalfPeriod{450};

/// Whether blinking glyphs show `elapsed` after the start; shown before it.
constexpr bool blink_shown(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return true;
  return elapsed / kBlinkHalfPeriod % 2 == 0;
}

/// The same at the start of Fast tick `tick` counted from the start. A half period is
/// exactly 9/20 of the timer's 1193180 cycles a second, so the count is exact.
constexpr bool blink_shown_at_tick(std::uint64_t tick) {
  constexpr std::uint64_t kCyclesPerHalfPeriod = std::uint64_t{kTimerHz} * 9 / 20;
  static_assert(kCyclesPerHalfPeriod * 20 == std::uint64_t{kTimerHz} * 9);
  return tick * kFastTickCycles / kCyclesPerHalfPeriod % 2 == 0;
}

}  // namespace tweem
