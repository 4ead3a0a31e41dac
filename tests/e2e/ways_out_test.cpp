// Every way out of the real binary in tmux leaves the terminal as it was: its settings,
// the cursor mark, the colours; the sound device closed; the exit status the way out
// gives. And the ways to be paused or disturbed that do not end it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "support/tweem_run.h"
#include "support/wav.h"

namespace tweem::test {
namespace {

using namespace std::chrono_literals;

// After tweem, a marker in the shell's own colours shows whether tweem's were reset.
const RunOptions kWithMarker{.after = "printf Z"};

void expect_terminal_as_before(TweemRun& run) {
  EXPECT_EQ(run.settings_after(), run.settings_before());
  const auto cursor = run.pane().cursor();
  EXPECT_TRUE(cursor.visible);
  const auto screen = run.pane().screen();
  ASSERT_GT(cursor.column, 1);
  const TermCell marker = screen->cell(cursor.row, cursor.column - 1);
  EXPECT_EQ(marker.character, U'Z');
  EXPECT_EQ(marker.foreground, TermColour{});
  EXPECT_EQ(marker.background, TermColour{});
  EXPECT_FALSE(marker.blink);
}

bool alive(const std::string& pid) {
  return ::kill(std::stoi(pid), 0) == 0;
}

TEST(WaysOutTest, SignalsFromOutsideDuringTheCycleRestoreAndEndByTheSignal) {
  struct Case {
    const char* name;
    int number;
  };
  const Case cases[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TweemRun run(kWithMarker);
    ASSERT_TRUE(run.alerting());
    const auto pid = run.pid();
    ASSERT_TRUE(pid);
    run_command(std::string("kill -") + c.name + " " + *pid);
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.status(), std::to_string(128 + c.number) + "\n");
    expect_terminal_as_before(run);
    const auto wav = read_wav(run.wav_path());
    ASSERT_TRUE(wav.has_value());
    EXPECT_TRUE(wav->complete()) << "the sound device was closed";
  }
}

TEST(WaysOutTest, EnterAndEndOfInputAndTheFatalErrorLeaveTheTerminalAsItWas) {
  struct Case {
    const char* name;
    RunOptions options;
    std::string keys;  // pressed until tweem ends
  };
  const Case cases[] = {
      {"Enter", {.after = "printf Z"}, "Enter"},
      {"end of input", {.redirect = "</dev/null", .after = "printf Z"}, ""},
      {"fatal error", {.columns = 40, .after = "printf Z"}, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TweemRun run(c.options);
    if (!c.keys.empty()) {
      ASSERT_TRUE(wait_until([&] {
        run.pane().send_keys(c.keys);
        return run.ended(400ms);
      }));
    }
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.status(), "0\n");
    expect_terminal_as_before(run);
  }
}

TEST(WaysOutTest, StoppedAndContinuedGivesTheShellASaneTerminalMeanwhile) {
  TweemRun run(kWithMarker);
  ASSERT_TRUE(run.alerting());
  const std::string raw = run.settings_now();
  ASSERT_NE(raw, run.settings_before());
  const auto pid = run.pid();
  ASSERT_TRUE(pid);

  run_command("kill -TSTP " + *pid);
  ASSERT_TRUE(wait_until([&] { return run.settings_now() == run.settings_before(); }));
  EXPECT_TRUE(wait_until([&] { return run.pane().cursor().visible; }));

  run_command("kill -CONT " + *pid);
  ASSERT_TRUE(wait_until([&] { return run.settings_now() == raw; })) << "raw mode again";
  EXPECT_TRUE(wait_until([&] { return !run.pane().cursor().visible; }));
  EXPECT_FALSE(run.ended(600ms)) << "the alert goes on";

  run.pane().send_keys("Enter");
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.status(), "0\n");
  expect_terminal_as_before(run);
}

TEST(WaysOutTest, StopSignalAndContinueLetTheAlertGoOn) {
  TweemRun run({});
  ASSERT_TRUE(run.alerting());
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  run_command("kill -STOP " + *pid);
  std::this_thread::sleep_for(300ms);
  run_command("kill -CONT " + *pid);
  EXPECT_FALSE(run.ended(600ms));
  run.pane().send_keys("Enter");
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.status(), "0\n");
  EXPECT_NE(run.pane().screen()->text(19).find("Thank you for using TWEEM"), std::string::npos);
}

TEST(WaysOutTest, TerminalGoingAwayEndsTheProgram) {
  TweemRun run({});
  ASSERT_TRUE(run.alerting());
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  run.pane().tmux("kill-server");
  EXPECT_TRUE(wait_until([&] { return !alive(*pid); })) << "ended, not spinning";
}

// The frame's top and bottom edges with the shadow beside them, columns 7 to 76: drawn
// once, with the panel, and never again unless everything is drawn again.
std::string frame_edge(const char* left, const char* right) {
  std::string edge = left;
  for (int column = 8; column <= 74; ++column) edge += "\u2550";
  return edge + right + "\u2588";
}

TEST(WaysOutTest, ResizedDuringTheCycleDrawsAgainAndGoesOn) {
  TweemRun run({});
  ASSERT_TRUE(run.alerting());
  const std::string top = frame_edge("\u2552", "\u2555");
  const std::string bottom = frame_edge("\u2558", "\u255b");
  const auto edges_drawn = [&] {
    const auto screen = run.pane().screen();
    return screen->text(17, 7, 76) == top && screen->text(21, 7, 76) == bottom;
  };
  ASSERT_TRUE(edges_drawn()) << run.pane().tmux("capture-pane -p");

  // Someone else writes over the panel's edges; the alert alone does not put them back.
  // The cursor is saved and restored around it, so that the alert's own moves, made from
  // where it left the cursor, still land where it means them to.
  run_command("printf '\\0337\\033[17;20Hscribbled\\033[21;40Hover\\0338' > " +
              shell_quote(run.pane().tty()));
  std::this_thread::sleep_for(600ms);
  ASSERT_EQ(run.pane().screen()->text(17, 20, 28), "scribbled");
  ASSERT_EQ(run.pane().screen()->text(21, 40, 43), "over");

  run.pane().tmux("resize-window -x 100 -y 30");
  std::this_thread::sleep_for(300ms);
  run.pane().tmux("resize-window -x 80 -y 25");
  EXPECT_TRUE(wait_until(edges_drawn)) << run.pane().tmux("capture-pane -p");

  // The bar goes on changing: the alert was not ended nor stuck by the redraw.
  std::string bar = run.pane().screen()->text(19, 9, 73);
  for (int change = 0; change < 3; ++change) {
    EXPECT_TRUE(wait_until(
        [&] {
          const std::string now = run.pane().screen()->text(19, 9, 73);
          if (now == bar) return false;
          bar = now;
          return true;
        },
        2s));
  }
  EXPECT_TRUE(run.status().empty()) << "still alerting";
  run.pane().send_keys("Enter");
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.status(), "0\n");
  EXPECT_EQ(run.settings_after(), run.settings_before());
}

TEST(WaysOutTest, ClosedPipeOnStandardOutputDoesNotEndTheAlert) {
  TweemRun run({.redirect = "| head -c 1 >/dev/null"});
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(run.ended(100ms)) << "waits for a key like any run";
  run.pane().send_keys("Enter");
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.status(), "0\n");
  EXPECT_EQ(run.settings_after(), run.settings_before());
  EXPECT_TRUE(run.pane().cursor().visible);
}

TEST(WaysOutTest, AMegabyteOfRandomRedirectedInputEndsAfterOnePass) {
  TweemRun run({.before = "head -c 1048576 /dev/urandom > random", .redirect = "<random"});
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.status(), "0\n");
  EXPECT_NE(run.pane().screen()->text(19).find("Thank you for using TWEEM"), std::string::npos);
}

}  // namespace
}  // namespace tweem::test
