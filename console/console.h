// The console: the one object through which the alert draws, sounds, reads the clock and
// the keyboard, and ends; the operations keep their own names. It is a thin face over the
// display (the screen and what the terminal shows of it) and the frame (the start and end
// steps, the tones and the keyboard, signals from outside).
//
// No operation returns an error: a value outside an operation's accepted range ends the
// program with the error report "Illegal function call" (error 5), naming the call site.
//
// Threads: every operation is called on the main thread.
#pragma once

#include <memory>
#include <optional>

#include "console/display.h"
#include "console/frame.h"
#include "console/text.h"

namespace tweem {

class Console final {
 public:
  /// The start steps on the system's terminal, sound outputs and clock.
  Console();
  /// The start steps on the outside things given: takes the terminal (raw mode, size, the
  /// cursor; the keyboard mode), sets up the tones and silences them. Draws nothing.
  explicit Console(const ConsoleSetup& setup);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Text screen.
  void set_colour(int foreground, int background);  // foreground 0..31, background 0..15
  void move_cursor(int row, int column);            // row 1..H, column 1..W
  void write_text(const Text& text);
  void write_line(const Text& text);      // write_text, then a line end
  Text char_text(int code);               // code 0..255
  Text repeat_text(int count, int code);  // count >= 0; the code's low eight bits

  // Tone generator.
  /// Queues a tone of `frequency` Hz (0 is a rest) for `duration` Ticks, first waiting
  /// while the tone before has more than its last Fast tick to go or two tones wait.
  /// What was drawn since the tone before was queued shows when that tone starts.
  void play_tone(int frequency, float duration);

  // Clock and keyboard.
  Text date_text();  // MM-DD-YYYY
  Text time_text();  // HH:MM:SS, the nearest second
  /// The key pressed, or the empty Text; never waits for the keyboard. At the end of
  /// redirected standard input the program ends here.
  Text poll_key();

  /// The end sequence with no error pending; never returns.
  [[noreturn]] void end_program() { frame_.end_program(); }
  /// Writes the error report, then runs the end sequence; never returns. `call_site` is
  /// the return address of the refusing operation.
  [[noreturn]] void fatal_error(int error_number, const void* call_site) {
    frame_.fatal_error(error_number, call_site);
  }

 private:
  struct SystemSetup {
    std::unique_ptr<Terminal> terminal;
    ConsoleSetup setup;
  };
  static SystemSetup system_setup();
  explicit Console(SystemSetup&& system) : Console(std::move(system.terminal), system.setup) {}
  Console(std::unique_ptr<Terminal> own_terminal, const ConsoleSetup& setup);

  std::unique_ptr<Terminal> own_terminal_;  // the system's, when none was given
  // The frame first: signals from outside wait from here until it can answer them.
  Frame frame_;
  Display display_;
  std::function<LocalTime()> local_time_;
  bool stdin_is_terminal_;
};

}  // namespace tweem
