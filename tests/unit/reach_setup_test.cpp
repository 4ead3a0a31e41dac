// The run's changes to the terminal and their undoing: for each family, the end takes
// back every change in the reverse order, a stop takes back the lasting ones and the
// continue makes them again, and the notification is sent once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "console/reach.h"

namespace tweem {
namespace {

const Finish finish{.host = "h", .time = "14:03:27"};

// The escapes in `bytes`, one each: CSI to its final byte; OSC and DCS to ST (in a DCS,
// ESC ESC is tmux's doubled ESC).
std::vector<std::string> escapes(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    EXPECT_EQ(bytes[at], '\x1b') << "bytes outside an escape at " << at << " of " << bytes;
    std::size_t end = at + 2;
    if (bytes[at + 1] == '[') {
      while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
      ++end;
    } else {
      while (end + 1 < bytes.size() && !(bytes[end] == '\x1b' && bytes[end + 1] == '\\')) {
        end += bytes[end] == '\x1b' ? 2 : 1;
      }
      end += 2;
    }
    out.push_back(bytes.substr(at, end - at));
    at = end;
  }
  return out;
}

TEST(ReachSetup, EndUndoesEveryChangeInTheReverseOrder) {
  // What takes back each escape the start may send; a title set is taken back by the
  // pop of the push before it, an OSC 777 or OSC 9 notification cannot be.
  const std::map<std::string, std::string> inverse = {
      {"\x1b[22;0t", "\x1b[23;0t"},
      {"\x1b[?1042h", "\x1b[?1042l"},
      // OSC 99's title string; the close takes back the whole notification.
      {escapes(notification(NotificationForm::osc99, Multiplexer::none, finish, "id")).front(),
       notification_close(NotificationForm::osc99, Multiplexer::none, "id")},
      {notification(NotificationForm::osc99, Multiplexer::tmux, finish, "id"),
       notification_close(NotificationForm::osc99, Multiplexer::tmux, "id")},
      {escapes(notification(NotificationForm::osc99, Multiplexer::screen, finish, "id")).front(),
       notification_close(NotificationForm::osc99, Multiplexer::screen, "id")},
  };
  const struct {
    const char* what;
    Environment environment;
    Answers answers;
    std::size_t changes;
  } cases[] = {
      {"kitty", {.term = "xterm-kitty"}, {.xtversion = "kitty(0.35.2)"}, 3},
      {"foot", {.term = "foot"}, {}, 1},
      {"WezTerm", {}, {.xtversion = "WezTerm 20240203"}, 1},
      {"Ghostty", {}, {.xtversion = "ghostty 1.1.3"}, 3},
      {"iTerm2", {}, {.xtversion = "iTerm2 3.5.0"}, 3},
      {"Konsole", {.konsole_version = "230804"}, {}, 1},
      {"Windows Terminal", {.wt_session = "x"}, {}, 1},
      {"xterm", {}, {.xtversion = "XTerm(390)", .bell_urgency = ModeState::reset}, 3},
      {"VTE", {.vte_version = "7600"}, {.bell_urgency = ModeState::reset}, 3},
      {"urxvt", {.term = "rxvt-unicode"}, {}, 0},
      {"Alacritty", {.term = "alacritty"}, {.bell_urgency = ModeState::reset}, 3},
      {"kitty around tmux", {.kitty_window_id = "1", .tmux = "/tmp/t,1,0"}, {}, 3},
      {"foot around GNU screen", {.term = "foot", .sty = "1.x"}, {}, 1},
      {"unknown", {}, {}, 0},
  };
  for (const auto& c : cases) {
    const RunChanges setup = run_changes(identify(c.environment, c.answers), finish, "id");
    EXPECT_EQ(setup.changes.size(), c.changes) << c.what;
    std::vector<std::string> expected_end;
    for (const std::string& escape : escapes(setup.start())) {
      if (auto undo = inverse.find(escape); undo != inverse.end()) {
        expected_end.insert(expected_end.begin(), undo->second);
      }
    }
    EXPECT_EQ(escapes(setup.end()), expected_end) << c.what;
    for (const Change& change : setup.changes) EXPECT_FALSE(change.what.empty()) << c.what;
  }
}

TEST(ReachSetup, StopTakesBackTheLastingChangesAndContinueMakesThemAgain) {
  const TerminalTraits kitty = identify(
      {.term = "xterm-kitty"}, {.xtversion = "kitty(0.35.2)", .bell_urgency = ModeState::reset});
  const RunChanges setup = run_changes(kitty, finish, "id");
  const std::string notice = notification(NotificationForm::osc99, Multiplexer::none, finish, "id");
  const std::string close = notification_close(NotificationForm::osc99, Multiplexer::none, "id");

  EXPECT_EQ(setup.start(),
            std::string(kTitlePush) + title_set(finish) + std::string(kBellUrgencyOn) + notice);
  EXPECT_EQ(setup.end(), close + std::string(kBellUrgencyOff) + std::string(kTitlePop));
  // The notification is neither taken back on a stop nor sent again on the continue.
  EXPECT_EQ(setup.stop(), std::string(kBellUrgencyOff) + std::string(kTitlePop));
  EXPECT_EQ(setup.resume(),
            std::string(kTitlePush) + title_set(finish) + std::string(kBellUrgencyOn));
}

TEST(ReachSetup, NothingForATerminalNotIdentified) {
  const RunChanges setup = run_changes(identify({}, {}), finish, "id");
  EXPECT_EQ(setup.start(), "");
  EXPECT_EQ(setup.end(), "");
  EXPECT_EQ(setup.stop(), "");
  EXPECT_EQ(setup.resume(), "");
}

}  // namespace
}  // namespace tweem
