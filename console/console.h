// The console: the one object through which the alert draws, sounds, reads the clock and
// the keyboard, and ends. main builds it; its constructor runs the start steps and
// end_program / fatal_error run the end sequence. The operations keep their own names.
//
// No operation returns an error: a value outside an operation's accepted range ends the
// program with the error report "Illegal function call" (error 5), naming the call site.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "console/keyboard.h"
#include "console/paced_output.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/signal_watch.h"
#include "console/terminal.h"
#include "console/text.h"
#include "console/tone_clock.h"

namespace tweem {

/// Thrown by the end sequence once everything is put back; main returns its status.
struct ProgramEnded {
  int status = 0;
};

/// Error numbers of the fatal errors.
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOutOfMemory = 7;

/// The report line of a fatal error, without its line ends:
/// "Illegal function call in module TWEEM4   at address SSSS:OOOO". The location is a
/// code offset, written as its high and low 16 bits in upper-case hexadecimal.
std::string error_report_text(int error_number, std::uint32_t location);

/// The error report for an error met before the console could be set up, written to
/// standard output, naming `call_site` (the return address of the call that failed); at
/// a terminal (standard input and output both) the exit prompt follows. Returns the exit
/// status.
int report_without_console(int error_number, const void* call_site);

/// Points standard error at /dev/null for the whole run when it is the terminal, so that
/// no library's own messages land on the screen (ALSA's configuration loads PulseAudio's
/// client, which prints to standard error directly). A redirected standard error keeps
/// them. In a sanitizer build the sanitizer's reports still go to the terminal.
void keep_library_messages_off_the_terminal();

class Console final : private ScreenEvents {
 public:
  /// The start steps: takes the terminal (size, cursor, raw mode and keyboard mode),
  /// decides whether standard input and output are the terminal, sets up the tones and
  /// silences them. Draws nothing.
  Console();
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Text screen.
  void set_colour(int foreground, int background);  // foreground 0..31, background 0..15
  void move_cursor(int row, int column);            // row 1..H, column 1..W
  void write_text(const Text& text);
  void write_line(const Text& text);  // write_text, then a line end
  Text char_text(int code);           // code 0..255
  Text repeat_text(int count, int code);  // count >= 0; the code's low eight bits

  // Tone generator.
  /// Queues a tone of `frequency` Hz (0 is a rest) for `duration` Ticks, first waiting
  /// while the tone before has more than its last Fast tick to go or two tones wait.
  void play_tone(int frequency, float duration);

  // Clock and keyboard.
  Text date_text();  // MM-DD-YYYY
  Text time_text();  // HH:MM:SS, the nearest second
  /// The key pressed, or the empty Text; never waits for the keyboard. At the end of
  /// redirected standard input the program ends here.
  Text poll_key();

  /// The end sequence with no error pending; never returns.
  [[noreturn]] void end_program();
  /// Writes the error report, then runs the end sequence; never returns. `call_site` is
  /// the return address of the refusing operation.
  [[noreturn]] void fatal_error(int error_number, const void* call_site);

 private:
  // ScreenEvents
  void before_scroll() override;
  void bell() override;

  // The screen's changes as bytes, into pending_.
  void render();
  // Everything drawn goes out now, with whatever is held.
  void flush();
  // What is drawn goes out when the latest queued tone starts to sound.
  void hold_for_tone();
  void hide_cursor_once();
  // Runs one start step; memory that runs out in it is error 7, reported at the place
  // just after the call of start_step (never inlined, so that place is the step's).
  [[gnu::noinline]] void start_step(const std::function<void()>& step);
  [[noreturn]] void end_sequence();
  void write_report_text(std::string_view text);
  void report_line_end();
  void exit_prompt();
  // Signals from outside, on the signal watcher's thread.
  void end_after_signal();
  void suspend();
  void resume();

  SignalWatch signal_watch_;  // first: signals wait until the terminal can be restored
  Terminal terminal_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<ToneGenerator> tones_;
  std::unique_ptr<PacedOutput> paced_;    // over tones_, once it is there
  std::unique_ptr<ConsoleWaiter> waiter_;
  std::optional<std::uint64_t> show_tick_;  // when the latest queued tone starts
  bool stdin_is_terminal_ = false;
  bool stdout_is_terminal_ = false;
  Screen screen_;
  Renderer renderer_;
  std::string pending_;  // bytes for the terminal, sent at the next flush
  bool cursor_hidden_ = false;
  int pending_error_ = 0;
  int report_row_ = 0;  // the terminal's cursor row while the report and prompt are written
  std::string restore_sequence_;  // what a signal from outside writes before the end
  std::string resume_sequence_;   // and what a continuation writes
  std::atomic<bool> redraw_{false};  // the terminal lost what it showed: draw all again
  bool suspended_holding_output_ = false;
};

}  // namespace tweem
