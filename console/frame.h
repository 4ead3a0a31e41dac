// The frame: the start steps before the alert, the one end sequence by which every way
// out leaves (end_program, fatal_error), the error report and the exit prompt, and what
// signals from outside do.
//
// Threads: the constructor, start(), end_program() and fatal_error() run on the main
// thread. The signal actions (an ending signal, a stop, a continue, a resize) run on the
// signal watcher's thread, one at a time; stop_watch() waits for one in progress and ends
// them, and the frame calls it before anything they act on goes. They write only prepared
// sequences, with the terminal's output lock held, so that none lands inside another
// write; the report and the prompt are written under the same lock.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console/clock.h"
#include "console/display.h"
#include "console/keyboard.h"
#include "console/reach.h"
#include "console/signal_watch.h"
#include "console/sound/sound_output.h"
#include "console/terminal.h"
#include "console/tone_generator.h"

namespace tweem {

/// Thrown by the end sequence once everything is put back; main returns its status.
struct ProgramEnded {
  int status = 0;
};

/// Error numbers of the fatal errors.
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOutOfMemory = 7;

/// The system's host name; empty when it has none.
std::string host_name();

/// The outside things the console works with. main passes the system's; a test passes a
/// pseudo-terminal, its own descriptors and a silent output.
struct ConsoleSetup {
  Terminal& terminal;
  bool stdin_is_terminal = false;
  bool stdout_is_terminal = false;
  /// Where the error report goes, and the texts when standard output is not the terminal.
  int stdout_fd = STDOUT_FILENO;
  /// Opens the sound output, given how to ring the terminal's bell (empty when standard
  /// output is not the terminal). Called once, on the tone clock's thread.
  std::function<std::unique_ptr<SoundOutput>(std::function<void()> ring_bell)> open_sound =
      open_sound_output;
  /// The local date and time.
  std::function<LocalTime()> local_time = local_time_now;
  /// What the environment tells of the terminal and the session (reading it is learning
  /// the platform, not configuration).
  Environment environment = environment_from(environ);
  /// This machine's name, for the notification and the title.
  std::string host = host_name();
};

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

class Frame {
 public:
  /// Blocks the signals from outside in this thread, and so in every thread started
  /// after it: one arriving now waits until start() can answer it. Holds `display`,
  /// which start() uses.
  Frame(const ConsoleSetup& setup, Display& display);
  ~Frame();  // stop_watch() first, then the tones and the keyboard go
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  /// The start steps after the text screen has taken the terminal: the keyboard mode, the
  /// tone generator (silenced), the display paced by it, and the watch of signals from
  /// outside. Draws nothing. Memory running out in a step is error 7.
  void start();
  /// Ends the signal actions, waiting for one in progress. Idempotent.
  void stop_watch();

  ToneGenerator& tones() { return *tones_; }
  Keyboard& keyboard() { return *keyboard_; }

  /// The end sequence with no error pending; never returns.
  [[noreturn]] void end_program();
  /// Writes the error report, then runs the end sequence; never returns. `call_site` is
  /// the return address of the refusing operation.
  [[noreturn]] void fatal_error(int error_number, const void* call_site);

 private:
  // Runs one start step; memory that runs out in it is error 7, reported at the place
  // just after the call of start_step (never inlined, so that place is the step's).
  [[gnu::noinline]] void start_step(const std::function<void()>& step);
  // How the tone clock's thread opens the sound output: the setup's opener, with the bell
  // beside the card over SSH.
  std::function<std::unique_ptr<SoundOutput>()> sound_opener();
  [[noreturn]] void end_sequence();
  void write_out(std::string_view bytes);
  void write_report_text(std::string_view text);
  void report_line_end();
  void exit_prompt();
  // Signals from outside, on the signal watcher's thread.
  void end_after_signal();
  void suspend();
  void resume();

  SignalWatch signal_watch_;  // first: signals wait from the start until they can be answered
  ConsoleSetup setup_;
  Terminal& terminal_;
  Display& display_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<ToneGenerator> tones_;
  TerminalTraits traits_;  // what the terminal takes, learnt at start
  RunChanges changes_;     // what the run changes on the terminal, and what undoes each
  int pending_error_ = 0;
  int report_row_ = 0;  // the terminal's cursor row while the report and prompt are written
  std::string restore_sequence_;  // what an ending signal from outside writes
  std::string suspend_sequence_;  // what a stop writes
  std::string resume_sequence_;   // and what a continuation writes
  bool suspended_holding_output_ = false;
};

}  // namespace tweem
