// The real binary's ways out other than a key: the fatal error on a narrow terminal with
// its exit prompt, the report in a file, a signal from outside, and the bytes of a pass
// when standard output is a file.
#include <gtest/gtest.h>

#include <cstdio>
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
