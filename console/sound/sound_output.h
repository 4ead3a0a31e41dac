// Where the tones sound: the sound card, the PC speaker, the terminal bell, or nowhere.
// An output is driven by the tone clock's thread with the timeline of the tone rules;
// it never decides when a tone starts or ends, only how it is heard.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "console/tones.h"

namespace tweem {

using ToneTime = std::chrono::steady_clock;  // CLOCK_MONOTONIC

/// Contract: every call is made with the generator's output lock held, so calls never
/// overlap; play(), foresee() and after_play() come from the tone clock's thread,
/// silence() also from whichever thread stops the tones.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;

  /// A short fixed name: "alsa", "pcspkr", "console", "bell" or "silent".
  virtual std::string_view name() const = 0;

  /// The timeline is final for every Fast tick before `final_until`; `changes` are the
  /// switches since the last call, in tick order, each before `final_until`. Called on
  /// the clock thread: at (or just after) each change's tick, or, for an output with a
  /// service_interval(), at that interval, since it places changes by their ticks.
  virtual void play(std::span<const ToneChange> changes, std::uint64_t final_until) = 0;

  /// stop_tones: silent from Fast tick `tick` on, the tick in progress, whatever was
  /// queued for later dropped; play() has just been given what sounded up to it. The
  /// timeline carries on from it.
  virtual void silence(std::uint64_t tick) = 0;

  /// Called on the clock thread before each play() of a service: the timeline from
  /// timeline.front().tick on as the rules foresee it now (the tones queued, and the one
  /// a waiting caller will queue), ending off. Fast tick k begins at origin + k x
  /// 2048/1193180 s. An output that renders ahead uses it; it may still change.
  virtual void foresee(std::span<const ToneChange> timeline, ToneTime::time_point origin) {
    static_cast<void>(timeline);
    static_cast<void>(origin);
  }

  /// Called on the clock thread after each play(), with no lock of the generator held:
  /// for work that may block, such as writing the bell to a stalled terminal.
  virtual void after_play() {}

  /// How long the output may go without play() even when nothing changes: a sample
  /// stream must be fed. None when only the changes matter. Asked after every service.
  virtual std::optional<std::chrono::nanoseconds> service_interval() const { return std::nullopt; }

  /// How far on the tone clock the output may have rendered ahead by the end of its next
  /// service; asked after every service. A tone foreseen to start beyond it needs no
  /// service of its own: the next one, due anyway, is told of it in time. None: every
  /// tone foreseen is told at once.
  virtual std::optional<ToneTime::time_point> rendered_until() const { return std::nullopt; }
};

/// Whether a divisor's tone is within hearing (20 kHz and below). Frequency 0 (divisor
/// 18, about 66 kHz) is a rest; outputs that cannot play such a tone keep silent.
constexpr bool is_audible(std::uint16_t divisor) {
  return divisor >= 60;
}

/// Plays nothing; the tone clock paces the caller exactly as with sound.
class SilentOutput final : public SoundOutput {
 public:
  std::string_view name() const override { return "silent"; }
  void play(std::span<const ToneChange>, std::uint64_t) override {}
  void silence(std::uint64_t) override {}
};

/// The ways to open each kind of output, in the order they are tried; each gives
/// nothing when its device is missing or refuses.
struct SoundOpeners {
  std::function<std::unique_ptr<SoundOutput>()> card;     // ALSA "default" PCM
  std::function<std::unique_ptr<SoundOutput>()> speaker;  // evdev pcspkr, else KIOCSOUND
};

/// The openers of the real devices.
SoundOpeners system_sound_openers();

/// Picks the first output that opens: the sound card, else the PC speaker, else the
/// terminal bell when `ring_bell` is set (standard output is the terminal), else
/// silence. Prints nothing.
std::unique_ptr<SoundOutput> pick_sound_output(const SoundOpeners& openers,
                                               std::function<void()> ring_bell);

/// pick_sound_output over the real devices. `ring_bell` is empty when standard output
/// is not the terminal; otherwise it writes BEL to the terminal and is thread-safe. It
/// is called on the tone clock's thread.
std::unique_ptr<SoundOutput> open_sound_output(std::function<void()> ring_bell);

}  // namespace tweem
