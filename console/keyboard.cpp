#include "console/keyboard.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace tweem {
namespace {

// TERM tells the terminal's family, and with it the one sequence the families disagree on.
KeyDialect dialect_from_environment() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term).starts_with("rxvt") ? KeyDialect::rxvt
                                                                       : KeyDialect::standard;
}

}  // namespace

Keyboard::Keyboard(Terminal& terminal, bool stdin_is_terminal)
    : terminal_(terminal),
      stdin_is_terminal_(stdin_is_terminal),
      dialect_(dialect_from_environment()) {}

std::optional<Text> Keyboard::poll_key() {
  if (!stdin_is_terminal_) return poll_redirected();
  std::string& input = terminal_.pending_input();
  bool read_done = false;
  for (;;) {
    const KeyPoll poll = poll_keys(input, {terminal_.cursor_answer_outstanding(), false, dialect_});
    if (poll.cursor_answer) terminal_.answer_arrived();
    if (!poll.wants_input) {
      unfinished_size_ = 0;
      return poll.key;
    }
    // Nothing complete is waiting. Read once, without waiting: only now, so that what is
    // held stays one read (at most a few hundred bytes) beyond an unfinished sequence.
    if (!read_done) {
      read_done = true;
      const std::size_t before = input.size();
      if (!terminal_.read_input(std::chrono::milliseconds(0))) return std::nullopt;
      if (input.size() != before) continue;
    }
    if (input.empty()) return Text{};
    const auto now = std::chrono::steady_clock::now();
    if (input.size() != unfinished_size_) {
      unfinished_size_ = input.size();
      unfinished_since_ = now;
      return Text{};
    }
    if (now - unfinished_since_ < hold) return Text{};
    unfinished_size_ = 0;
    const KeyPoll stale = poll_keys(input, {terminal_.cursor_answer_outstanding(), true, dialect_});
    if (stale.cursor_answer) terminal_.answer_arrived();
    return stale.key;
  }
}

std::optional<Text> Keyboard::poll_redirected() {
  unsigned char byte = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return Text(1, static_cast<char>(byte));
    if (n < 0 && errno == EINTR) continue;  // interrupted before a byte came: not a failure
    // A source opened without blocking that has nothing yet: no byte, no end.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Text{};
    return std::nullopt;  // the end, or a failed read, which is taken as the end
  }
}

bool Keyboard::speaks_kitty_protocol() const {
  return stdin_is_terminal_ && terminal_.keyboard_protocol_flags().has_value();
}

std::string_view Keyboard::push_sequence() const {
  return speaks_kitty_protocol() ? kitty_push_disambiguate : std::string_view{};
}

std::string_view Keyboard::pop_sequence() const {
  return speaks_kitty_protocol() ? kitty_pop : std::string_view{};
}

}  // namespace tweem
