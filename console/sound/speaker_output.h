// The PC speaker: the evdev pcspkr device, else KIOCSOUND on the console we run on.
// Switched at tone boundaries by the tone clock's thread.
#pragma once

#include <memory>

#include "console/sound/sound_output.h"

namespace tweem {

/// The speaker, or nothing when neither way to it is open to us.
std::unique_ptr<SoundOutput> open_speaker_output();

/// The frequency to ask of the pcspkr driver so that its own division
/// (1193182 / value) gives `divisor`, as nearly as whole hertz allow.
int pcspkr_value(std::uint16_t divisor);

}  // namespace tweem
