// The key poll: keys from the terminal, or bytes from redirected standard input.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "console/keys.h"
#include "console/terminal.h"
#include "console/text.h"

namespace tweem {

/// Threads: the main thread only.
class Keyboard {
 public:
  /// `stdin_is_terminal`: the input source is the terminal's keyboard; else it is
  /// redirected standard input (fd 0), and the keyboard is never read.
  Keyboard(Terminal& terminal, bool stdin_is_terminal);

  /// One key poll. Never waits for the keyboard; gives the Key Text, possibly empty.
  /// None: redirected standard input is at its end, a read of it failed, or the terminal
  /// has gone; the caller ends the program.
  /// Redirected input: exactly one read(2) of one byte, which waits as the source makes it.
  ///
  /// A sequence cut short at the end of the bytes that have arrived is kept for a later
  /// poll, never waited for: terminals send a key's bytes in one write, so the rest is
  /// there at once. The hold counts from the bytes' arrival (the read that got them):
  /// when `kHold` has passed since then with no byte after them, they are taken as they
  /// stand, so an ESC that came more than `kHold` before a poll is Escape at that poll.
  std::optional<Text> poll_key();

  /// The kitty keyboard protocol's push of its "disambiguate" mode, to send at start,
  /// when the terminal said it speaks the protocol (else empty); and the pop that puts
  /// the terminal's keyboard mode back, for every way out.
  std::string_view push_sequence() const;
  std::string_view pop_sequence() const;

  static constexpr std::chrono::milliseconds kHold = kSequenceHold;

 private:
  bool speaks_kitty_protocol() const;
  std::optional<Text> poll_redirected();

  Terminal& terminal_;
  bool stdin_is_terminal_;
  KeyPoll poll_pending(bool input_complete);

  KeyDialect dialect_;
};

}  // namespace tweem
