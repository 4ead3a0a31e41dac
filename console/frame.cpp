// The frame: the end sequence shared by every way out, the error report and the exit
// prompt, and the restore after a signal from outside.
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>

#include "console/console.h"

namespace tweem {

namespace {

// Eight glyphs, the two blanks included: three blanks stand before "at" in the report.
constexpr std::string_view kModuleName = "TWEEM4  ";

// How long the exit prompt gives keys already on their way to arrive, so that they are
// discarded with those typed ahead and only a fresh key ends the wait.
constexpr std::chrono::milliseconds kPromptPause{250};

std::string_view error_name(int error_number) {
  switch (error_number) {
    case kIllegalFunctionCall:
      return "Illegal function call";
    case kOutOfMemory:
      return "Out of memory";
    default:
      return "Unprintable error";
  }
}

// The call site as an offset into the program's image, which addr2line takes as it is.
std::uint32_t code_location(const void* call_site) {
  Dl_info info{};
  const auto address = reinterpret_cast<std::uintptr_t>(call_site);
  if (call_site == nullptr || dladdr(call_site, &info) == 0) {
    return static_cast<std::uint32_t>(address);
  }
  return static_cast<std::uint32_t>(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

}  // namespace

std::string error_report_text(int error_number, std::uint32_t location) {
  std::array<char, 16> address{};
  std::snprintf(address.data(), address.size(), "%04X:%04X", location >> 16, location & 0xFFFF);
  std::string text(error_name(error_number));
  text += " in ";
  text += "module ";
  text += kModuleName;
  text += " at address ";
  text += address.data();
  return text;
}

int report_without_console(int error_number) {
  write_all(STDOUT_FILENO, "\r\n" + error_report_text(error_number, 0) + "\r\n");
  return 0;
}

void Console::end_program() {
  pending_error_ = 0;
  end_sequence();
}

void Console::fatal_error(int error_number, const void* call_site) {
  pending_error_ = error_number;
  // What was drawn before the refusal stays.
  flush();
  if (stdout_is_terminal_) {
    // The report starts where the screen's cursor is, in the terminal's plain colours.
    renderer_.place_cursor(screen_.cursor(), pending_);
    terminal_.write(pending_);
    pending_.clear();
  }
  report_line_end();
  write_report_text(error_report_text(error_number, code_location(call_site)));
  report_line_end();
  end_sequence();
}

void Console::end_sequence() {
  // 1. Tones: cut off at once, nothing waited for.
  if (tones_) tones_->stop_tones();
  // 2. The exit prompt, only where someone at the terminal can answer it.
  if (pending_error_ != 0 && stdin_is_terminal_ && stdout_is_terminal_) exit_prompt();
  // 3. The text screen's end steps: the last row blanked, the cursor mark shown again.
  if (screen_.touched()) {
    const Position cursor = screen_.end_steps();
    flush();
    renderer_.finish(cursor, pending_);
    terminal_.write(pending_);
    pending_.clear();
  }
  // 4. The keyboard mode and the terminal's settings as they were found.
  if (keyboard_) terminal_.write(keyboard_->pop_sequence());
  terminal_.restore_mode();
  // The sound device is closed, so that whatever records it is complete.
  if (tones_) tones_->close();
  throw ProgramEnded{0};
}

// The report and the prompt go to standard output as plain bytes. On the terminal the
// text is cut at the right edge and every line end is a cursor move, so that the
// terminal's cursor follows the screen's rule (never below row H-1, nothing scrolled).
void Console::write_report_text(std::string_view text) {
  if (!stdout_is_terminal_) {
    write_all(STDOUT_FILENO, text);
    return;
  }
  // The screen's cursor moves only by line ends; the text's own columns are counted here.
  int column = screen_.cursor().column;
  while (!text.empty()) {
    const int room = screen_.width() - column + 1;
    if (room <= 0) {
      report_line_end();
      column = screen_.cursor().column;
      continue;
    }
    const std::string_view piece = text.substr(0, static_cast<std::size_t>(room));
    write_all(STDOUT_FILENO, piece);
    text.remove_prefix(piece.size());
    column += static_cast<int>(piece.size());
  }
}

void Console::report_line_end() {
  screen_.report_line_end();
  if (!stdout_is_terminal_) {
    write_all(STDOUT_FILENO, "\r\n");
    return;
  }
  std::string move;
  renderer_.forget_terminal_state();
  renderer_.place_cursor(screen_.cursor(), move);
  write_all(STDOUT_FILENO, move);
}

void Console::exit_prompt() {
  report_line_end();
  write_report_text("Hit any key to return to system");
  std::this_thread::sleep_for(kPromptPause);
  terminal_.discard_input();
  // Any key, Ctrl+C included; the rest of a key's sequence goes with it.
  while (terminal_.pending_input().empty()) {
    if (!terminal_.read_input(std::chrono::milliseconds(-1))) break;
  }
  for (std::size_t seen = 0; seen != terminal_.pending_input().size() && seen < 64;) {
    seen = terminal_.pending_input().size();
    if (!terminal_.read_input(std::chrono::milliseconds(20))) break;
  }
  terminal_.discard_input();
  report_line_end();
}

void Console::end_after_signal() {
  if (tones_) tones_->close();
  // Another thread may be writing: wait a moment for it to finish its buffer, but never
  // for a terminal that has stopped reading. The process ends holding the lock, if it got
  // it, so that nothing is written after the restore.
  static_cast<void>(terminal_.output_lock().try_lock_for(std::chrono::milliseconds(200)));
  if (terminal_.present()) write_all(terminal_.fd(), restore_sequence_);
  terminal_.apply_saved_mode();
}

void Console::suspend() {
  // Silent while stopped, and nothing written until the terminal is taken again: the
  // output lock is kept until resume().
  if (tones_) tones_->stop_tones();
  suspended_holding_output_ =
      terminal_.output_lock().try_lock_for(std::chrono::milliseconds(200));
  if (terminal_.present()) write_all(terminal_.fd(), restore_sequence_);
  terminal_.apply_saved_mode();
}

void Console::resume() {
  // Continued after a stop of ours or of someone else's (SIGSTOP): the shell may have
  // changed the settings and written over the screen.
  if (terminal_.in_raw_mode()) {
    terminal_.apply_raw_mode();
    write_all(terminal_.fd(), resume_sequence_);
    redraw_ = true;
  }
  if (suspended_holding_output_) {
    suspended_holding_output_ = false;
    terminal_.output_lock().unlock();
  }
}

}  // namespace tweem
