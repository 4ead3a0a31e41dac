// What a user who looked away gets from tweem in a real kitty: the real binary in kitty's
// window on an X server of the test's own, a real notification daemon on a private
// session bus. The one desktop notification arrives with the host and the time, the
// window title says the same while the alert runs and is put back at the end, and
// "TWEEM" and "COMPLETE!!" blink by tweem's own drawing (kitty shows SGR 5 steady), seen
// in screenshots, and stand still after the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/x11.h"

namespace tweem::test {
namespace {

using namespace std::chrono_literals;

constexpr int kColumns = 100;
constexpr int kRows = 30;
const std::string kTitleBefore = "before tweem";

std::string host() {
  std::array<char, 256> name{};
  gethostname(name.data(), name.size() - 1);
  return name.data();
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Cells of the message line (row 20 of the terminal), from column 1.
struct Cells {
  const char* what;
  int column;
  int length;
};
constexpr Cells kName{"TWEEM", 9, 5};
constexpr Cells kComplete{"COMPLETE!!", 32, 10};
constexpr Cells kSteadyText{"The Transfer is", 15, 15};
constexpr int kMessageRow = 20;

// The cells' rectangle in a screenshot of the whole window (no padding: kitty's default).
struct Region {
  int x, y, w, h;
};
Region region(const Picture& picture, const Cells& cells) {
  const int cell_width = picture.width / kColumns;
  const int cell_height = picture.height / kRows;
  return {(cells.column - 1) * cell_width, (kMessageRow - 1) * cell_height,
          cells.length * cell_width, cell_height};
}

int lit(const Picture& picture, const Cells& cells) {
  const Region r = region(picture, cells);
  return picture.lit_pixels(r.x, r.y, r.w, r.h);
}

// Whether the text of `cells` shows (a glyph's worth of lit pixels), or is blank.
enum class Shows { text, blank, neither };
Shows shows(const Picture& picture, const Cells& cells) {
  const int pixels = lit(picture, cells);
  if (pixels == 0) return Shows::blank;
  return pixels >= 10 * cells.length ? Shows::text : Shows::neither;
}

// The inner shell's process group (tweem is in it), ended on every way out: kitty's end
// hangs it up, but a test that stops early must not leave it behind either.
struct ShellGroup {
  std::filesystem::path pid_file;
  ~ShellGroup() {
    const long pid = std::strtol(read_file(pid_file).c_str(), nullptr, 10);
    if (pid > 0) end_process_group(static_cast<pid_t>(pid));
  }
};

TEST(KittyTest, NotificationTitleAndBlinkReachTheUserAndAreUndone) {
  TempDir dir;
  Desktop desktop(dir.path());
  ASSERT_TRUE(desktop.failure().empty()) << desktop.failure();

  const std::filesystem::path home = dir / "home";
  std::filesystem::create_directories(home);
  std::ofstream(home / ".asoundrc") << "pcm.!default { type null }\n";
  std::ofstream(dir / "kitty.conf") << "remember_window_size no\n"
                                    << "initial_window_width " << kColumns << "c\n"
                                    << "initial_window_height " << kRows << "c\n"
                                    << "shell_integration disabled\n"
                                    << "cursor_blink_interval 0\n"
                                    << "enable_audio_bell no\n"
                                    << "update_check_interval 0\n";
  // A title of the shell's own first, to see it put back; the status and a shell that
  // stays, so that the window stays after tweem ends.
  const std::string status = (dir / "status").string();
  const std::string inner = "echo $$ > " + shell_quote((dir / "shell.pid").string()) +
                            "; printf '\\033]2;" + kTitleBefore + "\\033\\\\'; " +
                            shell_quote(tweem_binary()) + "; echo $? > " + shell_quote(status) +
                            "; exec sleep 120";
  std::vector<std::string> environment = desktop.environment();
  for (const std::string& entry :
       {"HOME=" + home.string(), "KITTY_CONFIG_DIRECTORY=" + dir.path().string(),
        std::string("LIBGL_ALWAYS_SOFTWARE=1")}) {
    environment.push_back(entry);
  }
  // Nothing of the terminal the test itself runs in reaches tweem.
  for (const char* name : {"WAYLAND_DISPLAY", "TMUX", "STY", "SSH_CONNECTION", "SSH_CLIENT",
                           "SSH_TTY", "TERM_PROGRAM", "LC_TERMINAL", "WT_SESSION",
                           "KITTY_WINDOW_ID", "KONSOLE_VERSION", "VTE_VERSION", "XTERM_VERSION"}) {
    environment.emplace_back(name);
  }
  const std::filesystem::path kitty_log = dir / "kitty.log";
  Background kitty({.argv = {"kitty", "--config", (dir / "kitty.conf").string(), "-o",
                             "linux_display_server=x11", "sh", "-c", inner},
                    .log = kitty_log,
                    .environment = environment,
                    .directory = dir.path()});
  ShellGroup shell{dir / "shell.pid"};
  ASSERT_TRUE(kitty.started());

  std::string window;
  ASSERT_TRUE(wait_until(
                  [&] {
                    window = trimmed(
                        desktop.run("xdotool search --onlyvisible --classname kitty | head -n 1"));
                    return !window.empty() || !kitty.running();
                  },
                  30s) &&
              !window.empty())
      << "kitty opened no window; its log:\n"
      << read_file(kitty_log);
  const auto title = [&] { return trimmed(desktop.run("xdotool getwindowname " + window)); };

  // The title while the alert runs.
  const std::regex alerting("COMPLETE!! " + host() + " ([0-9]{2}:[0-9]{2}:[0-9]{2})");
  std::smatch title_match;
  std::string seen_title;
  ASSERT_TRUE(wait_until(
      [&] {
        seen_title = title();
        return std::regex_match(seen_title, title_match, alerting);
      },
      30s))
      << "the title is \"" << seen_title << "\"; kitty's log:\n"
      << read_file(kitty_log);
  const std::string finished_at = title_match[1];

  // The notification, as the daemon was called: kitty's name, its icon, then the summary
  // and the body.
  const std::regex notify(
      "member=Notify\n(?:   [^\n]*\n){3}   string \"COMPLETE!!\"\n   string \"on ([^\"]*) at "
      "([0-9]{2}:[0-9]{2}:[0-9]{2})\"\n");
  std::string calls;
  std::smatch notify_match;
  ASSERT_TRUE(wait_until(
      [&] {
        calls = desktop.notification_calls();
        return std::regex_search(calls, notify_match, notify);
      },
      10s))
      << "no notification arrived; the calls seen:\n"
      << calls;
  EXPECT_EQ(notify_match[1], host());
  EXPECT_EQ(notify_match[2], finished_at) << "the same moment as the title's";

  // Shots half a pass (227 ms) apart for four passes: each blinking text shows for a pass
  // and is blank for the next, so shots two apart (a pass) differ somewhere; the plain text
  // beside them shows in every one.
  // "COMPLETE!!" is first written at the end of the first pass: the shots start once it
  // is there, so that a blank before it is not taken for a blink.
  ASSERT_TRUE(wait_until(
      [&] {
        const auto shot = screenshot(desktop, window, dir / "shot.ppm");
        return shot.has_value() && shows(*shot, kComplete) == Shows::text;
      },
      10s))
      << "\"COMPLETE!!\" never showed";
  std::vector<Picture> shots;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 9; ++i) {
    std::this_thread::sleep_until(start + i * 227ms);
    const auto shot = screenshot(desktop, window, dir / "shot.ppm");
    ASSERT_TRUE(shot.has_value()) << "no screenshot";
    ASSERT_GE(shot->width, kColumns * 4);
    ASSERT_GE(shot->height, kRows * 8);
    shots.push_back(*shot);
  }
  std::string phases;  // one letter a shot: T shown, b blank, ? neither
  for (const Picture& shot : shots) {
    EXPECT_EQ(shows(shot, kSteadyText), Shows::text) << "the panel is in the shot";
    const Shows name = shows(shot, kName);
    const Shows complete = shows(shot, kComplete);
    EXPECT_EQ(name, complete) << "\"TWEEM\" and \"COMPLETE!!\" blink together";
    phases += complete == Shows::text ? 'T' : complete == Shows::blank ? 'b' : '?';
  }
  SCOPED_TRACE("phases seen: " + phases);
  EXPECT_EQ(phases.find('?'), std::string::npos);
  bool pass_apart_differ = false;
  for (std::size_t i = 0; i + 2 < phases.size(); ++i) {
    pass_apart_differ = pass_apart_differ || (phases[i] != phases[i + 2]);
  }
  EXPECT_TRUE(pass_apart_differ) << "blinks, a pass shown and a pass hidden";
  EXPECT_NE(phases.find('T'), std::string::npos);
  EXPECT_NE(phases.find('b'), std::string::npos);

  // A key ends it: the status, the title put back, and the text standing still.
  // With no window manager the keys go to the window under the pointer.
  desktop.run("xdotool mousemove --window " + window + " 20 20 key Return");
  ASSERT_TRUE(wait_until([&] { return !read_file(status).empty(); }, 15s))
      << "tweem did not end; the title is \"" << title() << "\"";
  EXPECT_EQ(trimmed(read_file(status)), "0");
  EXPECT_TRUE(wait_until([&] { return title() == kTitleBefore; }, 5s))
      << "the title after the end is \"" << title() << "\"";
  const auto first = screenshot(desktop, window, dir / "end1.ppm");
  std::this_thread::sleep_for(500ms);
  const auto second = screenshot(desktop, window, dir / "end2.ppm");
  ASSERT_TRUE(first.has_value() && second.has_value());
  for (const Cells& cells : {kName, kComplete}) {
    SCOPED_TRACE(cells.what);
    EXPECT_EQ(shows(*first, cells), Shows::text);
    const Region r = region(*first, cells);
    EXPECT_TRUE(first->same_region(*second, r.x, r.y, r.w, r.h)) << "steady after the end";
  }
  // One notification in the run.
  calls = desktop.notification_calls();
  std::size_t count = 0;
  for (std::size_t at = calls.find("member=Notify"); at != std::string::npos;
       at = calls.find("member=Notify", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace tweem::test
