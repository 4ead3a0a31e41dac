// The alert through a real PulseAudio server, as most desktops play it: the real binary in
// tmux, ALSA's default device the pulse plugin, the server a user-mode one of the test's
// own on a null sink whose monitor is recorded. What is heard must be what the alert
// plays (the alternation, then the farewell run), and the bar must flip with its tone,
// not a tone or a second before it.
#include "support/pulse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/sync.h"
#include "support/tmux.h"

namespace tweem::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kTimerHz = 1193180;
constexpr double kToneMs = 132 * 2048 / kTimerHz * 1000;  // 4 Ticks: 226.6 ms
// A flip counts as in step within this of its tone's start: far above what a player
// needs (a buffer or two), far below a tone (226 ms) or the second a server can add.
constexpr double kInStepMs = 60;

// What the pane's program writes, as tmux reads it (pipe-pane), stamped on arrival by a
// thread of the test's own: the terminal's own timing, which polling the pane with
// capture-pane could only tell to some 20 ms plus a tmux round trip.
class PaneOutput {
 public:
  PaneOutput(TmuxPane& pane, const fs::path& fifo) {
    mkfifo(fifo.c_str(), 0600);
    fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_ = std::thread([this] { run(); });
    pane.tmux("pipe-pane -o " + shell_quote("exec cat > " + shell_quote(fifo.string())));
  }
  ~PaneOutput() {
    stopping_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  PaneOutput(const PaneOutput&) = delete;
  PaneOutput& operator=(const PaneOutput&) = delete;

  StampedOutput stamped() const {
    const std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  void run() {
    bool writer_seen = false;
    char buffer[65536];
    while (!stopping_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      const auto at = std::chrono::steady_clock::now();
      if (n > 0) {
        writer_seen = true;
        const std::lock_guard lock(mutex_);
        output_.add(std::string_view(buffer, static_cast<std::size_t>(n)), at);
      } else if (n == 0 && writer_seen) {
        break;  // tmux stopped the pipe
      }
    }
  }

  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  StampedOutput output_;
};

std::string listing(const FlipOffsets& offsets) {
  std::ostringstream out;
  for (const double ms : offsets.milliseconds) out << " " << static_cast<int>(std::lround(ms));
  return out.str();
}

// One run: the alert until `key_after` past the end of its first pass, then Enter.
void expect_heard_in_step(std::chrono::milliseconds key_after) {
  TempDir dir;
  PulseServer server(dir / "server");
  ASSERT_TRUE(server.ready()) << "the server did not start (scripts/deps.sh test installs it):\n"
                              << server.log();
  PulseRecorder recorder(server);
  ASSERT_TRUE(recorder.recording()) << recorder.error() << "\n" << server.log();
  const fs::path home = dir / "home";
  server.make_client_home(home);

  {
    TmuxPane pane(80, 25, home);
    PaneOutput output(pane, dir / "output");
    pane.type_line(shell_quote(tweem_binary()) + "; echo $? > " +
                   shell_quote((home / "status").string()));
    // A few passes once the first has ended, then Enter.
    ASSERT_TRUE(wait_until([&] { return pane.screen()->text(20, 32, 41) == "COMPLETE!!"; }))
        << "the alert's first pass did not end";
    std::this_thread::sleep_for(key_after);
    pane.send_keys("Enter");
    ASSERT_TRUE(wait_until([&] { return !read_file(home / "status").empty(); }, 15s))
        << "tweem did not end after Enter";
    EXPECT_EQ(read_file(home / "status"), "0\n");
    EXPECT_NE(pane.screen()->text(19).find("Thank you for using TWEEM"), std::string::npos);
    // What the server still held when tweem ended reaches the monitor soon after.
    std::this_thread::sleep_for(500ms);
    recorder.stop();

    ASSERT_LT(recorder.spread(), 5ms) << "the recording's samples cannot be placed in time";
    const Heard heard = what_was_heard({recorder.samples(), PulseRecorder::kRate,
                                        recorder.first_sample_at(), 1.0 / PulseRecorder::kRate});

    // The alternation: tones of 500 and 800 Hz of 4 Ticks with no silence between them;
    // the first may be cut short by a late start. The length is held to 20 ms, which a
    // tone of a Tick more or less (55 ms) misses by far; a catch-up that drops some ms of
    // sound to stay with the clock when the server's delay jitters on a busy machine
    // passes (seen: 11 ms; the file capture's tests hold boundaries to a sample, the
    // benchmark counts such tones).
    ASSERT_GE(heard.alternation.size(), 6u) << "a few passes heard";
    for (std::size_t i = 0; i < heard.alternation.size(); ++i) {
      const HeardTone& tone = heard.alternation[i];
      EXPECT_NEAR(tone.frequency, kTimerHz / (i % 2 ? 1491 : 2386), 0.5) << "tone " << i;
      if (i > 0 && i + 1 < heard.alternation.size()) {
        EXPECT_NEAR(tone.milliseconds(), kToneMs, 20.0) << "tone " << i << " of 4 Ticks";
      }
    }
    EXPECT_EQ(heard.silent_between, 0u) << "in " << heard.gaps_between << " gaps";

    // The farewell run after it: 1000 to 700 Hz heard, each about whole (56.6 ms; the
    // last may lose its last Fast tick to the end). Sound written ahead of what was known
    // (silence where the next tone came) is not taken back by the server: it would cut
    // the starts off.
    for (const double hz : {1000.0, 925.0, 850.0, 775.0, 700.0}) {
      const std::optional<HeardTone> tone = heard_tone(heard.after, hz);
      EXPECT_TRUE(tone.has_value()) << hz << " Hz of the farewell heard";
      if (tone) {
        EXPECT_GE(tone->milliseconds(), 45.0) << hz << " Hz of the farewell, ms";
      }
    }

    // Every sweep with its tone, each flip within kInStepMs of that tone's start. The
    // last pass's 800 Hz tone has no flip of its own: the key is seen after its sweep was
    // drawn, and the thank-you line drawn at once goes out with it.
    const StampedOutput stamped = output.stamped();
    const FlipOffsets offsets = flip_offsets(bar_flips(stamped), heard.alternation);
    EXPECT_GE(offsets.milliseconds.size() + 1, heard.alternation.size())
        << "a flip for every tone heard but the last";
    EXPECT_LE(offsets.unheard, 2u) << "flips before the first tone heard: the sound starts "
                                      "within a pass of the picture";
    EXPECT_EQ(offsets.mismatched, 0u) << "▄ with 500 Hz, ▀ with 800 Hz";
    ASSERT_GE(offsets.milliseconds.size(), 5u);
    EXPECT_LE(std::abs(offsets.worst()), kInStepMs)
        << "flip against its tone's start, ms (negative: the picture first):" << listing(offsets);
    const auto thanks = first_shown(stamped, 19, "Thank you for using TWEEM");
    ASSERT_TRUE(thanks.has_value());
    const double thanks_ms =
        std::chrono::duration<double, std::milli>(*thanks - heard.alternation.back().start).count();
    EXPECT_LE(std::abs(thanks_ms), kInStepMs)
        << "the thank-you line against the last 800 Hz tone's start, ms: " << thanks_ms;
    if (testing::Test::HasFailure()) {
      const fs::path kept = fs::temp_directory_path() / "tweem-pulse-test-heard.wav";
      recorder.save_wav(kept);
      std::cerr << "what was heard: " << kept.string() << "\n";
    }
  }
}

// Where in a pass the key comes decides how much of the farewell is still to be played
// when tweem ends: a few passes in, then at a third and at two thirds of a pass later.
TEST(PulseTest, AlternationFarewellAndTheBarInStepThroughARealServer) {
  for (const auto key_after : {1500ms, 1650ms, 1800ms}) {
    SCOPED_TRACE(testing::Message() << "Enter " << key_after.count() << " ms after the first pass");
    expect_heard_in_step(key_after);
  }
}

}  // namespace
}  // namespace tweem::test
