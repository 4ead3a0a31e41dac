// A tone output joined by the terminal bell: over SSH the sound card is the remote
// machine's, and only bytes written to the terminal reach the user, so the bell rings
// with the tones (at most once per 400 ms) while the card plays them too.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>

#include "console/sound/bell_output.h"
#include "console/sound/sound_output.h"

namespace tweem {

/// Plays every change on `output` and on a bell output over `ring_bell`, under the
/// contract of its parts (every call with the generator's output lock held).
class WithBell final : public SoundOutput {
 public:
  WithBell(std::unique_ptr<SoundOutput> output, std::function<void()> ring_bell)
      : output_(std::move(output)), bell_(std::move(ring_bell)) {}

  std::string_view name() const override { return output_->name(); }
  void play(std::span<const ToneChange> changes, std::uint64_t final_until) override {
    output_->play(changes, final_until);
    bell_.play(changes, final_until);
  }
  void foresee(std::span<const ToneChange> timeline, ToneTime::time_point origin) override {
    output_->foresee(timeline, origin);
  }
  void silence(std::uint64_t tick) override {
    output_->silence(tick);
    bell_.silence(tick);
  }
  void after_play() override {
    output_->after_play();
    bell_.after_play();
  }
  std::optional<std::chrono::nanoseconds> service_interval() const override {
    return output_->service_interval();
  }

 private:
  std::unique_ptr<SoundOutput> output_;
  BellOutput bell_;
};

}  // namespace tweem
