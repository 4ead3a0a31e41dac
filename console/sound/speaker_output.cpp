#include "console/sound/speaker_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

namespace tweem {
namespace {

// ---- a file descriptor that closes itself --------------------------------------------

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The pcspkr driver divides its own timer rate, two cycles off the console's.
constexpr long kPcspkrTimerHz = 1'193'182;

// ---- evdev: EV_SND / SND_TONE in hertz -----------------------------------------------

class EvdevSpeaker final : public SoundOutput {
 public:
  explicit EvdevSpeaker(Fd fd) : fd_(std::move(fd)) {}
  ~EvdevSpeaker() override { send(0); }

  std::string_view name() const override { return "pcspkr"; }
  void play(std::span<const ToneChange> changes, std::uint64_t) override {
    if (changes.empty()) return;
    const std::uint16_t divisor = changes.back().divisor;  // only the latest is heard
    send(is_audible(divisor) ? pcspkr_value(divisor) : 0);
  }
  void silence(std::uint64_t) override { send(0); }

 private:
  void send(int hertz) {
    if (hertz == sent_) return;
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = hertz;
    if (::write(fd_.get(), &event, sizeof event) == sizeof event) sent_ = hertz;
  }

  Fd fd_;
  int sent_ = -1;
};

constexpr int kLongBits = 8 * sizeof(unsigned long);
constexpr std::size_t longs_for(int bits) {
  return (bits + kLongBits - 1) / kLongBits;
}

bool has_bit(const unsigned long* bits, int bit) {
  return (bits[bit / kLongBits] >> (bit % kLongBits)) & 1UL;
}

bool is_tone_device(int fd) {
  unsigned long types[longs_for(EV_MAX + 1)] = {};
  unsigned long sounds[longs_for(SND_MAX + 1)] = {};
  return ioctl(fd, EVIOCGBIT(0, sizeof types), types) >= 0 && has_bit(types, EV_SND) &&
         ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) >= 0 && has_bit(sounds, SND_TONE);
}

Fd open_tone_device(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd && is_tone_device(fd.get())) return fd;
  return Fd();
}

std::unique_ptr<SoundOutput> open_evdev_speaker() {
  if (Fd fd = open_tone_device("/dev/input/by-path/platform-pcspkr-event-spkr")) {
    return std::make_unique<EvdevSpeaker>(std::move(fd));
  }
  DIR* dir = ::opendir("/dev/input");
  if (dir == nullptr) return nullptr;
  std::unique_ptr<SoundOutput> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("event", 0) != 0) continue;
    if (Fd fd = open_tone_device("/dev/input/" + name)) {
      found = std::make_unique<EvdevSpeaker>(std::move(fd));
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// ---- KIOCSOUND: the timer divisor itself ---------------------------------------------

class ConsoleSpeaker final : public SoundOutput {
 public:
  explicit ConsoleSpeaker(Fd fd) : fd_(std::move(fd)) {}
  ~ConsoleSpeaker() override { send(0); }

  std::string_view name() const override { return "console"; }
  void play(std::span<const ToneChange> changes, std::uint64_t) override {
    if (changes.empty()) return;
    const std::uint16_t divisor = changes.back().divisor;
    send(is_audible(divisor) ? divisor : 0);
  }
  void silence(std::uint64_t) override { send(0); }

 private:
  void send(int divisor) {
    // Setting the same divisor again would restart the square wave mid-tone.
    if (divisor == sent_) return;
    if (ioctl(fd_.get(), KIOCSOUND, static_cast<unsigned long>(divisor)) == 0) sent_ = divisor;
  }

  Fd fd_;
  int sent_ = -1;
};

// Only the virtual console this program runs on: reaching for /dev/tty0 from a terminal
// emulator would sound a speaker of a console the user is not looking at.
std::unique_ptr<SoundOutput> open_console_speaker() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    char type = 0;
    if (ioctl(fd, KDGKBTYPE, &type) != 0) continue;
    Fd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (own && ioctl(own.get(), KIOCSOUND, 0UL) == 0) {
      return std::make_unique<ConsoleSpeaker>(std::move(own));
    }
  }
  return nullptr;
}

}  // namespace

int pcspkr_value(std::uint16_t divisor) {
  if (divisor == 0) return 0;
  // The driver's division drops the remainder: of the values around the quotient, the
  // one whose division lands nearest.
  const long around = kPcspkrTimerHz / divisor;
  long best = std::max(around, 1L);
  const auto miss = [divisor](long value) { return std::labs(kPcspkrTimerHz / value - divisor); };
  for (long value = std::max(around - 1, 1L); value <= around + 2; ++value) {
    if (miss(value) < miss(best)) best = value;
  }
  return static_cast<int>(best);
}

std::unique_ptr<SoundOutput> open_speaker_output() {
  if (std::unique_ptr<SoundOutput> evdev = open_evdev_speaker()) return evdev;
  return open_console_speaker();
}

}  // namespace tweem
