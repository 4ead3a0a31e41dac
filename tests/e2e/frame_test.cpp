// The real binary's ways out other than a key: the fatal error on a narrow or low terminal
// with its exit prompt, memory running out, the report in a file, a signal from outside,
// and the bytes of a pass when standard output is a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "support/tweem_run.h"

namespace tweem::test {
namespace {

const std::regex kReportLine(
    "Illegal function call in module TWEEM4   at address [0-9A-F]{4}:[0-9A-F]{4}");

TEST(FrameTest, NarrowTerminalGivesTheErrorReportAndThePrompt) {
  TweemRun run({.columns = 40});
  ASSERT_TRUE(run.shows(22, 1, "Hit any key to return to system"))
      << run.pane().tmux("capture-pane -p");
  const auto screen = run.pane().screen();
  // The report starts on the row after the cursor's (18) and is cut at the right edge;
  // one empty line, then the prompt.
  EXPECT_TRUE(std::regex_match(screen->text(19) + screen->text(20, 1, 21), kReportLine))
      << screen->text(19) << screen->text(20);
  EXPECT_TRUE(run.status().empty()) << "waits for a key";

  // A key typed during the prompt's short pause is discarded with those typed ahead, so
  // the key is pressed until the prompt takes one.
  ASSERT_TRUE(wait_until([&] {
    run.pane().send_keys("x");
    return run.ended(std::chrono::milliseconds(300));
  }));
  EXPECT_EQ(run.status(), "0\n");
  EXPECT_EQ(run.settings_after(), run.settings_before());
  const auto cursor = run.pane().cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, 23);
  EXPECT_EQ(run.pane().screen()->text(25), std::string(40, ' '));
}

// Where the report starts on one of the last two rows, the terminal scrolls for it: the
// report, one empty line and the prompt are all on the screen while the prompt waits.
TEST(FrameTest, ReportAndPromptAreReadableOnEverySize) {
  struct Case {
    int columns;
    int rows;
    int report_row;           // while the prompt waits
    int report_rows;          // the report is cut at the right edge
    bool blank_line_between;  // the empty line is blank, not what was there before
    int cursor_row_at_end;    // the screen's cursor: never below row H-1
  };
  const Case cases[] = {
      // Refused at the shadow, which wraps at 75 columns and leaves the cursor on row
      // H-1: the report starts on the last row.
      {75, 25, 23, 1, true, 24},
      {75, 24, 22, 1, true, 23},
      // Refused at row 21, after the panel's last row scrolled the view.
      {80, 20, 18, 1, true, 19},
      // The report on row H-1: its line end moves onto a last row that holds old text.
      {75, 26, 24, 1, true, 25},
      // Refused at row 18: nothing scrolls, and the rows keep what was there around it.
      {40, 25, 19, 2, false, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    TweemRun run({.columns = c.columns, .rows = c.rows});
    const int prompt_row = c.report_row + c.report_rows + 1;
    ASSERT_TRUE(run.shows(prompt_row, 1, "Hit any key to return to system"))
        << run.pane().tmux("capture-pane -p");
    const auto screen = run.pane().screen();
    std::string report;
    for (int row = c.report_row; row < c.report_row + c.report_rows; ++row) {
      report += screen->text(row);
    }
    // From column 1 on; at 40 columns what was there before stays after its end.
    EXPECT_TRUE(std::regex_search(report, kReportLine, std::regex_constants::match_continuous))
        << run.pane().tmux("capture-pane -p");
    const std::string between = screen->text(prompt_row - 1);
    if (c.blank_line_between) {
      EXPECT_EQ(between, std::string(c.columns, ' '));
    } else {
      EXPECT_EQ(between.find("TWEEM4"), std::string::npos) << between;
    }
    EXPECT_TRUE(screen->text(prompt_row).starts_with("Hit any key to return to system"));

    ASSERT_TRUE(wait_until([&] {
      run.pane().send_keys("x");
      return run.ended(std::chrono::milliseconds(300));
    }));
    EXPECT_EQ(run.status(), "0\n");
    EXPECT_EQ(run.settings_after(), run.settings_before());
    const auto cursor = run.pane().cursor();
    EXPECT_TRUE(cursor.visible);
    EXPECT_EQ(cursor.row, c.cursor_row_at_end);
    EXPECT_EQ(run.pane().screen()->text(c.rows), std::string(c.columns, ' '));
  }
}

TEST(FrameTest, NarrowTerminalWithOutputToAFileWritesTheReportThereWithoutPrompt) {
  TweemRun run({.columns = 40, .redirect = "> out"});
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.status(), "0\n");
  const std::string out = read_file(run.dir() / "out");
  const std::size_t report = out.rfind("\r\nIllegal function call");
  ASSERT_NE(report, std::string::npos) << out;
  const std::string tail = out.substr(report);
  ASSERT_TRUE(tail.ends_with("\r\n"));
  EXPECT_TRUE(std::regex_match(tail.substr(2, tail.size() - 4), kReportLine)) << tail;
  EXPECT_EQ(out.find("Hit any key"), std::string::npos);
  // The address is the place just after the alert's call that was refused, the move to
  // column 75: one byte before it is in that call.
  const std::string address = tail.substr(tail.size() - 11, 4) + tail.substr(tail.size() - 6, 4);
  char in_call[20];
  std::snprintf(in_call, sizeof in_call, "0x%lx", std::stoul(address, nullptr, 16) - 1);
  const std::string line =
      run_command("addr2line -e " + shell_quote(tweem_binary()) + " " + in_call);
  EXPECT_NE(line.find("alert.cpp:"), std::string::npos) << line;
  const std::string source = read_file(std::filesystem::path(line.substr(0, line.find(':'))));
  const int number = std::stoi(line.substr(line.find(':') + 1));
  std::istringstream lines(source);
  std::string text;
  for (int i = 0; i < number && std::getline(lines, text);) ++i;
  EXPECT_NE(text.find("move_cursor(row, 75)"), std::string::npos) << line << text;
  EXPECT_EQ(run.settings_after(), run.settings_before());
}

// The source from the line that addr2line names for the call just before `address`
// ("SSSSOOOO"), through the next `count` lines, with that line's file:line first.
std::string source_of_call(const std::string& address, int count) {
  char in_call[20];
  std::snprintf(in_call, sizeof in_call, "0x%lx", std::stoul(address, nullptr, 16) - 1);
  const std::string line =
      run_command("addr2line -e " + shell_quote(tweem_binary()) + " " + in_call);
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || line.find('?') != std::string::npos) return line;
  std::istringstream lines(read_file(std::filesystem::path(line.substr(0, colon))));
  const int number = std::atoi(line.c_str() + colon + 1);
  std::string text = line;
  std::string source_line;
  for (int i = 1; i < number + count && std::getline(lines, source_line); ++i) {
    if (i >= number) text += source_line + "\n";
  }
  return text;
}

// From column 1 on; what was there before stays after it.
const std::regex kOutOfMemoryLine(
    "Out of memory in module TWEEM4   at address ([0-9A-F]{4}):([0-9A-F]{4})");

// Memory that runs out, under a limit on the address space (ulimit -v, in KB; each
// thread's stack takes 8 MB of it), at a terminal: the report names the call that ran
// out, the prompt waits for a key, no library's own text reaches the screen, and the
// terminal is put back.
TEST(FrameTest, OutOfMemoryAtATerminalGivesTheReportAndThePrompt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than these limits give";
#endif
  struct Case {
    const char* where;
    int kilobytes;
    int columns;
    int rows;
    const char* call;  // in the statement the report names; none where the alert may run
    int cursor_row = 10;
  };
  const Case cases[] = {
      // Each limit is about the middle of the room in which that allocation is the first
      // to fail (measured here: 5.0 to 7.9 MB, 5.0 to 13.1, 13.2 to 21.5).
      // 1.5 MB of cells for the screen, as much for what the terminal shows.
      {"before the console: the cells of a large terminal", 6500, 1000, 500, "set_up(console)"},
      {"the tone clock's thread", 9000, 80, 25, "ToneGenerator"},
      {"the tone clock's thread, started on the last row", 9000, 80, 25, "ToneGenerator", 25},
      // The tone clock's thread is had, the signal watcher's is not.
      {"the signal watcher's thread", 17000, 80, 25, "signal_watch_.start"},
      // PulseAudio's client, loaded by ALSA's configuration as the card is opened on the
      // tone clock's thread, fails to map its pool and prints so itself; the card is then
      // given up for the next output.
      {"the sound server's client", 70000, 80, 25, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + ", ulimit -v " + std::to_string(c.kilobytes));
    TweemRun run({.columns = c.columns,
                  .rows = c.rows,
                  .cursor_row = c.cursor_row,
                  .before = "ulimit -s 8192; ulimit -v " + std::to_string(c.kilobytes)});
    std::smatch report;
    int report_row = 0;
    const auto find_report = [&] {
      const auto screen = run.pane().screen();
      for (int row = 1; row <= c.rows; ++row) {
        const std::string text = screen->text(row);
        if (std::regex_search(text, report, kOutOfMemoryLine,
                              std::regex_constants::match_continuous)) {
          report_row = row;
          return row + 2 <= c.rows && screen->text(row + 2).starts_with("Hit any key");
        }
      }
      return false;
    };
    if (c.call != nullptr) {
      ASSERT_TRUE(wait_until(find_report)) << run.pane().tmux("capture-pane -p");
      EXPECT_TRUE(run.status().empty()) << "waits for a key";
      EXPECT_NE(report.str(1) + report.str(2), "00000000");
      const std::string source = source_of_call(report.str(1) + report.str(2), 6);
      EXPECT_NE(source.find(c.call), std::string::npos) << source;
      // The report's first line end goes on from the cursor's row, which keeps its text
      // (on the last row, the terminal scrolls it up).
      EXPECT_EQ(run.pane().screen()->text(report_row - 1), existing_line(c.cursor_row, c.columns));
    } else {
      ASSERT_TRUE(wait_until([&] {
        return find_report() || run.shows(20, 32, "COMPLETE!!", std::chrono::milliseconds(0));
      }));
    }
    const std::string shown = run.pane().tmux("capture-pane -p");
    for (const char* library_text : {"mmap", "Cannot allocate", "ALSA", "terminate"}) {
      EXPECT_EQ(shown.find(library_text), std::string::npos) << shown;
    }

    ASSERT_TRUE(wait_until([&] {
      run.pane().send_keys("x");
      return run.ended(std::chrono::milliseconds(400));
    }));
    EXPECT_EQ(run.status(), "0\n");
    EXPECT_EQ(run.settings_after(), run.settings_before());
    EXPECT_TRUE(run.pane().cursor().visible);
  }
}

// Where standard input or output is not the terminal, the report goes out as it is and the
// program ends at once, with no prompt.
TEST(FrameTest, OutOfMemoryWithInputOrOutputRedirectedGivesNoPrompt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than these limits give";
#endif
  for (const char* redirect : {"</dev/null", ">out"}) {
    SCOPED_TRACE(redirect);
    TweemRun run({.before = "ulimit -s 8192; ulimit -v 12000", .redirect = redirect});
    ASSERT_TRUE(run.ended());
    EXPECT_EQ(run.status(), "0\n");
    EXPECT_EQ(run.settings_after(), run.settings_before());
    const std::string shown = run.pane().tmux("capture-pane -p");
    EXPECT_EQ(shown.find("Hit any key"), std::string::npos) << shown;
    std::string report = read_file(run.dir() / "out");
    if (report.empty()) {
      report = shown;
    } else {
      // The stream form: the report line between two CR LF, and nothing else.
      ASSERT_TRUE(report.starts_with("\r\n") && report.ends_with("\r\n")) << report;
      EXPECT_TRUE(std::regex_match(report.substr(2, report.size() - 4), kOutOfMemoryLine));
    }
    EXPECT_TRUE(std::regex_search(report, kOutOfMemoryLine)) << report;
  }
}

TEST(FrameTest, SignalWhileThePromptWaitsRestoresTheTerminal) {
  TweemRun run({.columns = 40});
  ASSERT_TRUE(run.shows(22, 1, "Hit any key"));
  const auto pid = run.pid();
  ASSERT_TRUE(pid);
  run_command("kill -TERM " + *pid);
  ASSERT_TRUE(run.ended());
  EXPECT_EQ(run.status(), "143\n") << "ended by the signal";
  EXPECT_EQ(run.settings_after(), run.settings_before());
  EXPECT_TRUE(run.pane().cursor().visible);
}

// The bytes of the panel and of one pass when standard output is a file: code page 437
// glyphs, CR LF for every line end, nothing for the cursor moves.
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

std::string pass_bytes() {
  std::string bytes;
  for (int step = 0; step < 2 * 65; ++step) bytes += "\xdc\xdf\r\n";
  return bytes + "COMPLETE!!\r\nTWEEM\r\n";
}

TEST(FrameStreamTest, OutputToAFileIsThePanelAndOnePassInBytes) {
  TempDir dir;
  const std::string out = (dir / "out").string();
  // No terminal at all: a session of its own, input from the null device, which ends
  // the alert at the first key poll.
  const std::string status = run_command("setsid -w " + shell_quote(tweem_binary()) +
                                         " </dev/null >" + shell_quote(out) + "; echo $?");
  EXPECT_EQ(status, "0\n");
  const std::string bytes = read_file(out);
  const std::string expected = panel_bytes() + pass_bytes();
  ASSERT_EQ(bytes.substr(0, expected.size()), expected);
  EXPECT_TRUE(std::regex_match(bytes.substr(expected.size()),
                               std::regex("\\d\\d-\\d\\d-\\d{4}\r\n\\d\\d:\\d\\d:\\d\\d\r\n")))
      << bytes.substr(expected.size());
}

}  // namespace
}  // namespace tweem::test
