// The sound card through an ALSA PCM ("default", so PipeWire and PulseAudio serve it
// through their ALSA plugins): one continuous stream, fed by the tone clock's thread.
// Each frame written is the tone clock's sound for the moment it will be heard, as the
// card's delay tells: rendered ahead from what the rules foresee, and taken back
// (rewound, else dropped) where they come to say otherwise, as at a stop.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "console/sound/drift.h"
#include "console/sound/sound_output.h"
#include "console/sound/tone_stream.h"

struct _snd_pcm;

namespace tweem {

/// How much to keep written ahead and how often to write, for the sizes a card took.
struct CardPace {
  std::uint64_t fill;                 // frames kept written ahead of what the card plays
  std::uint64_t start;                // ... in the stream's first services
  std::uint64_t least;                // ... at the least, where little is foreseen
  std::chrono::nanoseconds interval;  // between services, with the fill written
};
CardPace card_pace(unsigned rate, std::uint64_t buffer, std::uint64_t period);

/// What to do with frames written from `wrong_from` on (of `written` given to the card)
/// that are no longer right, when the card can take back `rewindable` of them.
struct TakeBack {
  std::uint64_t rewind = 0;  // frames to take back
  bool drop = false;         // a stop that cannot be taken back whole: drop the buffer
};
TakeBack plan_take_back(std::uint64_t written, std::uint64_t wrong_from, std::uint64_t rewindable,
                        bool stop);

class AlsaOutput final : public SoundOutput {
 public:
  /// Opens and sets up the PCM with whatever buffer and period it offers, or gives
  /// nothing when it cannot be opened or set up at all. ALSA's own messages are
  /// silenced for the rest of the process.
  static std::unique_ptr<AlsaOutput> open(const char* device);
  ~AlsaOutput() override;  // what sounded before the last stop is heard out, then closed

  std::string_view name() const override { return "alsa"; }
  void foresee(std::span<const ToneChange> timeline, ToneTime::time_point origin) override;
  void play(std::span<const ToneChange> changes, std::uint64_t final_until) override;
  void silence(std::uint64_t tick) override;
  std::optional<std::chrono::nanoseconds> service_interval() const override;
  std::optional<ToneTime::time_point> rendered_until() const override;

  unsigned rate() const { return stream_.rate(); }

 private:
  struct Pcm {
    void operator()(_snd_pcm* pcm) const;
  };
  struct Status {
    std::int64_t delay;       // frames written but not yet heard
    ToneTime::time_point at;  // when the card was in that state
  };
  AlsaOutput(std::unique_ptr<_snd_pcm, Pcm> pcm, unsigned rate, unsigned channels,
             std::uint64_t buffer, std::uint64_t period, bool capture);

  void start(std::uint64_t final_until);       // (re)starts the stream: its next frame is now
  void restart_later();                        // after a drop or an error
  void await_sound(const Status& status);      // until the card is first heard to play
  void follow(const Status& status);           // keeps the stream in step with the card
  std::uint64_t rewind(std::uint64_t frames);  // what the device really took back
  // Takes back what was written from `wrong_from` on, but for the `may_play` frames after
  // the card's told position (which may be playing) and a margin; returns how many.
  std::uint64_t take_back(std::uint64_t wrong_from, bool stop, std::uint64_t may_play);
  // Renders and writes; an error unsets started_. `room`: what the device was just found
  // to take, so that it is not asked again.
  void write(std::uint64_t frames, std::optional<std::uint64_t> room = std::nullopt);
  std::optional<Status> status();                    // none after an error: the stream restarts
  double grid_frame(ToneTime::time_point at) const;  // where `at` falls on the tick grid

  std::unique_ptr<_snd_pcm, Pcm> pcm_;
  ToneStream stream_;
  unsigned channels_;  // mono where the device takes it
  std::uint64_t buffer_, period_;
  CardPace pace_;
  std::vector<std::int16_t> mono_;    // one write's frames of the wave
  std::vector<std::int16_t> frames_;  // the same, interleaved, when not mono
  ToneTime::time_point origin_{};
  std::optional<std::uint64_t> wrong_from_;  // frames rendered wrongly, from here on
  std::optional<std::uint64_t> cut_;         // the frame where the last stop cut
  bool foreseen_ = false;                    // a service's timeline came: play() writes
  std::optional<std::uint64_t> audible_;     // where the first tone foreseen begins
  std::optional<std::uint64_t> horizon_;     // the tick from which nothing more is foreseen
  std::uint64_t ahead_ = 0;                  // frames the last service kept written ahead
  bool started_ = false;
  // From the stream's start until the card's position first moves: a card that has not
  // begun to play holds nothing being heard, so all it holds can be rendered again.
  bool awaiting_sound_ = false;
  ToneTime::time_point started_at_{};
  ToneTime::time_point last_status_at_{};  // when the card's delay was last asked
  bool paced_ = false;                     // the device plays in real time (a null device does not)
  bool capture_;         // a file or a null device: may swallow frames with no listener
  bool rewinds_ = true;  // until a rewind shows it takes nothing back (a sound server)
  DriftFollower follower_;
  mutable unsigned services_ = 0;     // spreads the wake-ups across the card's periods
  mutable unsigned since_start_ = 0;  // services since the stream (re)started
};

}  // namespace tweem
