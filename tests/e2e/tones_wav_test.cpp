// Tones through real ALSA into a WAV file: the "default" PCM of a temporary HOME is a
// file capture over a null device, which takes samples as fast as they come, so all
// pacing is the tone clock's own. Then through the bench's card (bench/drift_pcm.cpp, an
// ALSA plugin that plays in real time as a card does, small buffers, a late start, a
// drifting clock), which notes when it heard each frame: the tones must be heard when
// the tone clock says they begin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/tmux.h"
#include "support/wav.h"

extern char** environ;

namespace tweem::test {
namespace {

constexpr double kTimerHz = 1193180;
constexpr int kTones = 24;

// A program run under its own HOME, its standard output and error kept in files.
class Player {
 public:
  Player(const TempDir& home, std::vector<std::string> args) : home_(home) {
    std::vector<std::string> env = {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    args.insert(args.begin(), std::string(TWEEM_TEST_PROGRAMS) + "/tone_player");
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, (home / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, (home / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const int failed = posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (failed) pid_ = -1;
  }
  ~Player() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  bool started() const { return pid_ > 0; }
  void signal(int number) const { kill(pid_, number); }
  int wait() {  // the raw wait status
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  std::string out() const { return read_file(home_ / "stdout"); }
  std::string err() const { return read_file(home_ / "stderr"); }

 private:
  const TempDir& home_;
  pid_t pid_ = -1;
};

void capture_to(const TempDir& home, const std::filesystem::path& wav) {
  std::ofstream(home / ".asoundrc") << "pcm.!default { type file slave.pcm { type null } file \""
                                    << wav.string() << "\" format \"wav\" }\n";
}

// The alternation as found in the capture: 500 Hz first, boundaries every 132 Fast
// ticks from the first 500-to-800 boundary on, each within a sample of where the
// running tick count puts it.
void expect_exact_alternation(const WavFile& wav, int at_least) {
  ASSERT_EQ(wav.channels, 1u);
  const std::vector<Span> spans = sounding_spans(wav.samples);
  ASSERT_FALSE(spans.empty());
  // Everything from the first tone to the last sounds: not one silent sample between.
  const Span sound = spans.front();
  const std::vector<FoundTone> tones = find_tones(wav.samples, wav.rate, sound);
  ASSERT_GE(static_cast<int>(tones.size()), at_least);
  const double frames_per_tick = 2048.0 * wav.rate / kTimerHz;
  const double first_boundary = tones[1].start;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const double divisor = i % 2 ? 1491 : 2386;
    EXPECT_NEAR(tones[i].frequency, kTimerHz / divisor, 0.05) << "tone " << i;
    if (i == 0) continue;
    const double ideal = first_boundary + (i - 1.0) * 132 * frames_per_tick;
    EXPECT_NEAR(tones[i].start, ideal, 1.0) << "boundary before tone " << i;
  }
  // The first tone is whole too (its start is where sound begins).
  EXPECT_NEAR(tones[1].start - tones[0].start, 132 * frames_per_tick, 1.0);
}

TEST(TonesWav, AlternationIsGapFreeExactAndTheFileComplete) {
  TempDir home;
  const std::filesystem::path wav_path = home / "out.wav";
  capture_to(home, wav_path);
  Player run(home, {"alternate", std::to_string(kTones)});
  ASSERT_TRUE(run.started());
  const int status = run.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.err();
  EXPECT_EQ(run.out(), "alsa\n");
  EXPECT_EQ(run.err(), "");

  const std::optional<WavFile> wav = read_wav(wav_path);
  ASSERT_TRUE(wav.has_value());
  EXPECT_TRUE(wav->complete()) << "riff " << wav->riff_size << " data " << wav->data_size
                               << " bytes " << wav->data_bytes;
  const std::vector<Span> spans = sounding_spans(wav->samples);
  ASSERT_EQ(spans.size(), 1u) << "one stretch of sound, silence only before and after";
  expect_exact_alternation(*wav, kTones);
  // The rest after the last tone is silence, not the end of the file.
  EXPECT_LT(spans[0].end, wav->samples.size());
  EXPECT_EQ(find_tones(wav->samples, wav->rate, spans[0]).size(), std::size_t{kTones});
}

TEST(TonesWav, SigtermWhilePlayingLeavesACompleteFile) {
  TempDir home;
  const std::filesystem::path wav_path = home / "out.wav";
  capture_to(home, wav_path);
  Player run(home, {"forever"});
  ASSERT_TRUE(run.started());
  // Let it play a dozen tones (about 2.7 s of sound) before the signal.
  const std::uintmax_t enough = 44 + 2 * 48000 * 3;
  ASSERT_TRUE(wait_until([&] {
    std::error_code error;
    return std::filesystem::file_size(wav_path, error) > enough && !error;
  }));
  run.signal(SIGTERM);
  const int status = run.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_EQ(run.err(), "");

  const std::optional<WavFile> wav = read_wav(wav_path);
  ASSERT_TRUE(wav.has_value());
  EXPECT_TRUE(wav->complete()) << "riff " << wav->riff_size << " data " << wav->data_size
                               << " bytes " << wav->data_bytes;
  expect_exact_alternation(*wav, 10);
}

TEST(TonesWav, NoCardPicksTheNextOutputWithoutAWord) {
  if (access("/dev/input", F_OK) == 0) GTEST_SKIP() << "a PC speaker may be reachable here";
  TempDir home;
  // A default PCM that cannot open: ALSA would complain on standard error.
  std::ofstream(home / ".asoundrc") << "pcm.!default { type hw card 99 }\n";
  Player silent(home, {"pick"});
  ASSERT_TRUE(silent.started());
  silent.wait();
  EXPECT_EQ(silent.err(), "");
  // No PC speaker reaches this run: no input devices, and its output is no console.
  EXPECT_EQ(silent.out(), "silent\n");
  Player bell(home, {"pick", "bell"});
  bell.wait();
  EXPECT_EQ(bell.err(), "");
  EXPECT_EQ(bell.out(), "bell\n");
}

// ---- through a card that plays in real time -----------------------------------------

std::filesystem::path card_plugin() {
  return std::filesystem::path(TWEEM_TEST_PROGRAMS).parent_path() / "bench" /
         "libasound_module_pcm_drift.so";
}

struct CardCase {
  const char* what;
  const char* settings;  // of the bench card
  double period_ms;      // how coarsely it tells its position
  double ppm;
};

// tone_player's report: when each tone begins by the rules, the stop, the end of close().
struct Played {
  std::vector<double> starts;
  double stop = 0, closed = 0;
};

Played parse_played(const std::string& out) {
  Played played;
  std::istringstream lines(out);
  std::string word;
  while (lines >> word) {
    if (word == "start") {
      std::size_t index;
      double at;
      lines >> index >> at;
      played.starts.push_back(at);
    } else if (word == "stop") {
      lines >> played.stop;
    } else if (word == "closed") {
      lines >> played.closed;
    }
  }
  return played;
}

class ThroughACard : public ::testing::TestWithParam<CardCase> {};

TEST_P(ThroughACard, TonesAreHeardWhenTheToneClockSaysAndTheEndCutsAtTheStop) {
  const CardCase c = GetParam();
  if (!std::filesystem::exists(card_plugin())) GTEST_SKIP() << "no bench card plugin built";
  TempDir home;
  const std::filesystem::path heard_path = home / "heard.raw";
  std::ofstream(home / ".asoundrc")
      << "pcm_type.drift { lib \"" << card_plugin().string() << "\" }\npcm.!default { type drift "
      << c.settings << " file \"" << heard_path.string() << "\" }\n";
  constexpr int kAlternation = 8;
  Player run(home, {"farewell", std::to_string(kAlternation)});
  ASSERT_TRUE(run.started());
  const int status = run.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.err();
  const std::string out = run.out();
  ASSERT_EQ(out.substr(0, 5), "alsa\n") << "the card is used, whatever its buffer";
  const Played played = parse_played(out);
  ASSERT_EQ(played.starts.size(), kAlternation + 7u);

  // The recording, on the monotonic clock: frame i heard at `first` + i / card rate.
  const std::string raw = read_file(heard_path);
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  const double first = std::stod(read_file(home / "heard.raw.time"));
  const double card_rate = 48000 * (1 + c.ppm * 1e-6);
  auto heard_at = [&](double frame) { return first + frame / card_rate; };

  const std::vector<Span> spans = sounding_spans(samples);
  ASSERT_EQ(spans.size(), 1u) << "one stretch of sound: no gap between the tones";
  const std::vector<FoundTone> tones = find_tones(samples, 48000, spans[0]);
  // The farewell's first five, 625 and 550 Hz cut by the end, after the alternation; a
  // late start skips what was already past on the tone clock, never plays it late. The
  // card's first period or so may still hold what was written for it before it began.
  const std::vector<double> farewell = {1000, 925, 850, 775, 700};
  ASSERT_GE(tones.size(), farewell.size() + 4);
  auto frequency_of = [&](std::size_t k) {
    return k < kAlternation ? (k % 2 ? 800.25 : 500.08) : farewell[k - kAlternation];
  };
  // Once the card's first period is out, what it plays is what the tone clock says then,
  // also in the middle of a tone that began before the card did.
  const double settled = first + (c.period_ms + 5) / 1e3;
  const auto sounding = std::find_if(tones.begin(), tones.end(), [&](const FoundTone& t) {
    return heard_at(t.start) <= settled && settled < heard_at(t.end);
  });
  const auto due = std::upper_bound(played.starts.begin(), played.starts.end(), settled);
  ASSERT_NE(sounding, tones.end()) << c.what;
  ASSERT_NE(due, played.starts.begin()) << c.what;
  EXPECT_NEAR(sounding->frequency, frequency_of(due - played.starts.begin() - 1), 1.5)
      << c.what << ": a period after the card began, an earlier tone is still heard";
  for (std::size_t i = 0; i < tones.size(); ++i) {
    // Matched from the end: the tone's index in what was played.
    const std::size_t k = kAlternation + farewell.size() - (tones.size() - i);
    if (k >= played.starts.size() || played.starts[k] < settled) continue;
    EXPECT_NEAR(tones[i].frequency, frequency_of(k), 1.5) << c.what << ", tone " << i;
    // A period, for the coarse position, and some milliseconds for the rest.
    const double off_ms = (heard_at(tones[i].start) - played.starts[k]) * 1e3;
    EXPECT_LE(std::abs(off_ms), c.period_ms + 5) << c.what << ", tone " << i << " heard late";
  }
  // 700 Hz ends at the stop's tick, and the end comes soon after: no fixed drain.
  const double end_ms = (heard_at(tones.back().end) - played.stop) * 1e3;
  EXPECT_LE(std::abs(end_ms), c.period_ms + 5) << c.what;
  EXPECT_LT((played.closed - played.stop) * 1e3, c.period_ms + 60) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, ThroughACard,
    ::testing::Values(CardCase{"period 1024, buffer 4096", "period 1024 buffer 4096", 21.3, 0},
                      CardCase{"period 256, buffer 1024", "period 256 buffer 1024", 5.3, 0},
                      CardCase{"heard 300 ms after its start",
                               "period 1024 buffer 4096 start_delay_ms 300", 21.3, 0},
                      CardCase{"200 ppm fast, its own sizes", "ppm 200", 25, 200},
                      CardCase{"200 ppm slow, late",
                               "period 1200 buffer 4800 start_delay_ms 150 ppm -200", 25, -200}));

}  // namespace
}  // namespace tweem::test
