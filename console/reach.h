// Reaching a user who looked away: which terminal (and multiplexer) the program talks
// to, and the escapes that reach the user through it: a desktop notification, a window
// title kept on a stack, window attention on the bell. Pure: the environment and the
// terminal's answers are given by the caller; every function returns bytes and writes
// nothing.
//
// What each terminal takes comes from its documentation (docs/reach.md has the table).
// Where a terminal is not identified, nothing is sent that it might show as text or keep
// after the program has gone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/escapes.h"

namespace tweem {

// ---- What the program learns at start ----

/// The environment variables that tell the terminal and the session; an empty string is
/// a variable that is not set. A terminal sets TERM itself; the others are inherited, so
/// they may describe a terminal that started this one, or the one a multiplexer was
/// started from.
struct Environment {
  std::string term;             // TERM
  std::string term_program;     // TERM_PROGRAM (WezTerm, iTerm.app, ghostty, tmux, ...)
  std::string lc_terminal;      // LC_TERMINAL (iTerm2; passes over SSH with LC_*)
  std::string wt_session;       // WT_SESSION (Windows Terminal)
  std::string kitty_window_id;  // KITTY_WINDOW_ID
  std::string konsole_version;  // KONSOLE_VERSION
  std::string vte_version;      // VTE_VERSION (GNOME Terminal, Tilix and other VTE terminals)
  std::string xterm_version;    // XTERM_VERSION
  std::string tmux;             // TMUX
  std::string sty;              // STY (GNU screen)
  std::string ssh_connection;   // SSH_CONNECTION
  std::string ssh_client;       // SSH_CLIENT
  std::string ssh_tty;          // SSH_TTY
};

/// The variables above picked out of an environment block (`environ`: NAME=value
/// strings, ended by a null pointer; a null block is an empty environment).
Environment environment_from(const char* const* block);

/// What DECRQM said about a mode.
enum class ModeState {
  unknown,  // no answer, "not recognised", or "permanently" either way: not to be touched
  reset,
  set,
};

/// The mode state for a DECRQM answer's Ps (CSI ? mode ; Ps $ y).
ModeState mode_state(int ps);

/// The terminal's answers to the start queries (start_queries()).
struct Answers {
  std::string xtversion;                        // the text of DCS > | text ST; empty if none
  ModeState bell_urgency = ModeState::unknown;  // DECRQM of mode 1042
  bool keyboard_protocol = false;               // the kitty keyboard query was answered
};

/// The text of an XTVERSION answer, DCS > | text ST (ESC P or the 8-bit DCS, ended by
/// ESC \ or BEL), or empty when `answer` is not one.
std::string xtversion_text(std::string_view answer);

// ---- What the program makes of it ----

enum class TerminalFamily {
  unknown,
  kitty,
  foot,
  wezterm,
  ghostty,
  iterm2,
  konsole,
  windows_terminal,
  xterm,
  vte,
  urxvt,
  alacritty,
};

enum class Multiplexer {
  none,
  tmux,    // escapes for the outer terminal go in tmux's passthrough
  screen,  // escapes for the outer terminal go in GNU screen's DCS
  nested,  // both tmux and screen, in an order that cannot be told: nothing passes through
};

enum class NotificationForm {
  none,    // the terminal is not known to show one
  osc99,   // OSC 99 (kitty's protocol): title and body, closed by its id at the end
  osc777,  // OSC 777 ; notify ; title ; body
  osc9,    // OSC 9 ; message (one line, no title)
};

struct TerminalTraits {
  TerminalFamily family = TerminalFamily::unknown;  // the terminal the user looks at
  Multiplexer multiplexer = Multiplexer::none;      // between the program and that terminal
  bool remote = false;                              // over SSH: the sound card is not the user's
  NotificationForm notification = NotificationForm::none;
  bool title_stack = false;       // the title stack is kept: the title can be set and put back
  bool set_bell_urgency = false;  // mode 1042 is reset and can be set for the run
  bool blink_by_itself = false;   // the terminal shows SGR 5 steady (or as a colour)
};

/// The traits of the terminal the environment and the answers describe. The XTVERSION
/// name is trusted over TERM, and TERM over the inherited variables; a terminal that
/// answers XTVERSION with its own name has no multiplexer between (neither passes the
/// query on), whatever TMUX or STY it inherited.
TerminalTraits identify(const Environment& environment, const Answers& answers);

/// The name of a family, for messages and tests ("kitty", "Windows Terminal", ...).
std::string_view family_name(TerminalFamily family);

// ---- Escapes ----

/// The start queries in one string, in the order their answers come: XTVERSION, DECRQM
/// of mode 1042, the kitty keyboard query, the cursor position, and DA1 last. Every
/// terminal answers DA1, and answers in order, so its answer ends the wait for all.
std::string start_queries();

/// What the notification and the title say.
struct Finish {
  std::string_view host;  // the host name, taken as it comes (it is cleaned here)
  std::string_view time;  // the finish time, HH:MM:SS
};

/// The longest host name kept (the system's own limit); longer names are cut.
inline constexpr std::size_t kMaxHostLength = 64;

/// The one notification of a run, "COMPLETE!!" and "on <host> at <time>", in `form`,
/// ST-terminated (BEL inside GNU screen), wrapped for the multiplexer; `id` names an OSC 99
/// notification so that notification_close() can take it back (letters, digits and - _ + . are
/// kept). The id is to be unique to the run (the process id and the start time, say): runs in two
/// tabs must not close each other's. Empty for NotificationForm::none and Multiplexer::nested.
std::string notification(NotificationForm form, Multiplexer multiplexer, const Finish& finish,
                         std::string_view id);

/// Takes back an OSC 99 notification at the end, if the user has not dismissed it yet;
/// empty for the other forms, which cannot be taken back.
std::string notification_close(NotificationForm form, Multiplexer multiplexer, std::string_view id);

/// The window title while the alert runs: "COMPLETE!! <host> <time>" (OSC 2, ST).
std::string title_set(const Finish& finish);
/// The title stack (escapes.h).
using escapes::kTitlePop;
using escapes::kTitlePush;

/// Window attention on the bell (xterm's bell-urgency mode) and back to off.
using escapes::kBellUrgencyOff;
using escapes::kBellUrgencyOn;

/// `escape` made to pass a multiplexer to the terminal around it: tmux's passthrough
/// (ESC P tmux; ... ESC \ with each ESC inside doubled), or GNU screen's DCS (ESC P ...
/// ESC \, in pieces screen takes, each inner ST turned to BEL). Unchanged for none; empty for
/// nested.
std::string pass_through(std::string_view escape, Multiplexer multiplexer);

/// The longest piece of an escape sent in one GNU screen DCS. Screen 4.9.0 (tried) passes
/// up to 767 bytes in one and shows the rest of a longer one as text.
inline constexpr std::size_t kScreenPieceLength = 256;

// ---- The setup and its undoing ----

/// One change made to the terminal for the run and the escape that takes it back.
struct Change {
  std::string_view what;  // one line: what it is and why
  std::string apply;
  std::string undo;   // empty where the change needs no undoing of its own
  bool once = false;  // sent once per run (a notification): not again on continue
};

/// The changes of a run, in the order they are made. They are undone in the reverse
/// order: all of them at the end (normal end, fatal error, ending signal), the lasting
/// ones (once == false) on a stop, which the continue makes again.
struct RunChanges {
  std::vector<Change> changes;

  std::string start() const;   // every apply, in order
  std::string end() const;     // every undo, in reverse order
  std::string stop() const;    // the undo of each lasting change, in reverse order
  std::string resume() const;  // the apply of each lasting change, in order
};

/// What the run sets for `traits`, given what to say and the notification's id.
RunChanges run_changes(const TerminalTraits& traits, const Finish& finish, std::string_view id);

}  // namespace tweem
