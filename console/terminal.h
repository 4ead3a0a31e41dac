// The terminal the program runs in: its device, its settings (raw mode is the
// program's "break checking off"), its size, the cursor-position query, and output in
// whole buffers. It knows bytes and nothing of the alert.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace tweem {

struct CursorAnswer {
  Position position;
  std::size_t begin = 0;  // the answer's bytes are [begin, end) of the input scanned
  std::size_t end = 0;
};

/// Finds the first complete cursor-position answer `ESC [ row ; column R` in `bytes`.
/// Pure; exposed for the tests and the fuzzer.
std::optional<CursorAnswer> find_cursor_answer(std::string_view bytes);

/// Writes all of `bytes` to `fd`, retrying short writes; stops quietly when the reader
/// has gone.
void write_all(int fd, std::string_view bytes);

class Terminal {
 public:
  /// Finds the terminal: the controlling terminal, else standard output or standard
  /// input where either is one. Changes nothing.
  Terminal();
  /// A terminal on a device the caller opened and keeps (a test's pseudo-terminal).
  explicit Terminal(int fd);
  ~Terminal();  // restores the settings if restore() was not called
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  /// Whether there is a terminal at all.
  bool present() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  /// Columns and rows; 80 by 25 when the terminal does not say (or there is none), and
  /// at least two rows.
  int width() const { return width_; }
  int height() const { return height_; }
  /// Whether the terminal takes 24-bit colour (COLORTERM says so).
  bool true_colour() const { return true_colour_; }

  /// Raw mode: no echo, no line editing, no signals from Ctrl+C or Ctrl+\, no flow
  /// control, no CR translation, no output processing. The settings found are kept.
  void enter_raw_mode();
  /// Puts back the settings found by enter_raw_mode. Idempotent.
  void restore_mode();

  /// For a suspend and its continuation, from the signal watcher and with the output
  /// lock held: the settings found, or raw mode again, without changing what
  /// restore_mode will do.
  void apply_saved_mode() const;
  void apply_raw_mode() const;
  bool in_raw_mode() const { return raw_; }

  /// Asks whether the terminal speaks the kitty keyboard protocol, then for the cursor
  /// position, and waits up to `deadline` for the position. Every other byte that arrives
  /// before or after the answers is kept, in order, in pending_input().
  std::optional<Position> query_cursor(std::chrono::milliseconds deadline);
  /// The kitty keyboard protocol flags the terminal reported, if it answered the query
  /// before the cursor answer (a terminal without the protocol answers only the latter).
  std::optional<int> keyboard_protocol_flags() const { return keyboard_flags_; }
  /// True while a cursor query has been sent and its answer not seen yet: an answer
  /// arriving late must then not be taken for a key.
  bool cursor_answer_outstanding() const { return answer_outstanding_; }
  void answer_arrived() { answer_outstanding_ = false; }

  /// Bytes read from the terminal that no one has consumed yet (keys typed ahead).
  std::string& pending_input() { return pending_input_; }

  /// Reads what is there, waiting at most `timeout` for the first byte; appends it to
  /// pending_input(). Returns false on end of input or a read error.
  bool read_input(std::chrono::milliseconds timeout);

  /// Drops every byte typed ahead, in the device and in pending_input().
  void discard_input();

  /// Writes all of `bytes` (retrying short writes); errors are dropped, since there is
  /// nothing sensible to do when the terminal has gone.
  void write(std::string_view bytes);

  /// Held while writing, so that a restore from the signal watcher never lands in the
  /// middle of an escape sequence.
  std::timed_mutex& output_lock() { return output_lock_; }


 private:
  int fd_ = -1;
  bool owns_fd_ = false;
  int width_ = 80;
  int height_ = 25;
  bool true_colour_ = false;
  std::atomic<bool> raw_{false};  // read by the signal watcher too
  termios saved_{};
  termios raw_settings_{};
  bool answer_outstanding_ = false;
  std::optional<int> keyboard_flags_;
  std::string pending_input_;
  std::timed_mutex output_lock_;
};

}  // namespace tweem
