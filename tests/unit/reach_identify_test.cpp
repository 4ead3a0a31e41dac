// Telling the terminal from the environment and its answers: each family as it shows
// itself locally, over SSH (where only TERM, LC_* and the answers come through), inside
// tmux and GNU screen, with stale inherited variables, and with nothing to go on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/reach.h"

namespace tweem {
namespace {

using F = TerminalFamily;
using M = Multiplexer;
using N = NotificationForm;

const Environment ssh{.ssh_connection = "10.0.0.2 50000 10.0.0.1 22"};

Environment with(Environment e, const Environment& more) {
  auto take = [](std::string& to, const std::string& from) {
    if (!from.empty()) to = from;
  };
  take(e.term, more.term);
  take(e.term_program, more.term_program);
  take(e.lc_terminal, more.lc_terminal);
  take(e.wt_session, more.wt_session);
  take(e.kitty_window_id, more.kitty_window_id);
  take(e.konsole_version, more.konsole_version);
  take(e.vte_version, more.vte_version);
  take(e.xterm_version, more.xterm_version);
  take(e.tmux, more.tmux);
  take(e.sty, more.sty);
  return e;
}

struct Case {
  const char* what;
  Environment environment;
  Answers answers;
  TerminalTraits expected;
};

std::string describe(const TerminalTraits& t) {
  return std::string(family_name(t.family)) +
         " mux=" + std::to_string(static_cast<int>(t.multiplexer)) +
         " remote=" + std::to_string(t.remote) +
         " notification=" + std::to_string(static_cast<int>(t.notification)) +
         " title_stack=" + std::to_string(t.title_stack) +
         " bell_urgency=" + std::to_string(t.set_bell_urgency) +
         " blink_by_itself=" + std::to_string(t.blink_by_itself);
}

TEST(ReachIdentify, EachTerminalLocallyOverSshAndInsideMultiplexers) {
  const Environment tmux{
      .term = "tmux-256color", .term_program = "tmux", .tmux = "/tmp/tmux-1000/default,1234,0"};
  const Environment screen{.term = "screen.xterm-256color", .sty = "4321.pts-0.host"};
  const std::vector<Case> cases = {
      // Locally, by the name each answers to XTVERSION.
      {"kitty",
       {.term = "xterm-kitty", .kitty_window_id = "1"},
       {.xtversion = "kitty(0.35.2)", .keyboard_protocol = true},
       {.family = F::kitty,
        .notification = N::osc99,
        .title_stack = true,
        .blink_by_itself = true}},
      {"foot",
       {.term = "foot"},
       {.xtversion = "foot(1.16.2)", .keyboard_protocol = true},
       {.family = F::foot, .notification = N::osc99}},
      {"WezTerm",
       {.term = "xterm-256color", .term_program = "WezTerm"},
       {.xtversion = "WezTerm 20240203-110809-5046fc22"},
       {.family = F::wezterm, .notification = N::osc777}},
      {"Ghostty",
       {.term = "xterm-ghostty", .term_program = "ghostty"},
       {.xtversion = "ghostty 1.1.3", .keyboard_protocol = true},
       {.family = F::ghostty,
        .notification = N::osc777,
        .title_stack = true,
        .blink_by_itself = true}},
      {"iTerm2",
       {.term = "xterm-256color", .term_program = "iTerm.app", .lc_terminal = "iTerm2"},
       {.xtversion = "iTerm2 3.5.0"},
       {.family = F::iterm2, .notification = N::osc9, .title_stack = true}},
      {"Konsole",
       {.term = "xterm-256color", .konsole_version = "230804"},
       {.xtversion = "Konsole 23.08.4"},
       {.family = F::konsole, .notification = N::osc777}},
      {"xterm with bell-urgency off",
       {.term = "xterm", .xterm_version = "XTerm(390)"},
       {.xtversion = "XTerm(390)", .bell_urgency = ModeState::reset},
       {.family = F::xterm, .title_stack = true, .set_bell_urgency = true}},
      {"xterm with bell-urgency already on",
       {.term = "xterm"},
       {.xtversion = "XTerm(390)", .bell_urgency = ModeState::set},
       {.family = F::xterm, .title_stack = true}},
      {"a VTE terminal",
       {.term = "xterm-256color", .vte_version = "7600"},
       {.xtversion = "VTE(7600)"},
       {.family = F::vte, .title_stack = true}},
      // Terminals that do not answer XTVERSION, by what they set themselves.
      {"Windows Terminal",
       {.term = "xterm-256color", .wt_session = "5f3c0d7e-0b1a"},
       {},
       {.family = F::windows_terminal, .notification = N::osc777}},
      {"urxvt",
       {.term = "rxvt-unicode-256color"},
       {},
       {.family = F::urxvt, .blink_by_itself = true}},
      {"Alacritty with bell-urgency off",
       {.term = "alacritty"},
       {.bell_urgency = ModeState::reset, .keyboard_protocol = true},
       {.family = F::alacritty,
        .title_stack = true,
        .set_bell_urgency = true,
        .blink_by_itself = true}},
      {"a VTE terminal that does not answer",
       {.term = "xterm-256color", .vte_version = "6800"},
       {},
       {.family = F::vte, .title_stack = true}},
      // The answer is trusted over inherited variables: xterm started from WezTerm and
      // from Windows Terminal keeps their variables.
      {"xterm started from WezTerm",
       {.term = "xterm-256color", .term_program = "WezTerm", .wt_session = "abc"},
       {.xtversion = "XTerm(390)"},
       {.family = F::xterm, .title_stack = true}},
      // ... and TERM over them: urxvt started from kitty.
      {"urxvt started from kitty",
       {.term = "rxvt-unicode", .kitty_window_id = "3"},
       {},
       {.family = F::urxvt, .blink_by_itself = true}},
      // A name that only begins like a known one is not it.
      {"xterm.js", {.term = "xterm-256color"}, {.xtversion = "xterm.js(5.3.0)"}, {}},
      // Over SSH: the local terminal's variables stay behind; TERM, LC_TERMINAL and the
      // answers come through.
      {"kitty over SSH",
       with(ssh, {.term = "xterm-kitty"}),
       {.xtversion = "kitty(0.35.2)"},
       {.family = F::kitty,
        .remote = true,
        .notification = N::osc99,
        .title_stack = true,
        .blink_by_itself = true}},
      {"kitty over SSH with a generic TERM",
       with(ssh, {.term = "xterm-256color"}),
       {.xtversion = "kitty(0.35.2)"},
       {.family = F::kitty,
        .remote = true,
        .notification = N::osc99,
        .title_stack = true,
        .blink_by_itself = true}},
      {"iTerm2 over SSH by LC_TERMINAL",
       with(ssh, {.term = "xterm-256color", .lc_terminal = "iTerm2"}),
       {},
       {.family = F::iterm2, .remote = true, .notification = N::osc9, .title_stack = true}},
      {"SSH_TTY alone tells a remote session",
       {.term = "xterm", .ssh_tty = "/dev/pts/3"},
       {.xtversion = "XTerm(390)"},
       {.family = F::xterm, .remote = true, .title_stack = true}},
      {"Windows Terminal over SSH: nothing tells it",
       with(ssh, {.term = "xterm-256color"}),
       {},
       {.remote = true}},
      // Inside tmux: tmux answers XTVERSION itself, the outer terminal is told by what
      // tmux inherited, the title is tmux's own, the notification passes through.
      {"kitty around tmux",
       with(tmux, {.kitty_window_id = "1"}),
       {.xtversion = "tmux 3.4"},
       {.family = F::kitty,
        .multiplexer = M::tmux,
        .notification = N::osc99,
        .title_stack = true,
        .blink_by_itself = true}},
      {"WezTerm around tmux",
       with(tmux, {.term_program = "WezTerm"}),
       {.xtversion = "tmux 3.4"},
       {.family = F::wezterm,
        .multiplexer = M::tmux,
        .notification = N::osc777,
        .title_stack = true}},
      {"an unknown terminal around tmux",
       tmux,
       {.xtversion = "tmux 3.4"},
       {.multiplexer = M::tmux, .title_stack = true}},
      {"tmux on the near side of SSH: its answer tells it",
       with(ssh, {.term = "tmux-256color"}),
       {.xtversion = "tmux 3.3a"},
       {.multiplexer = M::tmux, .remote = true, .title_stack = true}},
      // A terminal started from inside tmux or screen inherits TMUX or STY, but answers
      // XTVERSION itself: no multiplexer is between.
      {"kitty started from a tmux pane",
       with(tmux, {.term = "xterm-kitty", .sty = "1.x"}),
       {.xtversion = "kitty(0.35.2)"},
       {.family = F::kitty,
        .notification = N::osc99,
        .title_stack = true,
        .blink_by_itself = true}},
      // Inside GNU screen: the title is not kept.
      {"foot around GNU screen",
       with(screen, {.term = "foot"}),
       {},
       {.family = F::foot, .multiplexer = M::screen, .notification = N::osc99}},
      {"GNU screen on the near side of SSH: its TERM tells it",
       with(ssh, {.term = "screen.xterm-256color"}),
       {},
       {.multiplexer = M::screen, .remote = true}},
      {"tmux and GNU screen, one inside the other",
       with(tmux, {.kitty_window_id = "1", .sty = "1.x"}),
       {.xtversion = "tmux 3.4"},
       {.family = F::kitty, .multiplexer = M::nested, .blink_by_itself = true}},
      // Nothing identified: nothing that might show as text or outlive the run; blinking
      // by itself only where the keyboard answer says the terminal is a newer one.
      {"nothing at all", {}, {}, {}},
      {"a generic TERM and no answer", {.term = "xterm-256color"}, {}, {}},
      {"unknown, but speaks the kitty keyboard protocol",
       {.term = "xterm-256color"},
       {.keyboard_protocol = true},
       {.blink_by_itself = true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(identify(c.environment, c.answers)), describe(c.expected)) << c.what;
  }
}

TEST(ReachIdentify, ModeReportsAndXtversionAnswers) {
  EXPECT_EQ(mode_state(0), ModeState::unknown);  // not recognised
  EXPECT_EQ(mode_state(1), ModeState::set);
  EXPECT_EQ(mode_state(2), ModeState::reset);
  EXPECT_EQ(mode_state(3), ModeState::unknown);  // permanently set: nothing to undo
  EXPECT_EQ(mode_state(4), ModeState::unknown);  // permanently reset: cannot be set

  const struct {
    std::string answer;
    std::string text;
  } answers[] = {
      {"\x1bP>|kitty(0.35.2)\x1b\\", "kitty(0.35.2)"},
      {"\x1bP>|XTerm(390)\a", "XTerm(390)"},
      {"\x90>|foot(1.16.2)\x9c", "foot(1.16.2)"},
      {"\x1bP>|\x1b\\", ""},
      {"\x1bP>|kitty(0.35.2)", ""},  // not ended
      {"\x1bP1$r0m\x1b\\", ""},      // another DCS answer
      {"\x1b[?1042;2$y", ""},        // not a string at all
  };
  for (const auto& a : answers) EXPECT_EQ(xtversion_text(a.answer), a.text) << a.text;
}

TEST(ReachIdentify, EnvironmentPickedOutOfTheBlock) {
  const char* block[] = {
      "HOME=/home/u",       "TERM=xterm-kitty", "TERM_PROGRAM=WezTerm", "TMUX=/tmp/t,1,0", "STY=",
      "SSH_TTY=/dev/pts/1", "NOEQUALS",         "TERMINAL=foot",        "WT_SESSION=a=b",  nullptr};
  const Environment e = environment_from(block);
  EXPECT_EQ(e.term, "xterm-kitty");
  EXPECT_EQ(e.term_program, "WezTerm");
  EXPECT_EQ(e.tmux, "/tmp/t,1,0");
  EXPECT_EQ(e.sty, "");
  EXPECT_EQ(e.ssh_tty, "/dev/pts/1");
  EXPECT_EQ(e.wt_session, "a=b");  // the value runs from the first '='
  EXPECT_EQ(e.vte_version, "");
  EXPECT_EQ(environment_from(nullptr).term, "");
}

}  // namespace
}  // namespace tweem
