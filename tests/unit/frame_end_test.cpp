// The frame's start and end steps in this process, on a pseudo-terminal whose other end
// the test reads: the end sequence puts the terminal back, the report and the prompt come
// in order and under the terminal's output lock, the report's line ends keep the screen's
// cursor above the last row, and signals never act on a console that is going away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "console/console.h"
#include "support/vterm_screen.h"

namespace tweem {
namespace {

using namespace std::chrono_literals;

class FrameEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    terminal_.emplace(slave_);
    // Blocked here as the console blocks them, so that the reader below never takes a
    // signal meant for the console's watcher.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
      sigaddset(&watched, signal);
    }
    pthread_sigmask(SIG_BLOCK, &watched, nullptr);
    reader_ = std::thread([this] { read_and_answer(); });
  }
  void TearDown() override {
    terminal_.reset();
    ::close(slave_);
    reader_.join();
    ::close(master_);
  }

  ConsoleSetup setup(bool at_terminal) {
    return {.terminal = *terminal_,
            .stdin_is_terminal = at_terminal,
            .stdout_is_terminal = at_terminal,
            .stdout_fd = slave_,
            .open_sound = [](std::function<void()>) { return std::make_unique<SilentOutput>(); }};
  }

  std::string output() {
    const std::lock_guard lock(mutex_);
    return output_;
  }
  // Whether `text` arrives after the first `from` bytes within `timeout`.
  bool output_has(const std::string& text, std::chrono::milliseconds timeout = 5s,
                  std::size_t from = 0) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (output().find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  void type(std::string_view bytes) {
    static_cast<void>(!::write(master_, bytes.data(), bytes.size()));
  }

  int master_ = -1, slave_ = -1;
  termios before_{};
  std::optional<Terminal> terminal_;

 private:
  // Reads everything, answering the cursor query as a terminal would.
  void read_and_answer() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      const std::lock_guard lock(mutex_);
      const std::size_t from = output_.size() < 3 ? 0 : output_.size() - 3;
      output_.append(buffer, static_cast<std::size_t>(n));
      if (output_.find("\x1b[6n", from) != std::string::npos) type("\x1b[10;1R");
    }
  }
  std::mutex mutex_;
  std::string output_;
  std::thread reader_;
};

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

TEST_F(FrameEndTest, EndProgramPutsTheTerminalBackAndKeepsWhatWasDrawn) {
  {
    Console console(setup(true));
    termios during{};
    ASSERT_EQ(tcgetattr(slave_, &during), 0);
    EXPECT_FALSE(same_settings(during, before_)) << "raw mode while it runs";
    console.set_colour(0, 1);
    console.move_cursor(5, 3);
    console.write_line("drawn");
    EXPECT_THROW(console.end_program(), ProgramEnded);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(same_settings(after, before_));
  ASSERT_TRUE(output_has("\x1b[?25h"));
  test::VtermScreen screen(25, 80);
  screen.feed(output());
  EXPECT_EQ(screen.text(5, 3, 7), "drawn");
  EXPECT_EQ(screen.cursor_row(), 6);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_TRUE(screen.cursor_visible());
}

TEST_F(FrameEndTest, FatalErrorReportsThenThePromptWaitsForAKeyTypedAfterIt) {
  std::atomic<bool> ended{false};
  std::thread alert([&] {
    Console console(setup(true));
    console.move_cursor(24, 1);  // the report's line ends go past the last row
    console.write_text("x");
    try {
      console.set_colour(99, 0);
    } catch (const ProgramEnded& end) {
      ended = end.status == 0;
    }
  });
  ASSERT_TRUE(output_has("Hit any key to return to system"));
  const std::string shown = output();
  const std::size_t report = shown.find("Illegal function call in module TWEEM4   at address ");
  ASSERT_NE(report, std::string::npos);
  EXPECT_LT(report, shown.find("Hit any key"));
  std::this_thread::sleep_for(400ms);  // past the prompt's pause
  EXPECT_FALSE(ended);
  type("k");
  alert.join();
  EXPECT_TRUE(ended);
  // The end's bytes read, the cursor mark shown last.
  ASSERT_TRUE(output_has("\x1b[?25h", 5s, shown.size()));
  // The screen's cursor never went below row 24 by the report's line ends: the cursor
  // mark shows there, whatever the terminal scrolled.
  test::VtermScreen screen(25, 80);
  screen.feed(output());
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_EQ(screen.cursor_column(), 1);
}

// The report's two line ends take the screen's cursor one row down each, never below
// row 24 and never scrolling: the cursor mark shows there at the end.
TEST_F(FrameEndTest, ReportLineEndsNeverTakeTheCursorBelowTheView) {
  struct Case {
    Position start;  // column 81: the pending column after a glyph in column 80
    int end_row;
  };
  const Case cases[] = {
      {{10, 7}, 12}, {{22, 81}, 24}, {{23, 81}, 24}, {{24, 5}, 24}, {{25, 5}, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start.row << "," << c.start.column);
    const std::size_t from = output().size();
    Console console(setup(false));
    console.move_cursor(c.start.row, std::min(c.start.column, 80));
    if (c.start.column == 81) console.write_text("x");
    EXPECT_THROW(static_cast<void>(console.char_text(-1)), ProgramEnded);
    ASSERT_TRUE(output_has("\x1b[?25h", 5s, from));
    // Where the end's cursor move put the mark.
    const std::string shown = output().substr(from);
    const std::size_t shown_at = shown.rfind("\x1b[?25h");
    const std::size_t move = shown.rfind("\x1b[", shown_at - 1);
    ASSERT_NE(move, std::string::npos);
    EXPECT_EQ(shown.substr(move, shown_at - move), "\x1b[" + std::to_string(c.end_row) + ";1H");
  }
}

// A restore from the signal watcher holds the output lock while it writes: the report
// must wait for it, never land in the middle of it.
TEST_F(FrameEndTest, ReportIsWrittenUnderTheTerminalsOutputLock) {
  std::optional<Console> console;
  console.emplace(setup(false));  // standard output not the terminal: no prompt
  std::unique_lock held(terminal_->output_lock());
  std::atomic<bool> ended{false};
  std::thread alert([&] {
    try {
      static_cast<void>(console->char_text(-1));
    } catch (const ProgramEnded&) {
      ended = true;
    }
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(output().find("Illegal function call"), std::string::npos)
      << "written past the output lock";
  held.unlock();
  alert.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(output_has("Illegal function call"));
}

// A silent output that, as it goes (which is while the console is being destroyed), sends
// the process a continue signal and gives the watcher time to act on it.
class SignalsAsItGoes final : public SoundOutput {
 public:
  ~SignalsAsItGoes() override {
    ::kill(::getpid(), SIGCONT);
    std::this_thread::sleep_for(50ms);
  }
  std::string_view name() const override { return "probe"; }
  void play(std::span<const ToneChange>, std::uint64_t) override {}
  void silence(std::uint64_t) override {}
};

// A continue taken while the console is being destroyed would take the terminal again
// (raw mode, the cursor mark hidden) after the frame began to go, unless the watch ends
// first.
TEST_F(FrameEndTest, SignalsDuringTheEndNeverActOnWhatIsGoing) {
  ConsoleSetup probe = setup(true);
  probe.open_sound = [](std::function<void()>) { return std::make_unique<SignalsAsItGoes>(); };
  auto console = std::make_unique<Console>(probe);
  console->play_tone(500, 1);  // the output is open once a tone has been heard
  std::this_thread::sleep_for(100ms);
  const std::size_t before_end = output().size();
  console.reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(output().find("\x1b[?25l", before_end), std::string::npos)
      << "a signal action ran while the console was going";
}

}  // namespace
}  // namespace tweem
