// The sound card through an ALSA PCM ("default", so PipeWire and PulseAudio serve it
// through their ALSA plugins): one continuous stream, fed by the tone clock's thread.
#pragma once

#include <memory>
#include <vector>

#include "console/sound/drift.h"
#include "console/sound/sound_output.h"
#include "console/sound/tone_stream.h"

struct _snd_pcm;

namespace tweem {

class AlsaOutput final : public SoundOutput {
 public:
  /// Opens and sets up the PCM, or gives nothing. ALSA's own messages are silenced for
  /// the rest of the process.
  static std::unique_ptr<AlsaOutput> open(const char* device);
  ~AlsaOutput() override;  // lets the buffered sound be heard (briefly), closes the PCM

  std::string_view name() const override { return "alsa"; }
  void play(std::span<const ToneChange> changes, std::uint64_t final_until) override;
  void silence(std::uint64_t tick) override;
  std::optional<std::chrono::nanoseconds> service_interval() const override;

  unsigned rate() const { return stream_.rate(); }

 private:
  struct Pcm {
    void operator()(_snd_pcm* pcm) const;
  };
  AlsaOutput(std::unique_ptr<_snd_pcm, Pcm> pcm, unsigned rate, unsigned channels,
             unsigned long buffer_size);

  void start(std::uint64_t tick);    // (re)starts the stream, `lead_` frames of sound ahead
  void write(std::uint64_t frames);  // renders and writes; an underrun unsets started_
  void follow_device();              // absorbs drift between the card and the tone clock

  std::unique_ptr<_snd_pcm, Pcm> pcm_;
  ToneStream stream_;
  unsigned channels_;                 // mono where the device takes it
  std::vector<std::int16_t> mono_;    // one write's frames of the wave
  std::vector<std::int16_t> frames_;  // the same, interleaved, when not mono
  std::uint64_t lead_;                // frames of sound ahead of the tone clock: the fixed delay
  bool started_ = false;
  bool paced_ = false;  // the device plays in real time (a null device does not)
  DriftFollower drift_;
};

}  // namespace tweem
