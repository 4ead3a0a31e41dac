#include "console/sound/alsa_output.h"

#include <alsa/asoundlib.h>

#include <algorithm>

namespace tweem {
namespace {

constexpr unsigned kWantedRate = 48000;
constexpr unsigned kBufferMicros = 100'000;  // room for the lead and for scheduling delays
constexpr unsigned kPeriodMicros = 10'000;
constexpr auto kServiceInterval = std::chrono::milliseconds(10);
constexpr unsigned kLeadMicros = 30'000;    // three services: a late wake does not starve it
constexpr unsigned kToleranceMicros = 1'000;
constexpr float kLevel = 0.25f;             // about -12 dBFS: clear, not harsh
constexpr int kWarmUpServices = 100;        // a second to learn the device's usual fill
constexpr double kFillSmoothing = 1.0 / 64;

void quiet(const char*, int, const char*, int, const char*, ...) {}

std::uint64_t frames_in(unsigned rate, unsigned micros) {
  return static_cast<std::uint64_t>(rate) * micros / 1'000'000;
}

}  // namespace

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
  unsigned rate = kWantedRate, buffer_time = kBufferMicros, period_time = kPeriodMicros;
  if (snd_pcm_hw_params_any(raw, hw) < 0 ||
      snd_pcm_hw_params_set_access(raw, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(raw, hw, SND_PCM_FORMAT_S16) < 0 ||
      snd_pcm_hw_params_set_channels(raw, hw, 1) < 0 ||
      snd_pcm_hw_params_set_rate_near(raw, hw, &rate, nullptr) < 0 ||
      snd_pcm_hw_params_set_buffer_time_near(raw, hw, &buffer_time, nullptr) < 0 ||
      snd_pcm_hw_params_set_period_time_near(raw, hw, &period_time, nullptr) < 0 ||
      snd_pcm_hw_params(raw, hw) < 0) {
    return nullptr;
  }
  snd_pcm_uframes_t buffer_size = 0, period_size = 0;
  if (snd_pcm_get_params(raw, &buffer_size, &period_size) < 0) return nullptr;

  const std::uint64_t lead = frames_in(rate, kLeadMicros);
  if (lead + period_size > buffer_size) return nullptr;  // could not hold the lead
  snd_pcm_sw_params_t* sw = nullptr;
  if (snd_pcm_sw_params_malloc(&sw) < 0) return nullptr;
  const std::unique_ptr<snd_pcm_sw_params_t, void (*)(snd_pcm_sw_params_t*)> sw_owner(
      sw, snd_pcm_sw_params_free);
  if (snd_pcm_sw_params_current(raw, sw) < 0 ||
      snd_pcm_sw_params_set_start_threshold(raw, sw, lead) < 0 ||
      snd_pcm_sw_params(raw, sw) < 0) {
    return nullptr;
  }
  return std::unique_ptr<AlsaOutput>(new AlsaOutput(std::move(pcm), rate, buffer_size));
}

AlsaOutput::AlsaOutput(std::unique_ptr<_snd_pcm, Pcm> pcm, unsigned rate,
                       unsigned long buffer_size)
    : pcm_(std::move(pcm)),
      stream_(rate, kLevel),
      buffer_(buffer_size),
      lead_(frames_in(rate, kLeadMicros)),
      tolerance_(frames_in(rate, kToleranceMicros)) {}

AlsaOutput::~AlsaOutput() = default;

std::optional<std::chrono::nanoseconds> AlsaOutput::service_interval() const {
  return kServiceInterval;
}

void AlsaOutput::play(std::span<const ToneChange> changes, std::uint64_t final_until) {
  stream_.add(changes);
  if (!started_) start(final_until);
  write(stream_.frames_before(final_until));
  if (started_ && paced_) follow_device();
}

void AlsaOutput::silence(std::uint64_t) {
  snd_pcm_drop(pcm_.get());  // buffered sound is gone at once
  snd_pcm_prepare(pcm_.get());
  stream_.silence();
  started_ = false;  // the next play() starts the stream again, the lead ahead
}

void AlsaOutput::start(std::uint64_t tick) {
  stream_.anchor(tick, lead_);
  started_ = true;
  write(stream_.frames_before(tick));
  // A device that plays in real time now holds the whole lead; one that swallows
  // samples at once (a null device) holds none, and only the tone clock paces it.
  snd_pcm_sframes_t delay = 0;
  paced_ = started_ && snd_pcm_delay(pcm_.get(), &delay) == 0 &&
           static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0)) >= lead_ / 2;
  fill_samples_ = 0;
}

void AlsaOutput::write(std::uint64_t frames) {
  while (frames > 0 && started_) {
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
    if (avail < 0) {
      snd_pcm_recover(pcm_.get(), static_cast<int>(avail), 1);
      started_ = false;  // an underrun: start again from the current tick
      return;
    }
    const std::uint64_t count = std::min<std::uint64_t>(
        {frames, static_cast<std::uint64_t>(avail), buffer_.size()});
    if (count == 0) return;  // the device is full: the rest waits for the next call
    stream_.render(std::span(buffer_.data(), count));
    const snd_pcm_sframes_t written = snd_pcm_writei(pcm_.get(), buffer_.data(), count);
    if (written < 0) {
      snd_pcm_recover(pcm_.get(), static_cast<int>(written), 1);
      started_ = false;
      return;
    }
    frames -= count;
  }
}

void AlsaOutput::follow_device() {
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm_.get(), &delay) != 0) return;
  const double fill = static_cast<double>(delay);
  if (fill_samples_ < kWarmUpServices) {
    // Learn the usual fill right after a write: the lead plus this device's own offsets.
    fill_average_ = (fill_average_ * fill_samples_ + fill) / (fill_samples_ + 1);
    if (++fill_samples_ == kWarmUpServices) fill_reference_ = fill_average_;
    return;
  }
  fill_average_ += (fill - fill_average_) * kFillSmoothing;
  const double error = fill_average_ - fill_reference_;
  // One frame at a time: a card slower than the tone clock piles sound up (growing
  // delay), a faster one runs dry (gaps). Moving the boundaries keeps the fill steady.
  if (error > static_cast<double>(tolerance_)) {
    stream_.shift(-1);
    fill_average_ -= 1;
  } else if (error < -static_cast<double>(tolerance_)) {
    stream_.shift(1);
    fill_average_ += 1;
  }
}

}  // namespace tweem
