// Tones through real ALSA into a WAV file: the "default" PCM of a temporary HOME is a
// file capture over a null device, which takes samples as fast as they come, so all
// pacing is the tone clock's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace tweem::test
