// Every way out puts back what the start set, as a terminal sees it: the keyboard mode
// pushed at start is popped on each (and again pushed after a stop and continue); the
// exit prompt is not ended by a key typed before it; a fatal error cuts a sounding tone
// before the prompt waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "console/keys.h"
#include "support/pty_run.h"
#include "support/tmux.h"
#include "support/wav.h"

namespace tweem::test {
namespace {

using namespace std::chrono_literals;

// The keyboard mode's pushes (+) and pops (-) in the order they were written.
std::string keyboard_mode_changes(const std::string& output) {
  std::string changes;
  for (std::size_t at = output.find('\x1b'); at != std::string::npos;
       at = output.find('\x1b', at + 1)) {
    const std::string_view rest = std::string_view(output).substr(at);
    if (rest.starts_with(kKittyPushDisambiguate)) changes += '+';
    if (rest.starts_with(kKittyPop)) changes += '-';
  }
  return changes;
}

PtyOptions kitty_terminal(int columns = 80) {
  PtyOptions options;
  options.columns = columns;
  options.keyboard_answer = "\x1b[?0u";  // speaks the protocol, no flags set yet
  return options;
}

TEST(EndTest, KeyboardModePushedAtStartIsPoppedOnEveryWayOut) {
  struct Case {
    const char* what;
    int columns;
    int signal;  // 0: Enter ends it
    const char* changes;
  };
  const Case cases[] = {
      {"Enter", 80, 0, "+-"},         {"a fatal error, its prompt answered", 40, 0, "+-"},
      {"SIGTERM", 80, SIGTERM, "+-"}, {"SIGHUP", 80, SIGHUP, "+-"},
      {"SIGINT", 80, SIGINT, "+-"},   {"SIGQUIT", 80, SIGQUIT, "+-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyProgram run(kitty_terminal(c.columns));
    ASSERT_TRUE(run.started());
    if (c.columns < 76) {
      ASSERT_TRUE(run.wait_for_output("Hit any key"));
      std::this_thread::sleep_for(400ms);  // past the prompt's pause
    } else {
      ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
    }
    if (c.signal != 0) {
      run.signal(c.signal);
    } else {
      run.type("\r");
    }
    const auto status = run.exit_status();
    ASSERT_TRUE(status.has_value());
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal);
    } else {
      EXPECT_TRUE(exited_with_zero(status));
    }
    EXPECT_EQ(keyboard_mode_changes(run.output()), c.changes);
  }
}

TEST(EndTest, StopPopsTheKeyboardModeAndContinuePushesItAgain) {
  PtyProgram run(kitty_terminal());
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  const std::size_t before_stop = run.output().size();
  run.signal(SIGTSTP);
  ASSERT_TRUE(run.stopped());
  // What the stop wrote may still be on its way when the process is seen stopped.
  ASSERT_TRUE(run.wait_for_output(std::string(kKittyPop), 5s, before_stop));
  const std::size_t at_stop = run.output().size();
  EXPECT_EQ(keyboard_mode_changes(run.output()), "+-");
  run.signal(SIGCONT);
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!", 10s, at_stop)) << "the panel drawn again";
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
  EXPECT_EQ(keyboard_mode_changes(run.output()), "+-+-");
}

TEST(EndTest, TerminalWithoutTheProtocolGetsNeitherPushNorPop) {
  PtyOptions options;  // ignores the keyboard query
  PtyProgram run(options);
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
  EXPECT_EQ(keyboard_mode_changes(run.output()), "");
}

// On a 40-column terminal the panel is refused at once: the report, then the prompt.
TEST(EndTest, KeyTypedBeforeTheExitPromptDoesNotEndIt) {
  TempDir home;
  std::ofstream(home / ".asoundrc") << "pcm.!default { type null }\n";
  TmuxPane pane(40, 25, home.path());
  // The key reaches the terminal while the shell sleeps, before tweem starts.
  pane.type_line("sleep 1; " + shell_quote(tweem_binary()) + "; echo ended $?");
  std::this_thread::sleep_for(300ms);
  pane.send_keys("x");
  const auto prompt_shows = [&] {
    const auto screen = pane.screen();
    for (int row = 1; row <= 25; ++row) {
      if (screen->text(row).find("Hit any key") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(wait_until(prompt_shows));
  const auto ended = [&] {
    const auto screen = pane.screen();
    for (int row = 1; row <= 25; ++row) {
      if (screen->text(row).find("ended 0") != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_FALSE(wait_until(ended, 1500ms)) << "the key typed ahead ended the prompt";
  pane.send_keys("y");
  EXPECT_TRUE(wait_until(ended));
}

// A program of the tests' own queues a 500 Hz tone and a long 800 Hz one, then makes a
// refused call 0.3 s into the 800 Hz tone.
TEST(EndTest, FatalErrorWhileAToneSoundsCutsItBeforeThePromptWaits) {
  TempDir home;
  const auto wav = home / "sound.wav";
  std::ofstream(home / ".asoundrc") << "pcm.!default { type file slave.pcm { type null } file \""
                                    << wav.string() << "\" format \"wav\" }\n";
  TmuxPane pane(80, 25, home.path());
  pane.type_line(shell_quote(std::string(TWEEM_TEST_PROGRAMS) + "/refused_during_tone") +
                 "; echo ended $?");
  const auto shows = [&](const std::string& text) {
    return [&pane, text] {
      const auto screen = pane.screen();
      for (int row = 1; row <= 25; ++row) {
        if (screen->text(row).find(text) != std::string::npos) return true;
      }
      return false;
    };
  };
  ASSERT_TRUE(wait_until(shows("Hit any key")));
  // The 800 Hz tone is about 2.3 s long: wait it out before the key.
  std::this_thread::sleep_for(2500ms);
  pane.send_keys("Enter");
  ASSERT_TRUE(wait_until(shows("ended 0")));
  const std::optional<WavFile> read = read_wav(wav);
  ASSERT_TRUE(read.has_value());
  const WavFile& sound = *read;
  const std::vector<Span> spans = sounding_spans(sound.samples);
  ASSERT_FALSE(spans.empty()) << "the 500 Hz tone sounded";
  const double last_sound = static_cast<double>(spans.back().end) / sound.rate;
  const double first_sound = static_cast<double>(spans.front().begin) / sound.rate;
  // The 500 Hz tone (about 0.23 s) and some of the 800 Hz one (a capture opened late on
  // the tone clock's thread keeps the first tone whole, so it ends that much short of the
  // stop); had the tone sounded on through the prompt, more than 2 s would be heard.
  EXPECT_LT(last_sound - first_sound, 1.0);
  EXPECT_GT(last_sound - first_sound, 0.2);
}

}  // namespace
}  // namespace tweem::test
