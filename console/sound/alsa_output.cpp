#include "console/sound/alsa_output.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace tweem {
namespace {

constexpr unsigned kWantedRate = 48000;
// Asked for, not required: the card's own sizes are taken, down to two periods of 256.
constexpr unsigned kWantedBufferMicros = 150'000;
constexpr unsigned kWantedPeriodMicros = 25'000;
// Written ahead, at most: enough to ride out a late wake-up, little to take back. Less in
// the stream's first services: a sound server tells its own latency only once its stream
// runs, and what it holds by then, it cannot take back.
constexpr unsigned kMostAheadMicros = 150'000;
constexpr unsigned kStartAheadMicros = 100'000;
constexpr unsigned kLeastAheadMicros = 40'000;
// Each wake-up costs more than the samples it renders: at most some 20 a second.
constexpr auto kMostInterval = std::chrono::milliseconds(50);
// A service comes while the card still holds this much beyond what its position may lag
// (a period) and a wake-up's spread: the slack for a late wake-up, as a sound server
// keeps when it feeds a card by its timer.
constexpr unsigned kWatermarkMicros = 20'000;
// Services of the stream's first second come twice a period, so that a card first heard
// late (a sound server's start) is found in step soon after it begins.
constexpr unsigned kStartingServices = 32;
// How long a card's first sound is looked for closely (Bluetooth may take a second).
constexpr auto kMostAwaited = std::chrono::seconds(2);
constexpr auto kLeastInterval = std::chrono::milliseconds(2);
constexpr unsigned kToleranceMicros = 1'000;
constexpr unsigned kRewindMarginMicros = 2'000;
constexpr auto kRewindMargin = std::chrono::microseconds(kRewindMarginMicros);
constexpr float kLevel = 0.25f;  // about -12 dBFS: clear, not harsh

void quiet(const char*, int, const char*, int, const char*, ...) {}

std::uint64_t frames_in(unsigned rate, unsigned micros) {
  return static_cast<std::uint64_t>(rate) * micros / 1'000'000;
}

std::chrono::nanoseconds duration_of(unsigned rate, std::uint64_t frames) {
  return std::chrono::nanoseconds(frames * 1'000'000'000ull / rate);
}

// How long `ahead` frames written last for the next service, before its spread: down to
// the watermark, and no longer than a third of them (a small card's late wake-up).
std::chrono::nanoseconds feed_interval(unsigned rate, std::uint64_t ahead, std::uint64_t period) {
  const std::uint64_t kept = period + period / 2 + frames_in(rate, kWatermarkMicros);
  const std::uint64_t lasting = std::max(ahead / 3, ahead > kept ? ahead - kept : 0);
  return std::clamp(duration_of(rate, lasting), std::chrono::nanoseconds(kLeastInterval),
                    std::chrono::nanoseconds(kMostInterval));
}

// Both hands of snd_pcm_hw_params_set_*_near may refuse on a card that offers little: the
// request is dropped then, and the card's own choice stands.
bool configure(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, unsigned& rate, unsigned& channels) {
  if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) < 0 ||
      snd_pcm_hw_params_set_channels_near(pcm, hw, &channels) < 0 ||
      snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0) {
    return false;
  }
  unsigned buffer_time = kWantedBufferMicros, period_time = kWantedPeriodMicros;
  static_cast<void>(snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, nullptr));
  static_cast<void>(snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time, nullptr));
  return snd_pcm_hw_params(pcm, hw) == 0;
}

}  // namespace

// ---- pure choices ----------------------------------------------------------------------

CardPace card_pace(unsigned rate, std::uint64_t buffer, std::uint64_t period) {
  // The buffer is kept full, up to a point: a sound server's plugin starts playing again
  // after running dry only once its buffer is (nearly) full.
  const std::uint64_t fill =
      std::min<std::uint64_t>(buffer, std::max(frames_in(rate, kMostAheadMicros), 2 * period));
  // Beyond the last change foreseen, silence is only a guess (the next tone may come): a
  // device that cannot take it back would sound it. Written ahead, then, only as far as
  // keeps it playing through a late wake-up.
  const std::uint64_t least =
      std::min(fill, std::max(2 * period, frames_in(rate, kLeastAheadMicros)));
  const auto interval = feed_interval(rate, fill, period);
  const std::uint64_t start =
      std::min(fill, std::max(frames_in(rate, kStartAheadMicros), 2 * period));
  return {fill, start, least, interval};
}

TakeBack plan_take_back(std::uint64_t written, std::uint64_t wrong_from, std::uint64_t rewindable,
                        bool stop) {
  if (wrong_from >= written) return {};
  const std::uint64_t wrong = written - wrong_from;
  const std::uint64_t rewind = std::min(wrong, rewindable);
  // What a stop cannot take back would sound after it: the whole buffer goes instead.
  // Otherwise the rest is heard as written, the best there is.
  if (stop && rewind < wrong) return {0, true};
  return {rewind, false};
}

// ---- the device ----------------------------------------------------------------------

void AlsaOutput::Pcm::operator()(snd_pcm_t* pcm) const {
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);  // a file capture writes its header's lengths here
}

std::unique_ptr<AlsaOutput> AlsaOutput::open(const char* device) {
  snd_lib_error_set_handler(quiet);
  snd_pcm_t* raw = nullptr;
  if (snd_pcm_open(&raw, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
  std::unique_ptr<snd_pcm_t, Pcm> pcm(raw);

  snd_pcm_hw_params_t* hw = nullptr;
  if (snd_pcm_hw_params_malloc(&hw) < 0) return nullptr;
  const std::unique_ptr<snd_pcm_hw_params_t, void (*)(snd_pcm_hw_params_t*)> hw_owner(
      hw, snd_pcm_hw_params_free);
  unsigned rate = kWantedRate, channels = 1;
  if (!configure(raw, hw, rate, channels)) return nullptr;
  snd_pcm_uframes_t buffer = 0, period = 0;
  if (snd_pcm_get_params(raw, &buffer, &period) < 0 || period == 0 || buffer < period) {
    return nullptr;
  }

  snd_pcm_sw_params_t* sw = nullptr;
  if (snd_pcm_sw_params_malloc(&sw) < 0) return nullptr;
  const std::unique_ptr<snd_pcm_sw_params_t, void (*)(snd_pcm_sw_params_t*)> sw_owner(
      sw, snd_pcm_sw_params_free);
  // The stream starts with its first fill written in one go.
  const CardPace pace = card_pace(rate, buffer, period);
  if (snd_pcm_sw_params_current(raw, sw) < 0 ||
      snd_pcm_sw_params_set_start_threshold(raw, sw, pace.start) < 0) {
    return nullptr;
  }
  // Timestamps of the monotonic clock where the card gives them; otherwise the moment is
  // taken on return.
  static_cast<void>(snd_pcm_sw_params_set_tstamp_mode(raw, sw, SND_PCM_TSTAMP_ENABLE));
  static_cast<void>(snd_pcm_sw_params_set_tstamp_type(raw, sw, SND_PCM_TSTAMP_TYPE_MONOTONIC));
  if (snd_pcm_sw_params(raw, sw) < 0) return nullptr;
  const snd_pcm_type_t type = snd_pcm_type(raw);
  const bool capture = type == SND_PCM_TYPE_FILE || type == SND_PCM_TYPE_NULL;
  return std::unique_ptr<AlsaOutput>(
      new AlsaOutput(std::move(pcm), rate, channels, buffer, period, capture));
}

AlsaOutput::AlsaOutput(std::unique_ptr<_snd_pcm, Pcm> pcm, unsigned rate, unsigned channels,
                       std::uint64_t buffer, std::uint64_t period, bool capture)
    : pcm_(std::move(pcm)),
      stream_(rate, kLevel),
      channels_(channels),
      buffer_(buffer),
      period_(period),
      pace_(card_pace(rate, buffer, period)),
      mono_(buffer),
      frames_(channels > 1 ? buffer * channels : 0),
      capture_(capture),
      follower_(static_cast<double>(period),
                static_cast<double>(frames_in(rate, kToleranceMicros))) {}

AlsaOutput::~AlsaOutput() {
  // The last stop took back what lay beyond it. What lies before it and is not heard yet
  // (the card's position is told a period at a time; a sound server's latency may lie
  // beyond it) is heard out: worked out from the card's delay, not a fixed drain.
  if (!started_ || !paced_ || !cut_) return;
  const std::optional<Status> now = status();
  if (!now) return;
  const auto playing = static_cast<std::int64_t>(stream_.rendered()) - now->delay;
  const std::int64_t left = static_cast<std::int64_t>(*cut_) - playing;
  if (left <= 0) return;
  // Bounded by what is kept written ahead: a device that stalled is not waited for.
  const auto most = static_cast<std::int64_t>(pace_.fill + period_ + frames_in(rate(), 5'000));
  std::this_thread::sleep_for(
      duration_of(rate(), static_cast<std::uint64_t>(std::min(left, most))));
}

std::optional<std::chrono::nanoseconds> AlsaOutput::service_interval() const {
  // Not yet known to play in real time, or known not to (a capture, a null device): it is
  // written up to the clock and never runs dry, so the pace is often enough. A queued tone
  // calls for a service of its own meanwhile (nothing is rendered ahead).
  if (!paced_) return pace_.interval;
  const double spread = service_spread(++services_) * static_cast<double>(period_) / 2;
  // What is kept ahead is at most a fill, so this is never longer than the pace's.
  std::chrono::nanoseconds interval = feed_interval(rate(), ahead_, period_);
  if (started_ && awaiting_sound_ && ToneTime::now() - started_at_ < kMostAwaited) {
    // Each wait for the card's first sound renders again for a start a wait later: the
    // waits are short, and the card's first period is found as soon as it is told. A
    // device silent for longer (stalled) is waited for at the pace.
    return std::max(std::chrono::nanoseconds(kLeastInterval), duration_of(rate(), period_ / 4));
  }
  if (started_ && ++since_start_ < kStartingServices) {
    interval = std::min(interval, duration_of(rate(), period_ / 2));
  }
  return interval + duration_of(rate(), static_cast<std::uint64_t>(spread));
}

std::optional<ToneTime::time_point> AlsaOutput::rendered_until() const {
  if (!started_ || !paced_) return std::nullopt;
  const std::int64_t grid = static_cast<std::int64_t>(stream_.rendered()) - stream_.offset() +
                            static_cast<std::int64_t>(pace_.fill - std::min(ahead_, pace_.fill));
  // The next service writes what the card played meanwhile (an interval's worth, which
  // the pace keeps within its own interval, the spread and a period of coarse position)
  // and at most what it now holds back of a fill.
  return origin_ +
         duration_of(rate(), static_cast<std::uint64_t>(std::max<std::int64_t>(grid, 0))) +
         pace_.interval + duration_of(rate(), 2 * period_);
}

void AlsaOutput::foresee(std::span<const ToneChange> timeline, ToneTime::time_point origin) {
  origin_ = origin;
  foreseen_ = true;
  // Started only once there is something to hear: silence written ahead of a first tone
  // would have to be taken back.
  if (!audible_) {
    const auto sounding = std::find_if(timeline.begin(), timeline.end(),
                                       [](const ToneChange& c) { return c.divisor != 0; });
    if (sounding != timeline.end()) audible_ = sounding->tick;
  }
  horizon_.reset();
  if (!timeline.empty() && timeline.back().divisor == 0) horizon_ = timeline.back().tick;
  if (const std::optional<std::uint64_t> wrong = stream_.plan(timeline)) {
    wrong_from_ = std::min(*wrong, wrong_from_.value_or(*wrong));
  }
}

void AlsaOutput::play(std::span<const ToneChange>, std::uint64_t final_until) {
  if (!std::exchange(foreseen_, false)) return;  // a stop's: silence() does the work
  if (!started_) {
    if (!audible_) return;
    start(final_until);
    wrong_from_.reset();  // all of it rendered from what is foreseen now
    return;
  }
  if (!paced_) {
    // A null device swallows frames at once: only the tone clock paces the stream, and
    // nothing is written ahead of it, so nothing is ever taken back.
    wrong_from_.reset();
    write(stream_.frames_before(final_until));
    return;
  }
  const std::optional<Status> now = status();
  if (!now) return;
  if (awaiting_sound_) {
    await_sound(*now);
  } else {
    follow(*now);
  }
  if (wrong_from_) take_back(*std::exchange(wrong_from_, std::nullopt), false, period_);
  if (!started_) return;
  const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
  if (avail < 0) {
    snd_pcm_recover(pcm_.get(), static_cast<int>(avail), 1);
    restart_later();
    return;
  }
  const std::uint64_t held = buffer_ - std::min<std::uint64_t>(buffer_, avail);
  const std::uint64_t most = since_start_ < kStartingServices ? pace_.start : pace_.fill;
  ahead_ = most;
  if (horizon_) {
    const std::int64_t beyond =
        stream_.frame_of(*horizon_) - static_cast<std::int64_t>(stream_.rendered());
    const std::uint64_t foreseen =
        held + static_cast<std::uint64_t>(std::max<std::int64_t>(beyond, 0));
    ahead_ = std::clamp(foreseen, std::min(pace_.least, most), most);
  }
  if (held < ahead_) write(ahead_ - held, static_cast<std::uint64_t>(avail));
}

void AlsaOutput::silence(std::uint64_t tick) {
  // Cut at the end of the stop's tick: what lies beyond is taken back.
  const ToneChange off{tick + 1, 0};
  const std::optional<std::uint64_t> wrong = stream_.plan(std::span(&off, 1));
  cut_ = static_cast<std::uint64_t>(std::max<std::int64_t>(stream_.frame_of(tick + 1), 0));
  if (!started_) return;
  if (!paced_) {
    // Nothing is written ahead of the clock: what sounded since the last service goes
    // now, up to the cut, or a capture would end up to a pace short.
    write(stream_.frames_before(tick + 1));
    return;
  }
  if (wrong) take_back(std::min(*wrong, wrong_from_.value_or(*wrong)), true, period_);
  wrong_from_.reset();
}

void AlsaOutput::start(std::uint64_t final_until) {
  snd_pcm_t* pcm = pcm_.get();
  if (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(pcm) < 0) return;
  // The next frame is taken as heard now; the card's delay corrects that from the first
  // service on (a sound server may be heard long after). A first tone that began a tick
  // or two ago (the clock woke a little late) is kept whole rather than clipped; into a
  // capture, where nobody listens in real time, every tone goes whole.
  double lead = grid_frame(ToneTime::now());
  if (audible_) {
    const auto begun = static_cast<double>(stream_.tick_frame(*audible_));
    const auto grace = static_cast<double>(stream_.tick_frame(2));
    if (begun < lead && (capture_ || lead - begun <= grace)) lead = begun;
  }
  stream_.shift(static_cast<std::int64_t>(stream_.rendered()) -
                static_cast<std::int64_t>(std::llround(lead)) - stream_.offset());
  started_ = true;
  since_start_ = 0;
  follower_.restart();
  // A capture is written up to the tone clock, never ahead: nothing written to it is
  // ever taken back (a drop would lose what the file has not stored yet).
  if (capture_) {
    paced_ = false;
    write(stream_.frames_before(final_until));
    return;
  }
  started_at_ = last_status_at_ = ToneTime::now();
  ahead_ = pace_.start;
  write(pace_.start);
  // A device that plays in real time now holds the fill; one that swallows samples at
  // once holds none, and is written up to the tone clock from now on.
  snd_pcm_sframes_t delay = 0;
  paced_ = started_ && snd_pcm_delay(pcm, &delay) == 0 &&
           static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0)) >= pace_.start / 2;
  awaiting_sound_ = paced_;
}

void AlsaOutput::await_sound(const Status& now) {
  const std::int64_t playing = static_cast<std::int64_t>(stream_.rendered()) - now.delay;
  const ToneTime::time_point before = std::exchange(last_status_at_, now.at);
  if (playing > 0) {
    // Its first period was told between the last look and this one: where the card
    // plays is known to within that, finer than a period.
    awaiting_sound_ = false;
    if (playing % static_cast<std::int64_t>(period_) != 0) follower_.told_finely();
    const double low = static_cast<double>(playing) - grid_frame(now.at);
    const double high = static_cast<double>(playing) - grid_frame(before);
    const double middle = (low + high) / 2;
    follower_.restart();
    follower_.observe(middle, stream_.offset());  // the window starts from it
    if (std::abs(static_cast<double>(stream_.offset()) - middle) <=
        (high - low) / 2 + static_cast<double>(frames_in(rate(), kToleranceMicros))) {
      return;  // in step already: a card that began at once
    }
    // It began after a wait of its own: what follows the little it may be playing now is
    // rendered again for its real start.
    stream_.shift(std::llround(middle) - stream_.offset());
    take_back(static_cast<std::uint64_t>(playing), false,
              static_cast<std::uint64_t>(std::ceil(high - low)));
    return;
  }
  // A card that began at once tells its first period within a period. Past that it has
  // not begun (a sound server's start, a Bluetooth link): what it holds beyond the
  // period it may begin with is rendered again for a start now, the part of a tone
  // already past on the clock skipped.
  if (now.at - started_at_ < duration_of(rate(), period_) + kRewindMargin) return;
  if (!rewinds_) {
    awaiting_sound_ = false;  // what it holds stays: the follower catches up once it plays
    return;
  }
  const std::int64_t offset = playing - static_cast<std::int64_t>(std::llround(grid_frame(now.at)));
  const std::uint64_t keep = period_ + frames_in(rate(), kRewindMarginMicros);
  if (stream_.rendered() > keep && take_back(keep, false, period_) == 0) return;
  stream_.shift(offset - stream_.offset());
}

void AlsaOutput::restart_later() {
  // The next service with a tone to hear starts the stream again, from its tick.
  started_ = false;
  audible_.reset();
}

void AlsaOutput::follow(const Status& now) {
  const std::int64_t position = static_cast<std::int64_t>(stream_.rendered()) - now.delay;
  if (position % static_cast<std::int64_t>(period_) != 0) follower_.told_finely();
  const auto playing = static_cast<double>(position);
  const DriftFollower::Correction correction =
      follower_.observe(playing - grid_frame(now.at), stream_.offset());
  if (correction.shift == 0) return;
  stream_.shift(correction.shift);
  // Far off: everything not yet heard was rendered for the wrong moments.
  if (correction.jump) {
    const auto from = static_cast<std::uint64_t>(std::max(playing, 0.0));
    wrong_from_ = std::min(from, wrong_from_.value_or(from));
  }
}

std::uint64_t AlsaOutput::take_back(std::uint64_t wrong_from, bool stop, std::uint64_t may_play) {
  snd_pcm_t* pcm = pcm_.get();
  const std::uint64_t written = stream_.rendered();
  snd_pcm_sframes_t before = 0;
  std::uint64_t rewindable = 0;
  if (rewinds_ && snd_pcm_delay(pcm, &before) == 0) {
    // The card tells its position a period at a time: the period after it may be playing
    // already, and is not taken back, nor what it plays until the next write. A card
    // that has not begun to play may begin any moment.
    const auto margin =
        static_cast<snd_pcm_sframes_t>(may_play + frames_in(rate(), kRewindMarginMicros));
    const snd_pcm_sframes_t room = std::min(snd_pcm_rewindable(pcm), before) - margin;
    rewindable = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(room, 0));
  }
  const TakeBack plan = plan_take_back(written, wrong_from, rewindable, stop);
  const std::uint64_t back = plan.rewind > 0 ? rewind(plan.rewind) : 0;
  // A stop whose rewind fell short (or took nothing back) drops the rest instead.
  if (plan.drop || (stop && stream_.rendered() > wrong_from)) {
    snd_pcm_drop(pcm);
    restart_later();
  }
  return back;
}

std::uint64_t AlsaOutput::rewind(std::uint64_t frames) {
  snd_pcm_t* pcm = pcm_.get();
  snd_pcm_sframes_t before = 0, after = 0;
  if (snd_pcm_delay(pcm, &before) < 0) return 0;
  const snd_pcm_sframes_t back = snd_pcm_rewind(pcm, frames);
  if (back <= 0 || snd_pcm_delay(pcm, &after) < 0) return 0;
  if (before - after < back / 2) {
    // The pointer moved back but the sound stayed (a sound server's plugin): put the
    // pointer where the sound is, and never rewind this device again.
    snd_pcm_forward(pcm, static_cast<snd_pcm_uframes_t>(back));
    rewinds_ = false;
    return 0;
  }
  return stream_.rewind(static_cast<std::uint64_t>(back));
}

void AlsaOutput::write(std::uint64_t frames, std::optional<std::uint64_t> room) {
  while (frames > 0 && started_) {
    const snd_pcm_sframes_t avail = room ? static_cast<snd_pcm_sframes_t>(*std::exchange(room, {}))
                                         : snd_pcm_avail_update(pcm_.get());
    if (avail < 0) {
      snd_pcm_recover(pcm_.get(), static_cast<int>(avail), 1);
      restart_later();  // an underrun
      return;
    }
    const std::uint64_t count =
        std::min<std::uint64_t>({frames, static_cast<std::uint64_t>(avail), mono_.size()});
    if (count == 0) return;  // the device is full: the rest waits for the next call
    stream_.render(std::span(mono_.data(), count));
    const std::int16_t* data = mono_.data();
    if (channels_ > 1) {  // the same wave on every channel
      for (std::uint64_t i = 0; i < count; ++i) {
        std::fill_n(frames_.begin() + static_cast<std::ptrdiff_t>(i * channels_), channels_,
                    mono_[i]);
      }
      data = frames_.data();
    }
    const snd_pcm_sframes_t written = snd_pcm_writei(pcm_.get(), data, count);
    if (written < 0) {
      snd_pcm_recover(pcm_.get(), static_cast<int>(written), 1);
      restart_later();
      return;
    }
    if (static_cast<std::uint64_t>(written) < count) {
      stream_.rewind(count - static_cast<std::uint64_t>(written));  // not taken: not written
    }
    frames -= static_cast<std::uint64_t>(written);
  }
}

std::optional<AlsaOutput::Status> AlsaOutput::status() {
  snd_pcm_t* pcm = pcm_.get();
  const snd_pcm_state_t state = snd_pcm_state(pcm);
  if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED ||
      state == SND_PCM_STATE_DISCONNECTED) {
    snd_pcm_recover(pcm, state == SND_PCM_STATE_XRUN ? -EPIPE : -ESTRPIPE, 1);
    restart_later();
    return std::nullopt;
  }
  // snd_pcm_delay, not the delay of snd_pcm_status: only the first asks a plugin (a
  // sound server's) for its own, which counts the server's latency beyond the buffer.
  snd_pcm_sframes_t delay = 0;
  const int failed = snd_pcm_delay(pcm, &delay);
  const ToneTime::time_point at = ToneTime::now();
  if (failed < 0) {
    snd_pcm_recover(pcm, failed, 1);
    restart_later();
    return std::nullopt;
  }
  return Status{delay, at};
}

double AlsaOutput::grid_frame(ToneTime::time_point at) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(at - origin_);
  return static_cast<double>(elapsed.count()) * rate() / 1e9;
}

}  // namespace tweem
