// What reaches a user who looked away, as each terminal family sees it: the real binary on
// a pseudo-terminal that answers the start queries as that family does. The notification,
// the title and window attention are set at start and undone in reverse at the end and on
// a stop; over SSH the bell rings with the tones; where the terminal shows SGR 5 steady the
// program blinks the cells itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_run.h"

namespace tweem::test {
namespace {

using namespace std::chrono_literals;

const std::string kTitlePush = "\x1b[22;0t";
const std::string kTitlePop = "\x1b[23;0t";
const std::string kTitleSet = "\x1b]2;COMPLETE!! ";
const std::string kUrgencyOn = "\x1b[?1042h";
const std::string kUrgencyOff = "\x1b[?1042l";
const std::string kKitty = "\x1b]99;";
const std::string kKittyClose = ":p=close;";
const std::string kNotify777 = "\x1b]777;notify;COMPLETE!!;on ";
const std::string kNotify9 = "\x1b]9;";

struct Family {
  const char* name;
  PtyOptions options;
  std::vector<std::string> at_start;  // in this order, before the first pass
  std::vector<std::string> at_end;    // in this order, after the key
  std::vector<std::string> never;
  bool blinks_itself = false;
};

PtyOptions answering(std::optional<std::string> version, std::optional<std::string> mode,
                     std::vector<std::string> environment) {
  PtyOptions options;
  options.version_answer = std::move(version);
  options.mode_answer = std::move(mode);
  options.environment = std::move(environment);
  return options;
}

std::vector<Family> families() {
  return {
      {"kitty",
       answering("\x1bP>|kitty(0.35.2)\x1b\\", "\x1b[?1042;0$y", {"TERM=xterm-kitty"}),
       {kTitlePush, kTitleSet, kKitty},
       {kKittyClose, kTitlePop},
       {kUrgencyOn, kNotify777},
       true},
      {"xterm",
       answering("\x1bP>|XTerm(390)\x1b\\", "\x1b[?1042;2$y", {}),
       {kTitlePush, kTitleSet, kUrgencyOn},
       {kUrgencyOff, kTitlePop},
       {kKitty, kNotify777, kNotify9}},
      {"a VTE terminal",
       answering(std::nullopt, std::nullopt, {"TERM=xterm-256color", "VTE_VERSION=7600"}),
       {kTitlePush, kTitleSet},
       {kTitlePop},
       {kUrgencyOn, kKitty}},
      {"WezTerm",
       answering("\x1bP>|WezTerm 20240203-110809-5046fc22\x1b\\", std::nullopt,
                 {"TERM=xterm-256color", "TERM_PROGRAM=WezTerm"}),
       {kNotify777},
       {},
       {kTitlePush, kUrgencyOn, kKitty}},
      {"a terminal that says nothing",
       answering(std::nullopt, std::nullopt, {}),
       {},
       {},
       {kTitlePush, kTitleSet, kUrgencyOn, kKitty, kNotify777, kNotify9}},
  };
}

// Whether `texts` come in this order in `output` from `from` on; the offset after the last.
std::optional<std::size_t> in_order(const std::string& output,
                                    const std::vector<std::string>& texts, std::size_t from) {
  for (const std::string& text : texts) {
    const std::size_t at = output.find(text, from);
    if (at == std::string::npos) return std::nullopt;
    from = at + text.size();
  }
  return from;
}

// Whether any SGR sequence in `output` sets blinking (parameter 5).
bool sets_blink(const std::string& output) {
  static const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), sgr);
       it != std::sregex_iterator(); ++it) {
    const std::string parameters = ";" + (*it)[1].str() + ";";
    if (parameters.find(";5;") != std::string::npos) return true;
  }
  return false;
}

TEST(ReachTest, EachFamilyGetsWhatItTakesAndHasItUndoneInReverse) {
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    PtyProgram run(family.options);
    // The title and the notification say "COMPLETE!!" too: the pass is seen after the
    // panel's first glyph, ╒.
    ASSERT_TRUE(run.wait_for_output("\xe2\x95\x92"));
    const std::size_t panel = run.output().find("\xe2\x95\x92");
    ASSERT_TRUE(run.wait_for_output("COMPLETE!!", 10s, panel));
    const auto started = in_order(run.output(), family.at_start, 0);
    ASSERT_TRUE(started.has_value()) << "what the start sets, in order";
    EXPECT_LT(*started, panel) << "set before the panel is drawn";
    std::this_thread::sleep_for(1200ms);  // passes with both blink phases
    const std::size_t before_key = run.output().size();
    run.type("\r");
    ASSERT_TRUE(exited_with_zero(run.exit_status()));
    EXPECT_TRUE(in_order(run.output(), family.at_end, before_key).has_value())
        << "undone at the end, in reverse";
    for (const std::string& text : family.never) {
      EXPECT_EQ(run.output().find(text), std::string::npos) << testing::PrintToString(text);
    }
    EXPECT_EQ(sets_blink(run.output()), !family.blinks_itself);
    if (family.blinks_itself) {
      // Hidden for a pass: "TWEEM" and "COMPLETE!!" on the message line written over with
      // blanks in their colours, the text between them skipped.
      const std::string hidden = std::string(5, ' ') + "\x1b[18C" + std::string(10, ' ');
      EXPECT_NE(run.output().find(hidden, panel), std::string::npos);
    }
  }
}

TEST(ReachTest, StopUndoesWhatLastsAndContinueSetsItAgain) {
  PtyProgram run(answering("\x1bP>|XTerm(390)\x1b\\", "\x1b[?1042;2$y", {}));
  ASSERT_TRUE(run.wait_for_output("\xe2\x95\x92"));
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!", 10s, run.output().find("\xe2\x95\x92")));
  const std::size_t before_stop = run.output().size();
  run.signal(SIGTSTP);
  ASSERT_TRUE(run.stopped());
  ASSERT_TRUE(run.wait_for_output(kTitlePop, 5s, before_stop));  // what the stop wrote, read
  EXPECT_TRUE(in_order(run.output(), {kUrgencyOff, kTitlePop}, before_stop).has_value());
  const std::size_t before_continue = run.output().size();
  run.signal(SIGCONT);
  ASSERT_TRUE(run.wait_for_output(kUrgencyOn, 5s, before_continue));
  EXPECT_TRUE(
      in_order(run.output(), {kTitlePush, kTitleSet, kUrgencyOn}, before_continue).has_value());
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
}

// tweem in a tmux pane whose outer terminal is this test's, a kitty by its inherited
// variables: the notification goes out wrapped for tmux's passthrough, and tmux hands
// it on to the outer terminal where passthrough is allowed, and drops it where not.
TEST(ReachTest, InsideTmuxTheNotificationPassesThroughToTheOuterTerminal) {
  for (const bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "allow-passthrough on" : "allow-passthrough off");
    TempDir dir;
    const std::string socket = "tweem-reach-" + std::to_string(::getpid());
    std::ofstream(dir / "tmux.conf")
        << "set -g allow-passthrough " << (allowed ? "on" : "off") << "\nset -g status off\n";
    std::ofstream(dir / "run.sh") << "#!/bin/sh\nexec tmux -L " << socket << " -f "
                                  << (dir / "tmux.conf").string() << " new-session "
                                  << shell_quote(tweem_binary()) << "\n";
    std::filesystem::permissions(dir / "run.sh", std::filesystem::perms::owner_all);
    PtyOptions options;
    options.program = (dir / "run.sh").string();
    options.environment = {"TERM=xterm-kitty", "KITTY_WINDOW_ID=1"};
    options.version_answer = "\x1bP>|kitty(0.35.2)\x1b\\";
    PtyProgram run(options);
    ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
    std::this_thread::sleep_for(1000ms);
    run.type("\r");
    const auto status = run.exit_status();
    run_command("tmux -L " + socket + " kill-server 2>/dev/null");
    ASSERT_TRUE(status.has_value());
    const bool passed = run.output().find(kKitty) != std::string::npos &&
                        run.output().find(":p=body;on ") != std::string::npos;
    EXPECT_EQ(passed, allowed);
    EXPECT_EQ(run.output().find("\x1bPtmux;"), std::string::npos) << "tmux unwraps it";
  }
}

TEST(ReachTest, OverSshTheBellRingsWithTheTonesThoughACardPlays) {
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    bool rings;
  };
  const Case cases[] = {
      {"locally", {}, false},
      {"SSH_CONNECTION", {"SSH_CONNECTION=192.0.2.1 50000 192.0.2.2 22"}, true},
      {"SSH_TTY", {"SSH_TTY=/dev/pts/3"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyOptions options;
    options.environment = c.environment;  // the sound goes to a null card all the same
    PtyProgram run(options);
    ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
    std::this_thread::sleep_for(1500ms);
    run.type("\r");
    ASSERT_TRUE(exited_with_zero(run.exit_status()));
    const auto bells = std::count(run.output().begin(), run.output().end(), '\a');
    if (c.rings) {
      // A tone starts every 227 ms; the bell at most every 400 ms.
      EXPECT_GE(bells, 3);
      EXPECT_LE(bells, 6);
    } else {
      EXPECT_EQ(bells, 0);
    }
  }
}

}  // namespace
}  // namespace tweem::test
