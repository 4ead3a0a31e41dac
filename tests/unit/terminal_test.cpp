// The terminal layer on a real pseudo-terminal: reads give the key bytes with the
// terminal's replies taken off, the cursor query keeps every byte that is not an answer,
// and raw mode is put back exactly.
#include "console/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace tweem {
namespace {

using namespace std::chrono_literals;

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
  }
  void TearDown() override {
    ::close(master_);
    ::close(slave_);
  }
  // What the program wrote to the terminal, as far as it is there now.
  std::string written() {
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      if (n < static_cast<ssize_t>(sizeof buffer)) break;
    }
    return out;
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // The first write the program makes, read as soon as it is there: bytes written later
  // by a second write would not be in it yet.
  std::string first_write() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return {};
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(PtyTest, TakesSizeFromTheDevice) {
  Terminal terminal(slave_);
  EXPECT_EQ(terminal.width(), 80);
  EXPECT_EQ(terminal.height(), 25);
}

TEST_F(PtyTest, QueryKeepsKeysTypedBeforeAndAfterTheAnswer) {
  Terminal terminal(slave_);
  terminal.enter_raw_mode();
  // Keys typed ahead, the answers to the two queries, and a key typed after them.
  type("ab\x1b[?1u\x1b[7;33R\x1b[A");
  const auto position = terminal.query_cursor(2s);
  ASSERT_TRUE(position);
  EXPECT_EQ(*position, (Position{7, 33}));
  EXPECT_EQ(terminal.pending_input(), "ab\x1b[A");
  EXPECT_EQ(terminal.keyboard_protocol_flags(), 1);
  EXPECT_FALSE(terminal.cursor_answer_outstanding());
  EXPECT_EQ(written(), "\x1b[?u\x1b[6n");
}

TEST_F(PtyTest, NoAnswerByTheDeadlineLeavesItOutstanding) {
  Terminal terminal(slave_);
  terminal.enter_raw_mode();
  type("x");
  EXPECT_EQ(terminal.query_cursor(50ms), std::nullopt);
  EXPECT_TRUE(terminal.cursor_answer_outstanding());
  EXPECT_EQ(terminal.keyboard_protocol_flags(), std::nullopt);
  EXPECT_EQ(terminal.pending_input(), "x");
  // A late answer is still the answer: taken off, never a key.
  type("\x1b[5;5Ry");
  ASSERT_TRUE(terminal.read_input(1s));
  EXPECT_FALSE(terminal.cursor_answer_outstanding());
  EXPECT_EQ(terminal.pending_input(), "xy");
}

// Whatever the terminal answers, only key bytes are left, and a malformed answer leaves
// the position unknown.
TEST_F(PtyTest, QueryTakesOffMalformedLongAndStringAnswers) {
  struct Case {
    const char* what;
    std::string answers;
    std::optional<Position> position;
  };
  const Case cases[] = {
      {"no row", "\x1b[;R", std::nullopt},
      {"zeros", "\x1b[0;0R", std::nullopt},
      {"signs", "\x1b[-5;-5R", std::nullopt},
      {"an OSC before the answer", "\x1b]11;rgb:0000/0000/0000\x07\x1b[2;3R", Position{2, 3}},
      {"a 100 KB OSC before the answer", "\x1b]l" + std::string(100'000, 'x') + "\x1b\\\x1b[2;3R",
       Position{2, 3}},
      {"an answer 100 KB long", "\x1b[" + std::string(100'000, '7') + ";3R", std::nullopt},
      {"device attributes and a mode report", "\x1b[?64;1c\x1b[?2026;2$y\x1b[9;9R", Position{9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Terminal terminal(slave_);
    terminal.enter_raw_mode();
    // Written from a thread: the device holds less than the longest answers.
    std::atomic<bool> typed = false;
    std::thread terminal_side([&] {
      type("a" + c.answers + "b");
      typed = true;
    });
    const auto position = terminal.query_cursor(5s);
    for (int i = 0; i < 100 && (!typed || terminal.bytes_read() < c.answers.size() + 2); ++i) {
      if (!terminal.read_input(100ms)) break;
    }
    terminal_side.join();
    EXPECT_EQ(position, c.position);
    EXPECT_FALSE(terminal.cursor_answer_outstanding());
    EXPECT_EQ(terminal.pending_input(), "ab");
    written();
  }
}

// The start queries in one write, answered as terminals of each family answer them: the
// answers are kept, the keys typed before, between and after them stay, in order, and
// the wait ends with the device attributes, long before the deadline.
TEST_F(PtyTest, StartQueriesInOneWriteAndTheAnswersOfEachFamily) {
  const std::string long_version(1000, 'v');
  struct Family {
    const char* what;
    std::string answers;  // with the key c typed among them
    Answers kept;
    std::optional<Position> position = Position{7, 33};
  };
  const Family families[] = {
      {"kitty",
       "\x1bP>|kitty(0.35.2)\x1b\\c\x1b[?1042;2$y\x1b[?0u\x1b[7;33R\x1b[?62;c",
       {"kitty(0.35.2)", ModeState::reset, true}},
      {"xterm",
       "\x1bP>|XTerm(390)\x1b\\c\x1b[?1042;2$y\x1b[7;33R\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c",
       {"XTerm(390)", ModeState::reset, false}},
      {"xterm with bell urgency on, its version ended by BEL",
       "\x1bP>|XTerm(390)\x07"
       "c\x1b[?1042;1$y\x1b[7;33R\x1b[?64;1c",
       {"XTerm(390)", ModeState::set, false}},
      {"foot, which does not know the mode",
       "\x1bP>|foot(1.16.2)\x1b\\\x1b[?1042;0$yc\x1b[?0u\x1b[7;33R\x1b[?62;4;22c",
       {"foot(1.16.2)", ModeState::unknown, true}},
      {"VTE: the position and the device attributes alone", "\x1b[7;33Rc\x1b[?65;1;9c", {}},
      {"a version of 1000 bytes, cut",
       "\x1bP>|" + long_version + "\x1b\\c\x1b[7;33R\x1b[?62;c",
       {long_version.substr(0, kMaxVersionText), ModeState::unknown, false}},
      {"another string before, kept by no one", "\x1bP1$r0m\x1b\\c\x1b[7;33R\x1b[?62;c", {}},
      {"device attributes longer than any key",
       "\x1b[7;33Rc\x1b[?" + std::string(60, '1') + ";1c",
       {}},
      {"device attributes and no position", "c\x1b[?62;c", {}, std::nullopt},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.what);
    Terminal terminal(slave_);
    terminal.enter_raw_mode();
    type("ab");
    std::optional<Position> position;
    const auto start = std::chrono::steady_clock::now();
    std::thread program_side(
        [&] { position = terminal.query_cursor(20s, Terminal::StartQueries::all); });
    EXPECT_EQ(first_write(), start_queries());
    type(family.answers + "\x1b[A");
    program_side.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the wait ended at DA1";
    EXPECT_EQ(position, family.position);
    EXPECT_EQ(terminal.cursor_answer_outstanding(), !family.position);
    EXPECT_EQ(terminal.answers().xtversion, family.kept.xtversion);
    EXPECT_EQ(terminal.answers().bell_urgency, family.kept.bell_urgency);
    EXPECT_EQ(terminal.answers().keyboard_protocol, family.kept.keyboard_protocol);
    EXPECT_EQ(terminal.keyboard_protocol_flags().has_value(), family.kept.keyboard_protocol);
    EXPECT_EQ(terminal.pending_input(), "abc\x1b[A");
  }
}

// Without DA1's answer the deadline ends the wait, once for all the queries: what came by
// then is kept, and what comes later is taken off as replies but changes nothing.
TEST_F(PtyTest, StartQueriesWithoutDeviceAttributesWaitOutTheDeadline) {
  struct Case {
    const char* what;
    std::string answers;
    std::optional<Position> position;
    Answers kept;
  };
  const Case cases[] = {
      {"nothing", "", std::nullopt, {}},
      {"the position alone", "\x1b[7;33R", Position{7, 33}, {}},
      {"all but the device attributes",
       "\x1bP>|kitty(0.35.2)\x1b\\\x1b[?1042;2$y\x1b[?0u\x1b[7;33R",
       Position{7, 33},
       {"kitty(0.35.2)", ModeState::reset, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Terminal terminal(slave_);
    terminal.enter_raw_mode();
    type("a" + c.answers);
    EXPECT_EQ(terminal.query_cursor(100ms, Terminal::StartQueries::all), c.position);
    EXPECT_EQ(terminal.cursor_answer_outstanding(), !c.position);
    EXPECT_EQ(terminal.answers().xtversion, c.kept.xtversion);
    EXPECT_EQ(terminal.answers().bell_urgency, c.kept.bell_urgency);
    EXPECT_EQ(terminal.answers().keyboard_protocol, c.kept.keyboard_protocol);
    EXPECT_EQ(written(), start_queries());
    // Every answer late (the position only where it is still outstanding): replies all
    // the same, never keys.
    type(std::string("\x1bP>|late(1)\x1b\\\x1b[?1042;1$y\x1b[?1u") +
         (c.position ? "" : "\x1b[5;5R") + "\x1b[?62;cb");
    for (int i = 0; i < 100 && terminal.pending_input() != "ab"; ++i) {
      ASSERT_TRUE(terminal.read_input(100ms));
    }
    EXPECT_EQ(terminal.pending_input(), "ab");
    EXPECT_FALSE(terminal.cursor_answer_outstanding());
    EXPECT_EQ(terminal.answers().xtversion, c.kept.xtversion) << "settled at start";
    EXPECT_EQ(terminal.answers().bell_urgency, c.kept.bell_urgency);
  }
}

TEST_F(PtyTest, RawModeIsPutBackExactly) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  {
    Terminal terminal(slave_);
    terminal.enter_raw_mode();
    termios raw{};
    ASSERT_EQ(tcgetattr(slave_, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ISIG | ICANON | ECHO), 0u) << "Ctrl+C is a key, keys are not echoed";
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    terminal.restore_mode();
    terminal.enter_raw_mode();
    // Left in raw mode: the destructor puts the settings back.
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

TEST_F(PtyTest, DiscardDropsKeysTypedAhead) {
  Terminal terminal(slave_);
  terminal.enter_raw_mode();
  type("typed ahead");
  ASSERT_TRUE(terminal.read_input(1s));
  EXPECT_EQ(terminal.pending_input(), "typed ahead");
  type("more");
  std::this_thread::sleep_for(20ms);
  terminal.discard_input();
  EXPECT_TRUE(terminal.pending_input().empty());
  // "more" was dropped in the device too: the next read gets only what came after.
  type("after");
  ASSERT_TRUE(terminal.read_input(1s));
  EXPECT_EQ(terminal.pending_input(), "after");
}

TEST_F(PtyTest, ReadGivesTheBytesThatCameOrNothingOnATimeOut) {
  Terminal terminal(slave_);
  terminal.enter_raw_mode();
  EXPECT_TRUE(terminal.read_input(0ms)) << "a time-out is no end";
  EXPECT_EQ(terminal.pending_input(), "");
  EXPECT_EQ(terminal.bytes_read(), 0u);
  type("ab\x1b[A");
  ASSERT_TRUE(terminal.read_input(1s));
  EXPECT_EQ(terminal.pending_input(), "ab\x1b[A");
  EXPECT_EQ(terminal.bytes_read(), 5u);
  type("c");
  ASSERT_TRUE(terminal.read_input(1s));
  EXPECT_EQ(terminal.pending_input(), "ab\x1b[Ac") << "appended, in order";
  ::close(master_);
  master_ = -1;
  EXPECT_FALSE(terminal.read_input(1s)) << "the terminal has gone";
}

// The arrival of what is read is the moment of the read that got it.
TEST_F(PtyTest, ReadKeepsTheMomentTheBytesArrived) {
  Terminal terminal(slave_);
  terminal.enter_raw_mode();
  type("x");
  std::this_thread::sleep_for(20ms);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(terminal.read_input(1s));
  const auto after = std::chrono::steady_clock::now();
  EXPECT_GE(terminal.input_arrival(), before);
  EXPECT_LE(terminal.input_arrival(), after);
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(terminal.read_input(0ms));
  EXPECT_LE(terminal.input_arrival(), after) << "a read that got nothing moves nothing";
}

// A lone ESC may begin a reply: it is held, and the wait for more ends when its hold has
// passed, leaving it a key. Bytes that arrive after the hold are settled apart from it.
TEST_F(PtyTest, LoneEscapeIsHeldThenGivenAsAKey) {
  Terminal terminal(slave_);
  terminal.enter_raw_mode();
  type("\x1b");
  ASSERT_TRUE(terminal.read_input(1s));
  EXPECT_EQ(terminal.pending_input(), "");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(terminal.read_input(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the wait ended with the hold";
  EXPECT_EQ(terminal.pending_input(), "\x1b");
  std::this_thread::sleep_for(kSequenceHold + 10ms);
  type("[A");
  ASSERT_TRUE(terminal.read_input(1s));
  EXPECT_EQ(terminal.pending_input(), "\x1b[A");
  EXPECT_EQ(terminal.settled_input(), 1u) << "the ESC stands alone; [A came after its hold";
  terminal.input_taken(1);
  EXPECT_EQ(terminal.settled_input(), 0u);
}

}  // namespace
}  // namespace tweem
