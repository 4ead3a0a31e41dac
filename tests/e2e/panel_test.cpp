// The real binary in a real terminal: the panel drawn over a screen full of text, the
// end steps, the fatal error on a narrow terminal with its exit prompt, a signal from
// outside, and the panel's bytes when standard output is a file.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "support/tmux.h"

namespace tweem::test {
namespace {

constexpr int kTweemRows = 25;

// What was on the screen before tweem ran: a line of its own in every row.
std::string existing_line(int row, int columns) {
  std::string line = "row" + std::to_string(row) + ":";
  while (static_cast<int>(line.size()) < columns) line += static_cast<char>('a' + line.size() % 26);
  return line;
}

struct ExpectedCell {
  char32_t character;
  int foreground;
  int background;
};

// The panel as a user sees it, cell by cell: rows 17 to 22, columns 7 to 76.
std::optional<ExpectedCell> panel_cell(int row, int column) {
  const std::u32string title = U" Tralliphonix Ver. 4.00 *                       * Vexlorn 08/14/91 ";
  const std::u32string message = U"        The Transfer is            **** Enter/Return to Continue.. ";
  if (row < 17 || row > 22 || column < 7 || column > 76) return std::nullopt;
  if (row == 22) {
    if (column == 7) return std::nullopt;
    return ExpectedCell{U'█', 8, 0};
  }
  if (column == 76) return ExpectedCell{U'█', 8, 0};
  if (row == 17 || row == 21) {
    const char32_t corner = column == 7 ? (row == 17 ? U'╒' : U'╘')
                                        : (row == 17 ? U'╕' : U'╛');
    return ExpectedCell{column == 7 || column == 75 ? corner : U'═', 0, 1};
  }
  if (column == 7 || column == 75) return ExpectedCell{U'│', 0, 1};
  const std::size_t i = static_cast<std::size_t>(column - 8);
  if (row == 18) return ExpectedCell{title[i], 7, 0};
  if (row == 19) return ExpectedCell{U' ', 7, 0};
  const bool key_name = (column >= 48 && column <= 52) || (column >= 54 && column <= 59);
  return ExpectedCell{message[i], key_name ? 4 : 7, 0};
}

struct Outcome {
  std::unique_ptr<VtermScreen> screen;
  TmuxPane::Cursor cursor;
  std::string status;
  std::string settings_before;
  std::string settings_after;
};

class PanelTest : public ::testing::Test {
 protected:
  // Starts tweem in a pane over a screen full of text, with the cursor on `cursor_row`.
  void start(int columns, int cursor_row, const std::string& redirect = "") {
    pane_.emplace(columns, kTweemRows, dir_.path());
    std::string script = "stty -g > before\n";
    for (int row = 1; row <= kTweemRows; ++row) {
      script += "printf '\\033[" + std::to_string(row) + ";1H%s' " +
                shell_quote(existing_line(row, columns)) + "\n";
    }
    script += "printf '\\033[" + std::to_string(cursor_row) + ";1H'\n";
    script += shell_quote(tweem_binary()) + " " + redirect + "\n";
    script += "echo $? > status\nstty -g > after\nexec sleep 600\n";
    {
      std::ofstream(dir_ / "script.sh") << script;
    }
    pane_->type_line("cd " + shell_quote(dir_.path().string()) + " && sh script.sh");
  }

  bool ended() {
    return wait_until([&] { return !read_file(dir_ / "after").empty(); });
  }

  Outcome result() {
    Outcome run;
    run.screen = pane_->screen();
    run.cursor = pane_->cursor();
    run.status = read_file(dir_ / "status");
    run.settings_before = read_file(dir_ / "before");
    run.settings_after = read_file(dir_ / "after");
    return run;
  }

  std::optional<std::string> tweem_pid() {
    const std::string shell = pane_->tmux("display-message -p '#{pane_pid}'");
    std::string pid;
    wait_until([&] {
      pid = run_command("pgrep -P \"$(pgrep -P " + std::to_string(std::stoi(shell)) +
                        " -x sh)\" -x tweem");
      return !pid.empty();
    });
    if (pid.empty()) return std::nullopt;
    return pid.substr(0, pid.find('\n'));
  }

  TempDir dir_;
  std::optional<TmuxPane> pane_;
};

// Every cell: the panel where it stands, a blank last row, and elsewhere the text that
// was there, moved up a row when the view scrolled.
void expect_panel_over_text(const VtermScreen& screen, int columns, int scrolls) {
  for (int row = 1; row <= kTweemRows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      const TermCell shown = screen.cell(row, column);
      if (const auto panel = panel_cell(row, column)) {
        ASSERT_EQ(shown.character, panel->character);
        ASSERT_EQ(shown.foreground, text_mode_colour(panel->foreground, false));
        ASSERT_EQ(shown.background, text_mode_colour(panel->background, false));
        ASSERT_FALSE(shown.blink);
      } else if (row == kTweemRows) {
        ASSERT_EQ(shown.character, U' ');
        ASSERT_EQ(shown.background, text_mode_colour(0, false));
      } else if (scrolls == 1 && row == kTweemRows - 1) {
        ASSERT_EQ(shown.character, U' ') << "the row that scrolled in is blank";
      } else {
        ASSERT_EQ(shown.character,
                  static_cast<char32_t>(existing_line(row + scrolls, columns)[column - 1]));
      }
    }
  }
}

TEST_F(PanelTest, DrawsThePanelOverTheTextAndEndsCleanly) {
  start(80, 10);
  ASSERT_TRUE(ended());
  const Outcome run = result();
  expect_panel_over_text(*run.screen, 80, 0);
  EXPECT_EQ(run.status, "0\n");
  EXPECT_EQ(run.settings_after, run.settings_before);
  EXPECT_TRUE(run.cursor.visible);
  EXPECT_EQ(run.cursor.row, 21);
  EXPECT_EQ(run.cursor.column, 1);
}

TEST_F(PanelTest, CursorOnTheLastRowMovesTheViewUpFirst) {
  start(80, kTweemRows);
  ASSERT_TRUE(ended());
  const Outcome run = result();
  expect_panel_over_text(*run.screen, 80, 1);
  EXPECT_EQ(run.status, "0\n");
}

TEST_F(PanelTest, NarrowTerminalGivesTheErrorReportAndThePrompt) {
  start(40, 10);
  ASSERT_TRUE(wait_until([&] {
    return pane_->screen()->text(22).starts_with("Hit any key to return to system");
  })) << pane_->tmux("capture-pane -p");
  auto screen = pane_->screen();
  // The report starts on the row after the cursor's (18) and is cut at the right edge.
  EXPECT_EQ(screen->text(19), "Illegal function call in module TWEEM4  ");
  EXPECT_TRUE(std::regex_match(screen->text(20, 1, 21), std::regex(" at address [0-9A-F]{4}:[0-9A-F]{4}")))
      << screen->text(20);
  EXPECT_TRUE(read_file(dir_ / "status").empty()) << "waits for a key";

  // A key typed during the prompt's short pause is discarded with those typed ahead, so
  // the key is pressed until the prompt takes one.
  ASSERT_TRUE(wait_until([&] {
    pane_->send_keys("x");
    return wait_until([&] { return !read_file(dir_ / "after").empty(); },
                      std::chrono::milliseconds(300));
  }));
  const Outcome run = result();
  EXPECT_EQ(run.status, "0\n");
  EXPECT_EQ(run.settings_after, run.settings_before);
  EXPECT_TRUE(run.cursor.visible);
  EXPECT_EQ(run.cursor.row, 23);
  EXPECT_EQ(run.screen->text(kTweemRows), std::string(40, ' '));
}

TEST_F(PanelTest, NarrowTerminalWithOutputToAFileWritesTheReportThereWithoutPrompt) {
  start(40, 10, "> out");
  ASSERT_TRUE(ended());
  const Outcome run = result();
  EXPECT_EQ(run.status, "0\n");
  const std::string out = read_file(dir_ / "out");
  const std::size_t report = out.rfind("\r\nIllegal function call");
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_TRUE(std::regex_match(out.substr(report),
                               std::regex("\r\nIllegal function call in module TWEEM4   at address "
                                          "[0-9A-F]{4}:[0-9A-F]{4}\r\n")));
  EXPECT_EQ(out.find("Hit any key"), std::string::npos);
  EXPECT_EQ(run.settings_after, run.settings_before);
}

TEST_F(PanelTest, SignalWhileThePromptWaitsRestoresTheTerminal) {
  start(40, 10);
  ASSERT_TRUE(wait_until([&] {
    return pane_->screen()->text(22).starts_with("Hit any key");
  }));
  const auto pid = tweem_pid();
  ASSERT_TRUE(pid);
  run_command("kill -TERM " + *pid);
  ASSERT_TRUE(ended());
  const Outcome run = result();
  EXPECT_EQ(run.status, "143\n") << "ended by the signal";
  EXPECT_EQ(run.settings_after, run.settings_before);
  EXPECT_TRUE(run.cursor.visible);
}

// The panel's bytes when standard output is a file: code page 437 glyphs, CR LF for
// every line end, nothing for the cursor moves.
std::string panel_bytes() {
  const std::string line_end = "\r\n";
  const std::string edge(67, '\xcd');
  std::string bytes = "\xd5" + edge + "\xb8" + line_end;
  for (int side = 0; side < 3; ++side) bytes += "\xb3\xb3" + line_end;
  bytes += "\xd4" + edge + "\xbe" + line_end;
  bytes += std::string(69, '\xdb') + line_end;
  for (int row = 17; row <= 21; ++row) bytes += "\xdb" + line_end;
  const std::string blank(67, ' ');
  bytes += blank + line_end;
  bytes += "Tralliphonix Ver. 4.00 *                       * Vexlorn 08/14/91 " + line_end;
  bytes += blank + line_end;
  bytes += blank + line_end;
  bytes += "       The Transfer is            ****      /       to Continue.. " + line_end;
  bytes += "Enter" + line_end + "Return" + line_end;
  return bytes;
}

TEST(PanelStreamTest, OutputToAFileIsThePanelsBytes) {
  TempDir dir;
  const std::string out = (dir / "out").string();
  // No terminal at all: a session of its own, input from the null device.
  const std::string status = run_command("setsid -w " + shell_quote(tweem_binary()) +
                                         " </dev/null >" + shell_quote(out) + "; echo $?");
  EXPECT_EQ(status, "0\n");
  EXPECT_EQ(read_file(out), panel_bytes());
}

}  // namespace
}  // namespace tweem::test
