#include "console/sound/alsa_output.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tweem {
namespace {

constexpr unsigned kWantedRate = 48000;
// Fed 20 times a second: each wake-up costs more than the samples it renders.
constexpr unsigned kBufferMicros = 300'000;  // room for the lead and for scheduling delays
constexpr unsigned kPeriodMicros = 50'000;
constexpr auto kServiceInterval = std::chrono::milliseconds(50);
constexpr unsigned kLeadMicros = 110'000;  // over two services: a late wake does not starve it
// At the close, the buffered sound (all of it the past, already final) is heard out, but
// never waited for longer than the lead and a service.
constexpr auto kDrainLimit = std::chrono::milliseconds(200);
constexpr unsigned kToleranceMicros = 1'000;
constexpr float kLevel = 0.25f;  // about -12 dBFS: clear, not harsh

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
  unsigned rate = kWantedRate, channels = 1, buffer_time = kBufferMicros,
           period_time = kPeriodMicros;
  if (snd_pcm_hw_params_any(raw, hw) < 0 ||
      snd_pcm_hw_params_set_access(raw, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(raw, hw, SND_PCM_FORMAT_S16) < 0 ||
      snd_pcm_hw_params_set_channels_near(raw, hw, &channels) < 0 ||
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
      snd_pcm_sw_params_set_start_threshold(raw, sw, lead) < 0 || snd_pcm_sw_params(raw, sw) < 0) {
    return nullptr;
  }
  return std::unique_ptr<AlsaOutput>(new AlsaOutput(std::move(pcm), rate, channels, buffer_size));
}

AlsaOutput::AlsaOutput(std::unique_ptr<_snd_pcm, Pcm> pcm, unsigned rate, unsigned channels,
                       unsigned long buffer_size)
    : pcm_(std::move(pcm)),
      stream_(rate, kLevel),
      channels_(channels),
      mono_(buffer_size),
      frames_(channels > 1 ? buffer_size * channels : 0),
      lead_(frames_in(rate, kLeadMicros)),
      drift_(static_cast<double>(frames_in(rate, kToleranceMicros))) {}

AlsaOutput::~AlsaOutput() {
  if (!started_ || !paced_) return;
  // Not blocking: a stalled device must not hold up the end.
  snd_pcm_t* pcm = pcm_.get();
  if (snd_pcm_drain(pcm) != -EAGAIN) return;
  const auto until = std::chrono::steady_clock::now() + kDrainLimit;
  while (snd_pcm_state(pcm) == SND_PCM_STATE_DRAINING && std::chrono::steady_clock::now() < until) {
    snd_pcm_wait(pcm, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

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
  // What is buffered sounded before the stop and stays; from here on the stream is
  // silent until the next tone.
  stream_.silence();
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
  drift_.restart();
}

void AlsaOutput::write(std::uint64_t frames) {
  while (frames > 0 && started_) {
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
    if (avail < 0) {
      snd_pcm_recover(pcm_.get(), static_cast<int>(avail), 1);
      started_ = false;  // an underrun: start again from the current tick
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
      started_ = false;
      return;
    }
    frames -= count;
  }
}

void AlsaOutput::follow_device() {
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm_.get(), &delay) != 0) return;
  if (const int frames = drift_.observe(static_cast<double>(delay))) stream_.shift(frames);
}

}  // namespace tweem
