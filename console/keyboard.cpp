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

// Reads in one poll while they bring bytes but no key: a long reply is taken off whole,
// not one read a pass. Bounded, since a terminal could send without end.
constexpr int kMostReadsPerPoll = 64;

}  // namespace

Keyboard::Keyboard(Terminal& terminal, bool stdin_is_terminal)
    : terminal_(terminal),
      stdin_is_terminal_(stdin_is_terminal),
      dialect_(dialect_from_environment()) {}

std::optional<Text> Keyboard::poll_key() {
  if (!stdin_is_terminal_) return poll_redirected();
  const std::string& input = terminal_.pending_input();
  for (int reads = 0;; ++reads) {
    const KeyPoll poll = poll_pending(false);
    if (!poll.wants_input) return poll.key;
    if (reads == kMostReadsPerPoll) break;
    // Nothing complete is waiting: read, without waiting.
    const std::size_t size_before = input.size();
    const std::size_t read_before = terminal_.bytes_read();
    if (!terminal_.read_input(std::chrono::milliseconds(0))) return std::nullopt;
    if (input.size() == size_before && terminal_.bytes_read() == read_before) break;
  }
  if (input.empty()) return Text{};
  if (std::chrono::steady_clock::now() - terminal_.input_arrival() < kHold) return Text{};
  return poll_pending(true).key;
}

KeyPoll Keyboard::poll_pending(bool input_complete) {
  std::string& input = terminal_.pending_input();
  const std::size_t before = input.size();
  const KeyPoll poll = poll_keys(input, {input_complete, dialect_, terminal_.settled_input()});
  terminal_.input_taken(before - input.size());
  return poll;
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
  return speaks_kitty_protocol() ? kKittyPushDisambiguate : std::string_view{};
}

std::string_view Keyboard::pop_sequence() const {
  return speaks_kitty_protocol() ? kKittyPop : std::string_view{};
}

}  // namespace tweem
