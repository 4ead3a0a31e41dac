// The key poll on a real terminal device (a pseudo-terminal) and on redirected input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "console/keyboard.h"
#include "console/terminal.h"
#include "support/key_texts.h"

namespace tweem {
namespace {

using test::extended_key;
using test::hex;

using namespace std::chrono_literals;
using namespace std::string_literals;

// A pseudo-terminal in raw mode; the test types into its master side.
class PtyKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    terminal_.emplace(slave_);
    terminal_->enter_raw_mode();
  }

  void TearDown() override {
    terminal_.reset();
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }

  // Sends `bytes` as the terminal would for key presses, and waits until they can be read.
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd ready{slave_, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
  }

  // Polls until a key comes, as the alert cycle does once a pass; none if none came.
  std::optional<Text> next_key(Keyboard& keyboard) {
    for (int pass = 0; pass < 500; ++pass) {
      auto key = keyboard.poll_key();
      if (!key || !key->empty()) return key;
      std::this_thread::sleep_for(2ms);
    }
    return Text{};
  }

  int master_ = -1;
  int slave_ = -1;
  std::optional<Terminal> terminal_;
};

TEST_F(PtyKeyboard, EmptyQueueGivesEmptyTextAtOnce) {
  Keyboard keyboard(*terminal_, true);
  EXPECT_EQ(hex(keyboard.poll_key()), hex(Text{}));
}

TEST_F(PtyKeyboard, KeysTypedAheadComeFirstThenTheDevicesInOrder) {
  terminal_->pending_input() = "a\x1b[1;5";  // read before the first poll, cut mid-sequence
  type("D\x1bOP\r\x03");
  Keyboard keyboard(*terminal_, true);
  EXPECT_EQ(hex(keyboard.poll_key()), hex("a"));
  EXPECT_EQ(hex(keyboard.poll_key()), hex(extended_key(0x73)));
  EXPECT_EQ(hex(keyboard.poll_key()), hex(extended_key(0x3B)));
  EXPECT_EQ(hex(keyboard.poll_key()), hex("\r"));
  EXPECT_EQ(hex(keyboard.poll_key()), hex("\x03"));  // Ctrl+C is a key like any other
  EXPECT_EQ(hex(keyboard.poll_key()), hex(Text{}));
}

TEST_F(PtyKeyboard, SequenceSplitAcrossReadsIsOneKey) {
  Keyboard keyboard(*terminal_, true);
  type("\x1b[1;");
  EXPECT_EQ(hex(keyboard.poll_key()), hex(Text{}));
  type("2R");
  EXPECT_EQ(hex(keyboard.poll_key()), hex(extended_key(0x56)));  // Shift+F3
}

TEST_F(PtyKeyboard, LoneEscapeIsEscapeOnceNothingFollows) {
  Keyboard keyboard(*terminal_, true);
  type("\x1b");
  EXPECT_EQ(hex(keyboard.poll_key()), hex(Text{}));  // might still begin a sequence
  EXPECT_EQ(hex(next_key(keyboard)), hex("\x1b"));
  EXPECT_TRUE(terminal_->pending_input().empty());
}

// The console reads input as soon as it arrives; the hold counts from that read, so an
// Escape pressed more than the hold before a poll is Escape at that poll.
TEST_F(PtyKeyboard, EscapeThatCameMoreThanTheHoldAgoIsEscapeAtThisPoll) {
  Keyboard keyboard(*terminal_, true);
  type("\x1b");
  ASSERT_TRUE(terminal_->read_input(0ms));
  std::this_thread::sleep_for(Keyboard::kHold + 10ms);
  EXPECT_EQ(hex(keyboard.poll_key()), hex("\x1b"));
  EXPECT_TRUE(terminal_->pending_input().empty());
}

// A key that came after the hold is a key of its own, not Alt with it, even when both are
// read before the poll.
TEST_F(PtyKeyboard, KeyAfterTheHoldIsNoAltPrefix) {
  const std::string later_keys[] = {"x", "\x1b[A", "\x1bOP"};
  for (const std::string& later : later_keys) {
    SCOPED_TRACE(hex(later));
    Keyboard keyboard(*terminal_, true);
    type("\x1b");
    ASSERT_TRUE(terminal_->read_input(0ms));
    std::this_thread::sleep_for(Keyboard::kHold + 10ms);
    type(later);
    ASSERT_TRUE(terminal_->read_input(0ms));
    EXPECT_EQ(hex(keyboard.poll_key()), hex("\x1b"));
    EXPECT_NE(hex(keyboard.poll_key()), hex(Text{}));
    EXPECT_TRUE(terminal_->pending_input().empty());
  }
}

// Also where the two bytes could begin a terminal's string (ESC P, ESC _, ESC ^).
TEST_F(PtyKeyboard, AltWithAKeyInOneWriteStaysAlt) {
  const std::pair<std::string, int> alt_keys[] = {
      {"\x1bx", 0x2D}, {"\x1bP", 0x19}, {"\x1b_", 0x82}, {"\x1b^", 0x7D}};
  for (const auto& [bytes, scan] : alt_keys) {
    SCOPED_TRACE(hex(bytes));
    Keyboard keyboard(*terminal_, true);
    type(bytes);
    ASSERT_TRUE(terminal_->read_input(0ms));
    std::this_thread::sleep_for(Keyboard::kHold + 10ms);
    EXPECT_EQ(hex(keyboard.poll_key()), hex(extended_key(scan)));
  }
}

// Replies that come during the run, of any length and form, are no keys; a key behind
// them is the next key.
TEST_F(PtyKeyboard, RepliesDuringTheRunAreNoKeys) {
  EXPECT_EQ(terminal_->query_cursor(0ms), std::nullopt);  // nobody answers in time
  Keyboard keyboard(*terminal_, true);
  const std::string replies[] = {
      "\x1b[;R",          "\x1b]11;rgb:0000/0000/0000\x07",
      "\x1b[?64;1;2c",    "\x1b[?2026;2$y",
      "\x1bP1$r0m\x1b\\", "\x1b]l" + std::string(100'000, 'x') + "\x1b\\",
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(hex(reply.substr(0, 16)));
    // Written from a thread: the device holds less than the longest reply.
    std::atomic<bool> typed = false;
    std::thread terminal_side([&] {
      // Not type(): the reader may take the bytes before anyone could see them waiting.
      write_all(master_, reply + "q");
      typed = true;
    });
    const std::optional<Text> key = next_key(keyboard);
    while (!typed) terminal_->read_input(10ms);  // so that the writer ends, whatever came
    terminal_side.join();
    EXPECT_EQ(hex(key), hex("q"));
    terminal_->discard_input();
  }
  EXPECT_FALSE(terminal_->cursor_answer_outstanding());
}

TEST_F(PtyKeyboard, LateCursorAnswerIsDroppedAndKeysAroundItKept) {
  EXPECT_EQ(terminal_->query_cursor(0ms), std::nullopt);  // nobody answers in time
  ASSERT_TRUE(terminal_->cursor_answer_outstanding());
  Keyboard keyboard(*terminal_, true);
  type("x\x1b[5;10Ry\x1b[1;2R");
  EXPECT_EQ(hex(keyboard.poll_key()), hex("x"));
  EXPECT_EQ(hex(keyboard.poll_key()), hex("y"));
  EXPECT_FALSE(terminal_->cursor_answer_outstanding());
  EXPECT_EQ(hex(keyboard.poll_key()), hex(extended_key(0x56)));  // now a key: Shift+F3
}

TEST_F(PtyKeyboard, KittyModeIsPushedOnlyWhereTheTerminalAnswersItsQuery) {
  Keyboard keyboard(*terminal_, true);
  type("\x1b[3;4R");
  ASSERT_TRUE(terminal_->query_cursor(2000ms).has_value());
  EXPECT_EQ(keyboard.push_sequence(), "");
  EXPECT_EQ(keyboard.pop_sequence(), "");

  type("\x1b[?0u\x1b[3;4R");
  ASSERT_TRUE(terminal_->query_cursor(2000ms).has_value());
  EXPECT_EQ(keyboard.push_sequence(), "\x1b[>1u");
  EXPECT_EQ(keyboard.pop_sequence(), "\x1b[<u");
  EXPECT_EQ(Keyboard(*terminal_, false).push_sequence(), "");  // keyboard unused: left alone
}

TEST_F(PtyKeyboard, BreakKeyNeverCountsAsAKey) {
  Keyboard keyboard(*terminal_, true);
  type("\x1b[57362u");
  EXPECT_EQ(hex(keyboard.poll_key()), hex(Text{}));
  type("\x1b[57362;5uq");
  EXPECT_EQ(hex(keyboard.poll_key()), hex("q"));
}

TEST_F(PtyKeyboard, TerminalThatHasGoneEndsThePoll) {
  Keyboard keyboard(*terminal_, true);
  ::close(master_);
  master_ = -1;
  EXPECT_EQ(hex(keyboard.poll_key()), hex(std::nullopt));
}

// ---------------------------------------------------------------------------------------
// Redirected standard input: fd 0 is replaced for the test and put back after it.

class RedirectedInput : public ::testing::Test {
 protected:
  void SetUp() override { saved_stdin_ = ::dup(STDIN_FILENO); }
  void TearDown() override {
    ::dup2(saved_stdin_, STDIN_FILENO);
    ::close(saved_stdin_);
  }

  void redirect(int fd) {
    ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
    ::close(fd);
  }

  void redirect_from_file(const std::string& contents) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(contents.data(), 1, contents.size(), file), contents.size());
    std::fflush(file);
    const int fd = ::dup(fileno(file));
    std::fclose(file);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    redirect(fd);
  }

  int saved_stdin_ = -1;
  Terminal no_terminal_{-1};
};

TEST_F(RedirectedInput, OneByteEachPollWhateverItIsThenTheEnd) {
  redirect_from_file("a\0\n"s);
  no_terminal_.pending_input() = "zz";  // keys on the terminal are never looked at
  Keyboard keyboard(no_terminal_, false);
  EXPECT_EQ(hex(keyboard.poll_key()), hex("a"));
  EXPECT_EQ(::lseek(STDIN_FILENO, 0, SEEK_CUR), 1);  // one byte taken, no more
  EXPECT_EQ(hex(keyboard.poll_key()), hex("\0"s));
  EXPECT_EQ(hex(keyboard.poll_key()), hex("\n"));
  EXPECT_EQ(hex(keyboard.poll_key()), hex(std::nullopt));
  EXPECT_EQ(no_terminal_.pending_input(), "zz");
}

TEST_F(RedirectedInput, EmptySourceEndsAtTheFirstPoll) {
  redirect_from_file("");
  Keyboard from_empty_file(no_terminal_, false);
  EXPECT_EQ(hex(from_empty_file.poll_key()), hex(std::nullopt));

  redirect(::open("/dev/null", O_RDONLY));
  Keyboard from_null_device(no_terminal_, false);
  EXPECT_EQ(hex(from_null_device.poll_key()), hex(std::nullopt));
}

TEST_F(RedirectedInput, FailedReadIsTakenAsTheEnd) {
  redirect(::open("/dev/null", O_WRONLY));  // reading it fails with EBADF
  Keyboard keyboard(no_terminal_, false);
  EXPECT_EQ(hex(keyboard.poll_key()), hex(std::nullopt));
}

TEST_F(RedirectedInput, NonBlockingSourceWithNothingYetIsNoKeyAndNoEnd) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_NONBLOCK), 0);
  redirect(pipe_ends[0]);
  Keyboard keyboard(no_terminal_, false);
  EXPECT_EQ(hex(keyboard.poll_key()), hex(Text{}));
  ASSERT_EQ(::write(pipe_ends[1], "k", 1), 1);
  EXPECT_EQ(hex(keyboard.poll_key()), hex("k"));
  ::close(pipe_ends[1]);
  EXPECT_EQ(hex(keyboard.poll_key()), hex(std::nullopt));
}

}  // namespace
}  // namespace tweem
