// The terminal layer on a real pseudo-terminal: the cursor query keeps every byte that
// is not its answer, raw mode is put back exactly, and the answer parser takes only
// well-formed answers.
#include "console/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace tweem {
namespace {

using namespace std::chrono_literals;

TEST(CursorAnswerTest, FindsOnlyWellFormedAnswers) {
  struct Case {
    std::string bytes;
    std::optional<Position> position;
    std::size_t begin = 0;
  };
  const Case cases[] = {
      {"\x1b[12;40R", Position{12, 40}, 0},
      {"ab\x1b[1;1Rcd", Position{1, 1}, 2},
      {"\x1b[A\x1b[25;80R", Position{25, 80}, 3},
      {"\x1b[12R", std::nullopt},
      {"\x1b[;5R", std::nullopt},
      {"\x1b[0;5R", std::nullopt},
      {"\x1b[12;4", std::nullopt},
      {"\x1b[123456;1R", std::nullopt},
      {"\x1b[\x1b[3;4R", Position{3, 4}, 2},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const auto answer = find_cursor_answer(c.bytes);
    ASSERT_EQ(answer.has_value(), c.position.has_value());
    if (!answer) continue;
    EXPECT_EQ(answer->position, *c.position);
    EXPECT_EQ(answer->begin, c.begin);
  }
}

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
  type("more");
  std::this_thread::sleep_for(20ms);
  terminal.discard_input();
  EXPECT_TRUE(terminal.pending_input().empty());
  ASSERT_TRUE(terminal.read_input(0ms));
  EXPECT_TRUE(terminal.pending_input().empty());
}

}  // namespace
}  // namespace tweem
