// The terminal the program runs in: its device, its settings (raw mode is the
// program's "break checking off"), its size, the cursor-position query, input with the
// terminal's replies taken off and the moment each read arrived, and output in whole
// buffers. It knows bytes and nothing of the alert.
#pragma once

#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "console/reach.h"
#include "console/replies.h"
#include "console/screen.h"

namespace tweem {

/// Writes all of `bytes` to `fd`, retrying short writes; stops quietly when the reader
/// has gone.
void write_all(int fd, std::string_view bytes);

/// Threads: the main thread reads and writes; the signal watcher only writes prepared
/// bytes with output_lock() held (the same lock every write() takes) and applies the
/// saved or the raw settings. Nothing else is shared.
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

  /// Which queries go out at start.
  enum class StartQueries {
    /// The kitty keyboard query and the cursor position: what the keys and the screen
    /// need, wherever standard output goes. The cursor answer ends the wait.
    cursor,
    /// All of start_queries(): also the terminal's name and version (XTVERSION) and the
    /// state of bell-urgency mode (DECRQM 1042), for what is written to the terminal
    /// itself, ended by DA1, whose answer ends the wait.
    all,
  };

  /// Sends `queries` in one write and waits up to `deadline` for the answers; gives the
  /// cursor position. None when no cursor answer came in time (it stays outstanding,
  /// so that a late one is still taken off), or the answer was malformed. Every key byte
  /// that arrives before, between or after the answers is kept, in order, in
  /// pending_input().
  std::optional<Position> query_cursor(std::chrono::milliseconds deadline,
                                       StartQueries queries = StartQueries::cursor);
  /// The kitty keyboard protocol flags the terminal reported, if it answered the query
  /// before the wait ended (a terminal without the protocol does not answer it).
  std::optional<int> keyboard_protocol_flags() const { return keyboard_flags_; }
  /// What the terminal answered to the start queries before the wait ended; later answers
  /// are taken off the input but change nothing here.
  const Answers& answers() const { return answers_; }
  /// True while a cursor query has been sent and its answer not seen yet: an answer
  /// arriving late is then taken off the input as a reply, not a key.
  bool cursor_answer_outstanding() const { return replies_.cursor_answer_outstanding(); }

  /// Key bytes read from the terminal that no one has consumed yet (keys typed ahead);
  /// the terminal's replies are never among them.
  std::string& pending_input() { return pending_input_; }

  /// Reads what is there, waiting at most `timeout` (negative: no limit) for a byte;
  /// appends the key bytes to pending_input() and takes the replies off. The beginning
  /// of a sequence at the end of a read is held for its rest until kSequenceHold after its
  /// arrival; the wait ends early at that moment, when the beginning becomes key bytes
  /// (a lone ESC: Escape). Returns false on end of input or a read error.
  bool read_input(std::chrono::milliseconds timeout);

  /// The moment of the latest read that got bytes: when the newest byte arrived, within
  /// a millisecond when input is read as soon as it is there.
  std::chrono::steady_clock::time_point input_arrival() const { return replies_.last_arrival(); }
  /// How many bytes at the front of pending_input() are settled: the bytes after them
  /// arrived more than kSequenceHold later, so no sequence runs on from them into those.
  std::size_t settled_input() const { return std::min(settled_, pending_input_.size()); }
  /// Tells that `count` bytes were taken off the front of pending_input().
  void input_taken(std::size_t count) { settled_ -= std::min(count, settled_); }
  /// How many bytes have been read from the device in all, replies included.
  std::size_t bytes_read() const { return bytes_read_; }

  /// Drops every byte typed ahead, in the device and in pending_input().
  void discard_input();

  /// Writes all of `bytes` (retrying short writes); errors are dropped, since there is
  /// nothing sensible to do when the terminal has gone.
  void write(std::string_view bytes);

  /// Held while writing, so that a restore from the signal watcher never lands in the
  /// middle of an escape sequence.
  std::timed_mutex& output_lock() { return output_lock_; }

 private:
  // Gives up what the reply reader holds, if its moment has come; it is settled then.
  void give_up_held(std::chrono::steady_clock::time_point now);

  int fd_ = -1;
  bool owns_fd_ = false;
  int width_ = 80;
  int height_ = 25;
  bool true_colour_ = false;
  std::atomic<bool> raw_{false};  // read by the signal watcher too
  termios saved_{};
  termios raw_settings_{};
  ReplyReader replies_;
  std::optional<int> keyboard_flags_;
  Answers answers_;
  std::string pending_input_;
  std::size_t settled_ = 0;
  std::size_t bytes_read_ = 0;
  std::timed_mutex output_lock_;
};

}  // namespace tweem
