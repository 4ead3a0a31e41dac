// Picking the output once at start.
#include "console/sound/alsa_output.h"
#include "console/sound/bell_output.h"
#include "console/sound/sound_output.h"
#include "console/sound/speaker_output.h"

namespace tweem {

// Hands the device openers to the picking loop as plain functions, so no device is touched until
// the loop calls one, and a later one is not tried once an earlier succeeds.
SoundOpeners system_sound_openers() {
  return {
      [] { return std::unique_ptr<SoundOutput>(AlsaOutput::open("default")); },
      [] { return open_speaker_output(); },
  };
}

std::unique_ptr<SoundOutput> pick_sound_output(const SoundOpeners& openers,
                                               std::function<void()> ring_bell) {
  for (const auto& open : {openers.card, openers.speaker}) {
    // Calling an empty std::function throws std::bad_function_call, so an unset opener is passed
    // over like a missing device.
    if (!open) continue;
    if (std::unique_ptr<SoundOutput> output = open()) return output;
  }
  if (ring_bell) return std::make_unique<BellOutput>(std::move(ring_bell));
  // Ends the chain without a null result, so callers need no check.
  return std::make_unique<SilentOutput>();
}

std::unique_ptr<SoundOutput> open_sound_output(std::function<void()> ring_bell) {
  return pick_sound_output(system_sound_openers(), std::move(ring_bell));
}

}  // namespace tweem
