// The real binary on a pseudo-terminal of the test's own, for what tmux cannot give: the
// start queries as they go out, terminals of each family answering them, a terminal that
// never answers the cursor query (or answers late, cut short, malformed, after a string,
// or at great length), sizes too small for the panel, and random bytes typed during the
// alert.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "support/pty_run.h"
#include "support/tmux.h"

namespace tweem::test {
namespace {

using namespace std::chrono_literals;

// tweem on a terminal of `columns` by `rows` whose other end is this test: it sees every
// byte tweem writes and answers nothing unless told to.
class PtyRun {
 public:
  PtyRun(int columns, int rows) {
    std::ofstream(home_ / ".asoundrc") << "pcm.!default { type null }\n";
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      const std::string home = "HOME=" + home_.path().string();
      char* const argv[] = {const_cast<char*>(TWEEM_BINARY), nullptr};
      char* const envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>("TERM=xterm"),
                            nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
  }
  ~PtyRun() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return pid_ > 0; }

  // Reads what tweem wrote until `text` is among it or `timeout` passes.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_some(left)) return false;
    }
    return true;
  }

  void type(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  // Types more than the device holds: writes as tweem reads, reading what it writes
  // meanwhile so that neither side waits on the other. False if tweem stopped reading.
  bool type_at_length(const std::string& bytes, std::chrono::milliseconds timeout = 10s) {
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN | POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (p.revents & POLLIN) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
      }
      if (p.revents & POLLOUT) {
        const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) sent += static_cast<std::size_t>(n);
      }
      if (p.revents & (POLLHUP | POLLERR)) break;
    }
    fcntl(master_, F_SETFL, flags);
    return sent == bytes.size();
  }

  // Waits for the end, reading (so that tweem never blocks on a full terminal).
  std::optional<int> exit_status(std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      read_some(20ms);
    }
    return status_;
  }

  const std::string& output() const { return output_; }

  // Reads what tweem wrote within `timeout`; false once the terminal is closed.
  bool read_some(std::chrono::milliseconds timeout) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

 private:
  TempDir home_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
};

// The text tweem wrote, without its escape sequences and line ends: on a narrow terminal
// the report is cut into pieces placed one under the other.
std::string plain_text(const std::string& output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      i += 2;
      while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7e)) ++i;
    } else if (output[i] != '\r' && output[i] != '\n') {
      text += output[i];
    }
  }
  return text;
}

// Presses `key` until tweem ends (a press may be discarded, or taken into a broken
// sequence); its wait status, or none if it never ended.
std::optional<int> press_until_end(PtyRun& run, const std::string& key, int presses,
                                   std::chrono::milliseconds each) {
  std::optional<int> status;
  for (int press = 0; press < presses && !status; ++press) {
    run.type(key);
    status = run.exit_status(each);
  }
  return status;
}

// What goes out first, in one write, when standard output is the terminal: XTVERSION,
// DECRQM of bell-urgency mode, the kitty keyboard query, the cursor position, DA1.
constexpr std::string_view kStartQueries = "\x1b[>0q\x1b[?1042$p\x1b[?u\x1b[6n\x1b[c";
// And when it is not: only what the keys and the screen need.
constexpr std::string_view kCursorQueries = "\x1b[?u\x1b[6n";

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The start queries are the first thing written, each of them once in the whole run.
TEST(PtyTest, FirstWriteIsTheStartQueries) {
  PtyProgram run(PtyOptions{});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
  EXPECT_TRUE(run.output().starts_with(kStartQueries));
  for (std::string_view query : {"\x1b[>0q", "\x1b[?1042$p", "\x1b[?u", "\x1b[6n", "\x1b[c"}) {
    EXPECT_EQ(count_of(run.output(), query), 1u) << query.substr(1);
  }
}

// Standard output redirected: the terminal is still asked for the cursor and the keyboard
// protocol, and for nothing else, since nothing else is written to it.
TEST(PtyTest, RedirectedOutputAsksTheTerminalOnlyForCursorAndKeyboard) {
  TempDir out;
  PtyOptions options;
  options.stdout_path = (out / "panel").string();
  options.version_answer = "\x1bP>|kitty(0.35.2)\x1b\\";
  options.mode_answer = "\x1b[?1042;2$y";
  options.keyboard_answer = "\x1b[?0u";
  PtyProgram run(options);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(wait_until([&] {
    run.wait_for_output("never written", 50ms);
    return read_file(out / "panel").find("COMPLETE!!") != std::string::npos;
  }));
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
  EXPECT_TRUE(run.output().starts_with(kCursorQueries));
  for (std::string_view query : {"\x1b[>0q", "\x1b[?1042$p", "\x1b[c"}) {
    EXPECT_EQ(count_of(run.output(), query), 0u) << query.substr(1);
  }
  EXPECT_EQ(count_of(run.output(), "\x1b[6n"), 1u);
}

// Terminals of each family answering the start queries, then answering all of it again
// while the alert runs: no answer is a key, so only Enter ends the alert.
TEST(PtyTest, StartAnswersOfEveryFamilyNeverEndTheAlert) {
  struct Family {
    const char* what;
    std::optional<std::string> version, mode, keyboard, cursor, attributes;
  };
  const Family families[] = {
      {"kitty", "\x1bP>|kitty(0.35.2)\x1b\\", "\x1b[?1042;2$y", "\x1b[?0u", "\x1b[10;1R",
       "\x1b[?62;c"},
      {"xterm", "\x1bP>|XTerm(390)\x1b\\", "\x1b[?1042;2$y", std::nullopt, "\x1b[10;1R",
       "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"},
      {"foot, which does not know the mode", "\x1bP>|foot(1.16.2)\x1b\\", "\x1b[?1042;0$y",
       "\x1b[?0u", "\x1b[10;1R", "\x1b[?62;4;22c"},
      {"VTE: the position and the device attributes", std::nullopt, std::nullopt, std::nullopt,
       "\x1b[10;1R", "\x1b[?65;1;9c"},
      {"a version of 1000 bytes ended by BEL, device attributes longer than any key",
       "\x1bP>|" + std::string(1000, 'v') + "\x07", std::nullopt, std::nullopt, "\x1b[10;1R",
       "\x1b[?" + std::string(60, '1') + ";1c"},
      {"a terminal that answers nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.what);
    PtyOptions options;
    options.version_answer = family.version;
    options.mode_answer = family.mode;
    options.keyboard_answer = family.keyboard;
    options.cursor_answer = family.cursor;
    options.attributes_answer = family.attributes;
    PtyProgram run(options);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
    for (const auto& answer :
         {family.version, family.mode, family.keyboard, family.cursor, family.attributes}) {
      if (answer) run.type(*answer);
    }
    EXPECT_FALSE(run.exit_status(1500ms)) << "ended with no key pressed";
    run.type("\r");
    EXPECT_TRUE(exited_with_zero(run.exit_status()));
  }
}

TEST(PtyTest, TerminalThatNeverAnswersStillGetsTheAlert) {
  PtyRun run(80, 25);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!")) << "starts after the answer's deadline";
  // An answer that comes long after the query is no key.
  run.type("\x1b[5;5R");
  EXPECT_FALSE(run.exit_status(1200ms));
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
}

// Whatever the terminal answers, however long, is no key: the alert goes on pass after
// pass (each about 453 ms) until Enter.
TEST(PtyTest, NoAnswerEverEndsTheAlert) {
  struct Case {
    const char* what;
    std::string answer;
  };
  const std::string long_text(100'000, 'x');
  const Case cases[] = {
      {"no row", "\x1b[;R"},
      {"zeros", "\x1b[0;0R"},
      {"signs", "\x1b[-5;-5R"},
      {"an OSC before the answer", "\x1b]11;rgb:0000/0000/0000\x07\x1b[10;1R"},
      {"a 100 KB OSC before the answer", "\x1b]l" + long_text + "\x1b\\\x1b[10;1R"},
      {"an answer 100 KB long", "\x1b[" + std::string(100'000, '1') + ";1R"},
      {"device attributes, a mode report, a DCS",
       "\x1b[?64;1c\x1b[?2026;2$y\x1bP1$r0m\x1b\\\x1b[10;1R"},
      {"kitty's start answers",
       "\x1bP>|kitty(0.35.2)\x1b\\\x1b[?1042;2$y"
       "\x1b[?0u\x1b[10;1R\x1b[?62;c"},
      {"an XTVERSION answer 100 KB long", "\x1bP>|" + long_text + "\x1b\\\x1b[10;1R\x1b[?62;c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyRun run(80, 25);
    ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
    ASSERT_TRUE(run.type_at_length(c.answer));
    ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
    EXPECT_FALSE(run.exit_status(1500ms)) << "ended with no key pressed";
    run.type("\r");
    EXPECT_TRUE(exited_with_zero(run.exit_status()));
  }
}

// The same answers arriving late, while the alert runs, are no keys either.
TEST(PtyTest, LateAnswersDuringTheAlertAreNoKeys) {
  PtyRun run(80, 25);
  ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!")) << "starts after the answer's deadline";
  ASSERT_TRUE(run.type_at_length("\x1b[0;0R\x1b]11;rgb:0/0/0\x07\x1b_" + std::string(100'000, 'y') +
                                 "\x1b\\"));
  EXPECT_FALSE(run.exit_status(1500ms)) << "ended with no key pressed";
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
}

// A letter of a layout that code page 437 has no glyph for ends the alert too.
TEST(PtyTest, LetterOutsideTheCodePageEndsTheAlert) {
  PtyRun run(80, 25);
  ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
  run.type("\x1b[10;1R");
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  run.type("\xd0\xb9");  // Cyrillic short i
  EXPECT_TRUE(run.wait_for_output("Thank you for using TWEEM", 5s));
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
}

TEST(PtyTest, AnswerCutShortIsNoKeyAndEnterStillEndsTheAlert) {
  PtyRun run(80, 25);
  ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
  run.type("\x1b[12;");
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  // Enter may be taken as the end of the broken answer; pressed again it ends the alert.
  EXPECT_TRUE(exited_with_zero(press_until_end(run, "\r", 5, 1s)));
}

TEST(PtyTest, RandomBytesTypedDuringTheAlertNeverHurt) {
  PtyRun run(80, 25);
  ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
  run.type("\x1b[10;1R");
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  std::mt19937 random(20261222);
  std::string noise(4096, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  run.type(noise);
  EXPECT_TRUE(exited_with_zero(press_until_end(run, "\r", 10, 1s)));
}

// Too small for the panel: the refusal and the prompt, never a crash. Large enough: the
// alert, whatever it scrolls.
TEST(PtyTest, SmallTerminalsEndCleanly) {
  struct Case {
    int columns, rows;
    bool refused;
  };
  const Case cases[] = {{1, 1, true},    {20, 10, true},  {75, 25, true},
                        {76, 22, false}, {76, 23, false}, {76, 24, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    PtyRun run(c.columns, c.rows);
    ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
    run.type("\x1b[1;1R");
    if (c.refused) {
      ASSERT_TRUE(wait_until([&] {
        run.read_some(50ms);
        return plain_text(run.output()).find("Hit any key to return to system") !=
               std::string::npos;
      }));
      EXPECT_NE(plain_text(run.output()).find("Illegal function call in module TWEEM4   at"),
                std::string::npos);
    } else {
      ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
    }
    EXPECT_TRUE(exited_with_zero(press_until_end(run, "x", 20, 500ms)));
  }
}

}  // namespace
}  // namespace tweem::test
