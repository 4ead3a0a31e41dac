// An ALSA PCM plugin for the benchmarks and tests: a sound card that plays in real time
// as hardware does, and records what a listener would hear from it: every frame it
// plays, in its own time, with silence wherever it had nothing to play (it ran dry, or
// it was not running). No card is needed.
//
//   pcm_type.drift { lib "/abs/libasound_module_pcm_drift.so" }
//   pcm.!default { type drift ppm 100 file "/abs/heard.raw" }
//   pcm.!default { type drift period 1024 buffer 4096 start_delay_ms 300 ppm 200 file
//   "/abs/heard.raw" }
//
// Parameters, all optional:
//   ppm             how far the card's sample clock runs off the monotonic clock, in parts
//                   per million (positive: it plays faster). Default 0.
//   file            where to record what is heard (see below). Default: nothing recorded.
//   period, buffer  the only period and buffer size, in frames, the card offers; given
//                   either, the card is mono. Default: any period from 64 frames, any
//                   buffer from 1024 frames, mono or stereo.
//   start_delay_ms  how long after the stream starts its first frame is heard (a sound
//                   server's start): until then the card plays nothing and its position
//                   stands still. Default 0.
// Like hardware, the card tells its position only to the period: the position it reports
// moves a whole period at a time. Frames written but not yet played can be taken back
// (snd_pcm_rewind).
//
// `file` gets 16-bit mono frames at 48 kHz of the card's clock (the first channel),
// appended across programs (a shell loop opens the card once per command): the time
// between one program's close and the next one's start is written as silence. Beside it:
//   `file`.time    the CLOCK_MONOTONIC time, in seconds, at which the file's first frame
//                  was heard; frame i was heard i / (48000 x (1 + ppm/1e6)) s later.
//   `file`.clock   when the card last fell idle;
//   `file`.report  what the card saw, a line per program: how often it started, frames it
//                  played dry, the least and most it held, frames taken back.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned kRate = 48000;

// Frames written to the card, not yet played: appended at the back, played from the
// front, taken back from the back; all in bulk, as a card's buffer moves. A vector read
// from an index, closed up when the index passes half of it, so that each frame is
// moved about once.
class Waiting {
 public:
  std::size_t size() const { return frames_.size() - head_; }
  void clear() {
    frames_.clear();
    head_ = 0;
  }
  // Room for `count` frames at the back, to be written there.
  std::int16_t* append(std::size_t count) {
    frames_.resize(frames_.size() + count);
    return frames_.data() + frames_.size() - count;
  }
  // The `count` oldest frames, played: moved to the end of `out`.
  void play_into(std::vector<std::int16_t>& out, std::size_t count) {
    const auto from = frames_.begin() + static_cast<std::ptrdiff_t>(head_);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(count));
    head_ += count;
    if (head_ >= frames_.size() / 2) {
      frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  // The `count` newest frames, taken back.
  void drop_back(std::size_t count) { frames_.resize(frames_.size() - count); }

 private:
  std::vector<std::int16_t> frames_;
  std::size_t head_ = 0;
};

// What is heard reaches the file in writes of a second of frames, and at the close: the
// file is readable while the card stays open, and the recording costs the process that
// plays little more than the plugin's own work.
constexpr std::size_t kFlushFrames = kRate;

double now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Drift {
  snd_pcm_ioplug_t io{};
  double ppm = 0;
  long period = 0, buffer = 0;  // the only sizes offered; 0: any
  double start_delay = 0;       // s from the stream's start to its first frame heard
  std::string path;
  bool stamp_first = false;  // the file is new: its first frame's time is still to note
  int timer = -1;
  int out = -1;
  std::vector<std::int16_t> heard;  // frames played, not yet in the file
  Waiting waiting;                  // frames written, not yet played
  double started = 0;               // when the card's first frame after its last start is heard
  snd_pcm_uframes_t appl_seen = 0;  // the application's position after the last write
  unsigned long long taken_back = 0;
  double idle_since = -1;            // when it last fell idle; none before the first start
  unsigned long long due_total = 0;  // frames the card's clock has played since the start
  unsigned long long dry = 0;
  long long least_fill = -1, most_fill = 0;
  int starts = 0;

  double frames_per_second() const { return kRate * (1 + ppm / 1e6); }

  void flush_heard() {
    if (out < 0 || heard.empty()) return;
    const char* bytes = reinterpret_cast<const char*>(heard.data());
    std::size_t left = heard.size() * sizeof(std::int16_t);
    while (left > 0) {
      const ssize_t n = ::write(out, bytes, left);
      if (n <= 0) break;
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    heard.clear();
  }

  void note_first_frame(double at) {
    if (!stamp_first) return;
    stamp_first = false;
    char text[64];
    std::snprintf(text, sizeof text, "%.9f\n", at);
    std::ofstream(path + ".time") << text;
  }

  void hear_silence(double seconds) {
    if (seconds <= 0) return;
    heard.insert(heard.end(), static_cast<std::size_t>(seconds * frames_per_second()), 0);
    if (heard.size() >= kFlushFrames) flush_heard();
  }

  // Plays what the card's clock says is due since the start.
  void advance() {
    if (io.state != SND_PCM_STATE_RUNNING && io.state != SND_PCM_STATE_DRAINING) return;
    const double since = now_seconds() - started;
    if (since < 0) return;  // the first frame is not heard yet
    const auto due = static_cast<unsigned long long>(since * frames_per_second());
    if (due <= due_total) return;
    if (due_total == 0) note_first_frame(started);
    const std::size_t wanted = due - due_total;
    const std::size_t taken = std::min(wanted, waiting.size());
    waiting.play_into(heard, taken);
    heard.insert(heard.end(), wanted - taken, 0);  // the card never waits
    dry += wanted - taken;
    due_total = due;
    if (heard.size() >= kFlushFrames) flush_heard();
  }

  long long fill() const { return static_cast<long long>(waiting.size()); }

  // A rewind moves the application's position back without a call of ours: the frames
  // it took back are dropped from what waits to be played.
  void follow_rewind() {
    if (io.appl_ptr >= appl_seen) return;
    const std::size_t back = std::min<std::size_t>(appl_seen - io.appl_ptr, waiting.size());
    waiting.drop_back(back);
    taken_back += back;
    appl_seen = io.appl_ptr;
  }
};

Drift* of(snd_pcm_ioplug_t* io) {
  return static_cast<Drift*>(io->private_data);
}

void arm(Drift& d, bool on) {
  itimerspec setting{};
  if (on) {
    const double period = static_cast<double>(d.io.period_size) / kRate;
    setting.it_interval.tv_sec = static_cast<time_t>(period);
    const double whole = static_cast<double>(setting.it_interval.tv_sec);
    setting.it_interval.tv_nsec = static_cast<long>((period - whole) * 1e9);
    setting.it_value = setting.it_interval;
  }
  timerfd_settime(d.timer, 0, &setting, nullptr);
}

int drift_start(snd_pcm_ioplug_t* io) {
  Drift& d = *of(io);
  d.started = now_seconds() + d.start_delay;
  if (d.idle_since >= 0) d.hear_silence(d.started - d.idle_since);
  d.due_total = 0;
  ++d.starts;
  arm(d, true);
  return 0;
}

int drift_stop(snd_pcm_ioplug_t* io) {
  Drift& d = *of(io);
  d.advance();
  d.waiting.clear();  // dropped, or nothing left after a drain: not taken back
  d.appl_seen = io->appl_ptr;
  d.idle_since = now_seconds();
  arm(d, false);
  return 0;
}

snd_pcm_sframes_t drift_pointer(snd_pcm_ioplug_t* io) {
  Drift& d = *of(io);
  d.follow_rewind();
  d.advance();
  if (io->state == SND_PCM_STATE_RUNNING) {
    d.least_fill = d.least_fill < 0 ? d.fill() : std::min(d.least_fill, d.fill());
    d.most_fill = std::max(d.most_fill, d.fill());
  }
  // Told a period at a time, as a card's interrupt would: the position of the last whole
  // period played, counted back from what was written.
  const snd_pcm_uframes_t played = io->appl_ptr - static_cast<snd_pcm_uframes_t>(d.fill());
  const snd_pcm_uframes_t told = played - played % io->period_size;
  return static_cast<snd_pcm_sframes_t>(told % io->buffer_size);
}

snd_pcm_sframes_t drift_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                 snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  Drift& d = *of(io);
  d.follow_rewind();
  const snd_pcm_channel_area_t& first = areas[0];
  const char* base = static_cast<const char*>(first.addr);
  std::int16_t* to = d.waiting.append(size);
  if (first.step == 8 * sizeof(std::int16_t) && first.first % 8 == 0) {  // mono: one copy
    std::memcpy(to, base + (first.first + offset * first.step) / 8, size * sizeof(std::int16_t));
  } else {
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
      const std::size_t bit = first.first + (offset + i) * first.step;
      std::memcpy(to + i, base + bit / 8, sizeof(std::int16_t));
    }
  }
  d.appl_seen = io->appl_ptr + size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int drift_prepare(snd_pcm_ioplug_t* io) {
  of(io)->waiting.clear();
  of(io)->appl_seen = io->appl_ptr;
  return 0;
}

int drift_poll_revents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int,
                       unsigned short* revents) {
  Drift& d = *of(io);
  d.follow_rewind();
  std::uint64_t expirations = 0;
  (void)!::read(d.timer, &expirations, sizeof expirations);
  d.advance();
  const auto room = static_cast<long long>(io->buffer_size) - d.fill();
  *revents = room >= static_cast<long long>(io->period_size) ||
                     (io->state != SND_PCM_STATE_RUNNING && io->state != SND_PCM_STATE_DRAINING)
                 ? POLLOUT
                 : 0;
  return 0;
}

int drift_close(snd_pcm_ioplug_t* io) {
  Drift* d = of(io);
  if (io->state == SND_PCM_STATE_RUNNING) drift_stop(io);
  d->flush_heard();
  if (d->out >= 0) close(d->out);
  if (!d->path.empty() && d->starts > 0) {
    std::ofstream(d->path + ".clock") << std::to_string(now_seconds()) << "\n";
    std::ofstream report(d->path + ".report", std::ios::app);
    report << "ppm " << d->ppm << " starts " << d->starts << " dry_frames " << d->dry
           << " least_fill " << d->least_fill << " most_fill " << d->most_fill << " taken_back "
           << d->taken_back << "\n";
  }
  if (d->timer >= 0) close(d->timer);
  delete d;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = drift_start;
  c.stop = drift_stop;
  c.pointer = drift_pointer;
  c.transfer = drift_transfer;
  c.prepare = drift_prepare;
  c.poll_revents = drift_poll_revents;
  c.close = drift_close;
  return c;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(drift) {
  (void)root;
  auto* d = new Drift;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!std::strcmp(id, "ppm")) {
      snd_config_get_ireal(n, &d->ppm);
    } else if (!std::strcmp(id, "period")) {
      snd_config_get_integer(n, &d->period);
    } else if (!std::strcmp(id, "buffer")) {
      snd_config_get_integer(n, &d->buffer);
    } else if (!std::strcmp(id, "start_delay_ms")) {
      double ms = 0;
      if (snd_config_get_ireal(n, &ms) == 0) d->start_delay = ms / 1e3;
    } else if (!std::strcmp(id, "file")) {
      const char* text = nullptr;
      if (snd_config_get_string(n, &text) == 0) d->path = text;
    }
  }
  if (!d->path.empty()) {
    d->out = ::open(d->path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat file {};
    d->stamp_first = d->out >= 0 && fstat(d->out, &file) == 0 && file.st_size == 0;
    std::ifstream clock(d->path + ".clock");
    double idle = -1;
    if (clock >> idle) d->idle_since = idle;
  }
  d->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  d->io.version = SND_PCM_IOPLUG_VERSION;
  d->io.name = "tweem bench: drifting card";
  d->io.callback = &kCallbacks;
  d->io.private_data = d;
  d->io.poll_fd = d->timer;
  d->io.poll_events = POLLIN;
  d->io.mmap_rw = 0;
  int err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
  if (err < 0) {
    if (d->out >= 0) close(d->out);
    close(d->timer);
    delete d;
    return err;
  }
  const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned int formats[] = {SND_PCM_FORMAT_S16};
  const unsigned int rates[] = {kRate};
  // Sizes are set in bytes: with a fixed size the card is mono, 2 bytes a frame.
  const bool fixed = d->period > 0 || d->buffer > 0;
  const auto period_min = static_cast<unsigned>(d->period > 0 ? d->period * 2 : 256),
             period_max = static_cast<unsigned>(d->period > 0 ? d->period * 2 : 1 << 20),
             buffer_min = static_cast<unsigned>(d->buffer > 0 ? d->buffer * 2 : 4096),
             buffer_max = static_cast<unsigned>(d->buffer > 0 ? d->buffer * 2 : 1 << 22);
  if ((err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_CHANNELS, 1,
                                             fixed ? 1 : 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_RATE, 1, rates)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, period_min,
                                             period_max)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, buffer_min,
                                             buffer_max)) < 0) {
    snd_pcm_ioplug_delete(&d->io);
    return err;
  }
  *pcmp = d->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(drift);
}
