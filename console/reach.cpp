#include "console/reach.h"

#include <algorithm>
#include <optional>

namespace tweem {

namespace {

// ---- Names ----

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The name in an XTVERSION text: up to the version, which follows in parentheses
// ("kitty(0.35.2)", "XTerm(390)") or after a space ("WezTerm 20240203-...", "tmux 3.4").
std::string_view xtversion_name(std::string_view text) {
  return text.substr(0, text.find_first_of("( "));
}

struct Named {
  std::string_view name;
  TerminalFamily family;
};

// XTVERSION names, matched whole and without regard to case ("xterm.js" is not xterm).
constexpr Named kXtversionNames[] = {
    {"kitty", TerminalFamily::kitty},         {"foot", TerminalFamily::foot},
    {"WezTerm", TerminalFamily::wezterm},     {"ghostty", TerminalFamily::ghostty},
    {"iTerm2", TerminalFamily::iterm2},       {"Konsole", TerminalFamily::konsole},
    {"XTerm", TerminalFamily::xterm},         {"VTE", TerminalFamily::vte},
    {"alacritty", TerminalFamily::alacritty}, {"urxvt", TerminalFamily::urxvt},
};

// TERM values a terminal sets for itself, matched at the start ("foot-extra",
// "rxvt-unicode-256color", "alacritty-direct"). A generic "xterm-256color" names no one.
constexpr Named kTermPrefixes[] = {
    {"xterm-kitty", TerminalFamily::kitty},   {"foot", TerminalFamily::foot},
    {"wezterm", TerminalFamily::wezterm},     {"xterm-ghostty", TerminalFamily::ghostty},
    {"ghostty", TerminalFamily::ghostty},     {"rxvt-unicode", TerminalFamily::urxvt},
    {"alacritty", TerminalFamily::alacritty},
};

// TERM_PROGRAM and LC_TERMINAL values, matched whole.
constexpr Named kProgramNames[] = {
    {"WezTerm", TerminalFamily::wezterm},
    {"iTerm.app", TerminalFamily::iterm2},
    {"iTerm2", TerminalFamily::iterm2},
    {"ghostty", TerminalFamily::ghostty},
};

template <std::size_t n>
std::optional<TerminalFamily> find_named(const Named (&table)[n], std::string_view value) {
  for (const Named& entry : table) {
    if (equal_ignoring_case(entry.name, value)) return entry.family;
  }
  return std::nullopt;
}

std::optional<TerminalFamily> family_from_term(std::string_view term) {
  for (const Named& entry : kTermPrefixes) {
    if (term.starts_with(entry.name)) return entry.family;
  }
  return std::nullopt;
}

// The inherited variables, from the most to the least particular: a terminal started from
// a VTE terminal keeps its VTE_VERSION, while TERM_PROGRAM is overwritten by each.
std::optional<TerminalFamily> family_from_inherited(const Environment& e) {
  if (!e.wt_session.empty()) return TerminalFamily::windows_terminal;
  if (auto family = find_named(kProgramNames, e.term_program)) return family;
  if (auto family = find_named(kProgramNames, e.lc_terminal)) return family;
  if (!e.kitty_window_id.empty()) return TerminalFamily::kitty;
  if (!e.konsole_version.empty()) return TerminalFamily::konsole;
  if (!e.xterm_version.empty()) return TerminalFamily::xterm;
  if (!e.vte_version.empty()) return TerminalFamily::vte;
  return std::nullopt;
}

Multiplexer multiplexer_of(const Environment& e, std::string_view xtversion) {
  // Over SSH from inside tmux, TMUX is not set but tmux answers XTVERSION itself.
  const bool tmux = !e.tmux.empty() || equal_ignoring_case(xtversion_name(xtversion), "tmux") ||
                    e.term_program == "tmux";
  // GNU screen does not answer XTVERSION; over SSH only its TERM tells it.
  const bool screen =
      !e.sty.empty() || (!tmux && xtversion.empty() && e.term.starts_with("screen"));
  if (tmux && screen) return Multiplexer::nested;
  if (tmux) return Multiplexer::tmux;
  if (screen) return Multiplexer::screen;
  return Multiplexer::none;
}

NotificationForm notification_form(TerminalFamily family) {
  switch (family) {
    case TerminalFamily::kitty:
    case TerminalFamily::foot:
      return NotificationForm::osc99;
    case TerminalFamily::wezterm:
    case TerminalFamily::ghostty:
    case TerminalFamily::konsole:
    case TerminalFamily::windows_terminal:
      return NotificationForm::osc777;
    case TerminalFamily::iterm2:
      return NotificationForm::osc9;
    default:
      return NotificationForm::none;
  }
}

// Terminals that keep the title stack; in the others a title set would outlive the run.
bool keeps_title_stack(TerminalFamily family) {
  switch (family) {
    case TerminalFamily::kitty:
    case TerminalFamily::ghostty:
    case TerminalFamily::iterm2:
    case TerminalFamily::xterm:
    case TerminalFamily::vte:
    case TerminalFamily::alacritty:
      return true;
    default:
      return false;
  }
}

// Terminals that show SGR 5 steady (kitty, Alacritty, Ghostty) or as a background colour
// (urxvt).
bool shows_blink_steady(TerminalFamily family) {
  switch (family) {
    case TerminalFamily::kitty:
    case TerminalFamily::alacritty:
    case TerminalFamily::ghostty:
    case TerminalFamily::urxvt:
      return true;
    default:
      return false;
  }
}

// ---- Text ----

constexpr char kEsc = '\x1b';
constexpr std::string_view kSt = "\x1b\\";

// Printable ASCII only: no C0, DEL or ESC; no byte above 0x7F, which drops C1 controls
// both as 8-bit bytes and as UTF-8 (host names are ASCII). `separator`, if given, is
// dropped too; at most `limit` bytes are kept.
std::string cleaned(std::string_view text, char separator, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    if (c >= 0x20 && c < 0x7f && c != separator) out += c;
  }
  return out;
}

std::string body_text(const Finish& finish, char separator) {
  const std::string host = cleaned(finish.host, separator, kMaxHostLength);
  const std::string time = cleaned(finish.time, separator, 8);
  return host.empty() ? "at " + time : "on " + host + " at " + time;
}

std::string clean_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '+' || c == '.';
    if (kept && out.size() < 64) out += c;
  }
  return out.empty() ? "tweem" : out;
}

std::string osc(std::string_view body) {
  std::string out = "\x1b]";
  out += body;
  out += kSt;
  return out;
}

std::string tmux_passthrough(std::string_view escape) {
  std::string out = "\x1bPtmux;";
  for (char c : escape) {
    if (c == kEsc) out += kEsc;  // tmux reads ESC ESC as one ESC of the content
    out += c;
  }
  out += kSt;
  return out;
}

std::string screen_pieces(std::string_view escape) {
  // Screen ends its DCS at the first ESC \ inside (the inner string then reaches the
  // terminal unended), so the inner string ends with BEL, which every terminal here takes.
  std::string inner;
  for (std::size_t i = 0; i < escape.size(); ++i) {
    if (escape[i] == kEsc && i + 1 < escape.size() && escape[i + 1] == '\\') {
      inner += '\a';
      ++i;
    } else {
      inner += escape[i];
    }
  }
  std::string out;
  for (std::size_t at = 0; at < inner.size();) {
    std::size_t length = std::min(kScreenPieceLength, inner.size() - at);
    // A piece ending in ESC would make ESC ESC \ with the piece's own end.
    if (length > 1 && at + length < inner.size() && inner[at + length - 1] == kEsc) --length;
    out += "\x1bP";
    out.append(inner, at, length);
    out += kSt;
    at += length;
  }
  return out;
}

}  // namespace

// ---- What the program learns at start ----

Environment environment_from(const char* const* block) {
  struct Variable {
    std::string_view name;
    std::string Environment::*field;
  };
  static constexpr Variable kVariables[] = {
      {"TERM", &Environment::term},
      {"TERM_PROGRAM", &Environment::term_program},
      {"LC_TERMINAL", &Environment::lc_terminal},
      {"WT_SESSION", &Environment::wt_session},
      {"KITTY_WINDOW_ID", &Environment::kitty_window_id},
      {"KONSOLE_VERSION", &Environment::konsole_version},
      {"VTE_VERSION", &Environment::vte_version},
      {"XTERM_VERSION", &Environment::xterm_version},
      {"TMUX", &Environment::tmux},
      {"STY", &Environment::sty},
      {"SSH_CONNECTION", &Environment::ssh_connection},
      {"SSH_CLIENT", &Environment::ssh_client},
      {"SSH_TTY", &Environment::ssh_tty},
  };
  Environment environment;
  for (; block != nullptr && *block != nullptr; ++block) {
    const std::string_view entry = *block;
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    for (const Variable& variable : kVariables) {
      if (entry.substr(0, equals) == variable.name) {
        environment.*variable.field = std::string(entry.substr(equals + 1));
      }
    }
  }
  return environment;
}

ModeState mode_state(int ps) {
  switch (ps) {
    case 1:
      return ModeState::set;
    case 2:
      return ModeState::reset;
    default:  // 0: not recognised; 3 and 4: permanently set or reset
      return ModeState::unknown;
  }
}

std::string xtversion_text(std::string_view answer) {
  std::string_view rest;
  if (answer.starts_with("\x1bP>|")) {
    rest = answer.substr(4);
  } else if (answer.starts_with("\x90>|")) {
    rest = answer.substr(3);
  } else {
    return {};
  }
  if (rest.ends_with(kSt)) {
    rest.remove_suffix(2);
  } else if (rest.ends_with('\a') || rest.ends_with('\x9c')) {
    rest.remove_suffix(1);
  } else {
    return {};
  }
  return std::string(rest);
}

// ---- What the program makes of it ----

TerminalTraits identify(const Environment& environment, const Answers& answers) {
  TerminalTraits traits;
  const std::optional<TerminalFamily> answered =
      find_named(kXtversionNames, xtversion_name(answers.xtversion));
  if (answered) {
    traits.family = *answered;
  } else if (auto from_term = family_from_term(environment.term)) {
    traits.family = *from_term;
  } else if (auto inherited = family_from_inherited(environment)) {
    traits.family = *inherited;
  }
  // Neither multiplexer passes XTVERSION on: a terminal's own answer means none is
  // between, whatever TMUX or STY a terminal started from one has inherited.
  traits.multiplexer =
      answered ? Multiplexer::none : multiplexer_of(environment, answers.xtversion);
  traits.remote = !environment.ssh_connection.empty() || !environment.ssh_client.empty() ||
                  !environment.ssh_tty.empty();
  if (traits.multiplexer != Multiplexer::nested) {
    traits.notification = notification_form(traits.family);
  }
  // Inside a multiplexer the title is the multiplexer's: tmux keeps a stack of its own.
  switch (traits.multiplexer) {
    case Multiplexer::none:
      traits.title_stack = keeps_title_stack(traits.family);
      break;
    case Multiplexer::tmux:
      traits.title_stack = true;
      break;
    default:
      traits.title_stack = false;
  }
  traits.set_bell_urgency = answers.bell_urgency == ModeState::reset;
  // A terminal that speaks the kitty keyboard protocol but does not say its name is one
  // of the newer ones, several of which show blink steady; blinking by itself is right
  // in every terminal, so doubt goes that way.
  traits.blink_by_itself = shows_blink_steady(traits.family) ||
                           (traits.family == TerminalFamily::unknown && answers.keyboard_protocol);
  return traits;
}

std::string_view family_name(TerminalFamily family) {
  switch (family) {
    case TerminalFamily::kitty:
      return "kitty";
    case TerminalFamily::foot:
      return "foot";
    case TerminalFamily::wezterm:
      return "WezTerm";
    case TerminalFamily::ghostty:
      return "Ghostty";
    case TerminalFamily::iterm2:
      return "iTerm2";
    case TerminalFamily::konsole:
      return "Konsole";
    case TerminalFamily::windows_terminal:
      return "Windows Terminal";
    case TerminalFamily::xterm:
      return "xterm";
    case TerminalFamily::vte:
      return "VTE";
    case TerminalFamily::urxvt:
      return "urxvt";
    case TerminalFamily::alacritty:
      return "Alacritty";
    case TerminalFamily::unknown:
      break;
  }
  return "unknown";
}

// ---- Escapes ----

std::string start_queries() {
  return "\x1b[>0q"      // XTVERSION: the terminal's name and version
         "\x1b[?1042$p"  // DECRQM: is bell-urgency mode there, and is it off
         "\x1b[?u"       // the kitty keyboard protocol's flags
         "\x1b[6n"       // the cursor position
         "\x1b[c";       // DA1: answered by every terminal, and last
}

std::string pass_through(std::string_view escape, Multiplexer multiplexer) {
  switch (multiplexer) {
    case Multiplexer::none:
      return std::string(escape);
    case Multiplexer::tmux:
      return tmux_passthrough(escape);
    case Multiplexer::screen:
      return screen_pieces(escape);
    case Multiplexer::nested:
      break;
  }
  return {};
}

std::string notification(NotificationForm form, Multiplexer multiplexer, const Finish& finish,
                         std::string_view id) {
  std::string escape;
  switch (form) {
    case NotificationForm::none:
      return {};
    case NotificationForm::osc99: {
      // The title with d=0 (more to come), then the body, which shows the two as one.
      const std::string name = clean_id(id);
      escape = osc("99;i=" + name + ":d=0:p=title;COMPLETE!!");
      escape += osc("99;i=" + name + ":p=body;" + body_text(finish, 0));
      break;
    }
    case NotificationForm::osc777:
      escape = osc("777;notify;COMPLETE!!;" + body_text(finish, ';'));
      break;
    case NotificationForm::osc9:
      escape = osc("9;COMPLETE!! " + body_text(finish, 0));
      break;
  }
  return pass_through(escape, multiplexer);
}

std::string notification_close(NotificationForm form, Multiplexer multiplexer,
                               std::string_view id) {
  if (form != NotificationForm::osc99) return {};
  return pass_through(osc("99;i=" + clean_id(id) + ":p=close;"), multiplexer);
}

std::string title_set(const Finish& finish) {
  const std::string host = cleaned(finish.host, 0, kMaxHostLength);
  const std::string time = cleaned(finish.time, 0, 8);
  return osc("2;COMPLETE!! " + (host.empty() ? time : host + " " + time));
}

// ---- The setup and its undoing ----

std::string RunChanges::start() const {
  std::string out;
  for (const Change& change : changes) out += change.apply;
  return out;
}

std::string RunChanges::end() const {
  std::string out;
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) out += change->undo;
  return out;
}

std::string RunChanges::stop() const {
  std::string out;
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    if (!change->once) out += change->undo;
  }
  return out;
}

std::string RunChanges::resume() const {
  std::string out;
  for (const Change& change : changes) {
    if (!change.once) out += change.apply;
  }
  return out;
}

RunChanges run_changes(const TerminalTraits& traits, const Finish& finish, std::string_view id) {
  RunChanges setup;
  if (traits.title_stack) {
    setup.changes.push_back(
        {"the user's title saved on the terminal's stack, for the end to put back",
         std::string(kTitlePush), std::string(kTitlePop)});
    setup.changes.push_back({"the title names the host and the finish time, seen from another tab",
                             title_set(finish), ""});  // the pop puts the old title back
  }
  if (traits.set_bell_urgency) {
    setup.changes.push_back({"a bell asks for the window's attention while the alert rings",
                             std::string(kBellUrgencyOn), std::string(kBellUrgencyOff)});
  }
  if (traits.notification != NotificationForm::none && traits.multiplexer != Multiplexer::nested) {
    setup.changes.push_back({"one desktop notification, for a user in another window",
                             notification(traits.notification, traits.multiplexer, finish, id),
                             notification_close(traits.notification, traits.multiplexer, id),
                             true});
  }
  return setup;
}

}  // namespace tweem
