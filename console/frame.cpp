// The frame: the start steps, the end sequence shared by every way out, the error report
// and the exit prompt, and the restore after a signal from outside.
#include "console/frame.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <new>
#include <thread>

#include "console/escapes.h"
#include "console/sound/with_bell.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define TWEEM_SANITIZED 1
#endif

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

// The report line in a buffer of its own: it is written when memory may have run out.
class ReportLine {
 public:
  ReportLine(int error_number, std::uint32_t location) {
    const int length = std::snprintf(
        text_.data(), text_.size(), "%.*s in module %.*s at address %04X:%04X",
        static_cast<int>(error_name(error_number).size()), error_name(error_number).data(),
        static_cast<int>(kModuleName.size()), kModuleName.data(),
        static_cast<unsigned>(location >> 16), static_cast<unsigned>(location & 0xFFFF));
    length_ =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), text_.size() - 1);
  }
  std::string_view text() const { return {text_.data(), length_}; }

 private:
  std::array<char, 96> text_{};
  std::size_t length_ = 0;
};

// The exit prompt's wait: a short pause, keys typed ahead discarded, then one key (any
// key, Ctrl+C included), the rest of its sequence taken with it.
void wait_for_a_fresh_key(Terminal& terminal) {
  std::this_thread::sleep_for(kPromptPause);
  terminal.discard_input();
  while (terminal.pending_input().empty()) {
    if (!terminal.read_input(std::chrono::milliseconds(-1))) break;
  }
  for (std::size_t seen = 0; seen != terminal.pending_input().size() && seen < 64;) {
    seen = terminal.pending_input().size();
    if (!terminal.read_input(std::chrono::milliseconds(20))) break;
  }
  terminal.discard_input();
}

}  // namespace

int report_without_console(int error_number, const void* call_site) {
  // Nothing of the screen is known: the terminal's own line ends, from wherever its cursor
  // is, scrolling where they must.
  write_all(STDOUT_FILENO, "\r\n");
  write_all(STDOUT_FILENO, ReportLine(error_number, code_location(call_site)).text());
  write_all(STDOUT_FILENO, "\r\n");
  if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {
    Terminal terminal;  // its settings put back when it goes
    terminal.enter_raw_mode();
    write_all(STDOUT_FILENO, "\r\nHit any key to return to system");
    wait_for_a_fresh_key(terminal);
    write_all(STDOUT_FILENO, "\r\n");
  }
  return 0;
}

void keep_library_messages_off_the_terminal() {
  if (::isatty(STDERR_FILENO) != 1) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
#ifdef TWEEM_SANITIZED
  // A sanitizer's report is no library message: it still reaches the terminal.
  const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (terminal >= 0) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(terminal)));
  }
#endif
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

Frame::Frame(const ConsoleSetup& setup, Display& display)
    : setup_(setup), terminal_(setup.terminal), display_(display) {}

Frame::~Frame() {
  stop_watch();
}

void Frame::stop_watch() {
  signal_watch_.stop();
}

namespace {

// What the run changes on the terminal and what undoes each, in the order they are made:
// the end, a fatal error and an ending signal undo them all in reverse, a stop undoes the
// lasting ones, a continue makes those again.
RunChanges terminal_changes(const Keyboard& keyboard, const TerminalTraits& traits,
                            const Finish& finish, std::string_view id) {
  RunChanges run;
  if (!keyboard.push_sequence().empty()) {
    run.changes.push_back({"the kitty keyboard mode that tells Escape and Ctrl+letter keys apart",
                           std::string(keyboard.push_sequence()),
                           std::string(keyboard.pop_sequence())});
  }
  for (Change& change : run_changes(traits, finish, id).changes) {
    run.changes.push_back(std::move(change));
  }
  return run;
}

// What the display leaves set while it runs, put back when a signal ends or stops the run
// before the display's own end steps can: plain colours (SGR 0), the whole screen as the
// scroll region (DECSTBM), the cursor mark shown (DECTCEM).
const std::string kDisplayRestore = std::string(escapes::kPlainColours) +
                                    std::string(escapes::kWholeScrollRegion) +
                                    std::string(escapes::kCursorShown);
// And what a continue takes again: the cursor mark hidden; the next write draws all again.
constexpr std::string_view kDisplayResume = escapes::kCursorHidden;

// Names this run's notification, so that the end takes back its own and no other tab's.
std::string run_id() {
  return "tweem-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

std::string host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

void Frame::start() {
  // Break checking off came with the start queries (raw mode); now the keyboard mode and
  // what reaches a user who looked away, written to the terminal only.
  start_step([&] {
    keyboard_ = std::make_unique<Keyboard>(terminal_, setup_.stdin_is_terminal);
    if (setup_.stdout_is_terminal) traits_ = identify(setup_.environment, terminal_.answers());
    const Text finished_at = time_text(setup_.local_time());
    changes_ = terminal_changes(*keyboard_, traits_, {setup_.host, finished_at}, run_id());
    terminal_.write(changes_.start());
    restore_sequence_ = std::string(kDisplayRestore) + changes_.end();
    suspend_sequence_ = std::string(kDisplayRestore) + changes_.stop();
    resume_sequence_ = std::string(kDisplayResume) + changes_.resume();
    display_.blink_by_itself(traits_.blink_by_itself);
  });
  start_step([&] { tones_ = std::make_unique<ToneGenerator>(sound_opener()); });
  start_step([&] { display_.pace_with(*tones_, setup_.stdin_is_terminal); });
  tones_->stop_tones();
  // Signals from outside waited until now, when everything they put back is there.
  start_step([&] {
    signal_watch_.start({.end = [this] { end_after_signal(); },
                         .suspend = [this] { suspend(); },
                         .resume = [this] { resume(); },
                         .resize = [this] { display_.redraw(); }});
  });
}

std::function<std::unique_ptr<SoundOutput>()> Frame::sound_opener() {
  std::function<void()> ring_bell;
  if (setup_.stdout_is_terminal) ring_bell = [this] { terminal_.write("\a"); };
  // Over SSH the card is the remote machine's: the bell rings with the tones as well.
  const bool bell_too = traits_.remote && ring_bell;
  return [open = setup_.open_sound, ring_bell = std::move(ring_bell),
          bell_too]() -> std::unique_ptr<SoundOutput> {
    std::unique_ptr<SoundOutput> output = open(ring_bell);
    if (!bell_too || output->name() == "bell") return output;
    return std::make_unique<WithBell>(std::move(output), ring_bell);
  };
}

void Frame::start_step(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    fatal_error(kOutOfMemory, __builtin_return_address(0));
  }
}

void Frame::end_program() {
  pending_error_ = 0;
  end_sequence();
}

void Frame::fatal_error(int error_number, const void* call_site) {
  pending_error_ = error_number;
  // What was drawn before the refusal stays, and shows now.
  display_.flush();
  const Screen& screen = display_.screen();
  if (setup_.stdout_is_terminal && screen.touched()) {
    // The report starts where the screen's cursor is, in the terminal's plain colours.
    display_.place_terminal_cursor();
    report_row_ = screen.cursor().row;
  } else {
    // Nothing drawn: the report starts where the terminal's cursor was found, which may be
    // on the last row (the screen's cursor then stands one row up), so no row is blanked.
    report_row_ = screen.height();
  }
  report_line_end();
  write_report_text(ReportLine(error_number, code_location(call_site)).text());
  report_line_end();
  end_sequence();
}

void Frame::end_sequence() {
  // 1. Tones: cut off at once, nothing waited for.
  if (tones_) tones_->stop_tones();
  // 2. The exit prompt, only where someone at the terminal can answer it.
  if (pending_error_ != 0 && setup_.stdin_is_terminal && setup_.stdout_is_terminal) exit_prompt();
  // 3. The text screen's end steps: the last row blanked, the cursor mark shown again.
  display_.finish();
  // 4. What the run changed on the terminal (the keyboard mode, the title, ...) undone in
  // reverse, and the terminal's settings as they were found.
  terminal_.write(changes_.end());
  terminal_.restore_mode();
  // The sound device is closed, so that whatever records it is complete.
  if (tones_) tones_->close();
  // Everything is put back: a signal from now on ends the process as it would any other.
  stop_watch();
  throw ProgramEnded{0};
}

// The report and the prompt go to standard output as plain bytes. On the terminal the
// text is cut at the right edge, and every line end is the terminal's own, so that past
// its last row the terminal scrolls and the report stays readable on any height. The
// screen's cursor keeps its rule (never below row H-1, nothing scrolled): the cursor mark
// shows there at the end.
void Frame::write_out(std::string_view bytes) {
  // Under the terminal's output lock: a restore from the signal watcher never lands
  // inside the report.
  const std::lock_guard lock(terminal_.output_lock());
  write_all(setup_.stdout_fd, bytes);
}

void Frame::write_report_text(std::string_view text) {
  if (!setup_.stdout_is_terminal) {
    write_out(text);
    return;
  }
  // The screen's cursor moves only by line ends; the text's own columns are counted here.
  const Screen& screen = display_.screen();
  int column = screen.cursor().column;
  while (!text.empty()) {
    const int room = screen.width() - column + 1;
    if (room <= 0) {
      report_line_end();
      column = screen.cursor().column;
      continue;
    }
    const std::string_view piece = text.substr(0, static_cast<std::size_t>(room));
    write_out(piece);
    text.remove_prefix(piece.size());
    column += static_cast<int>(piece.size());
  }
}

void Frame::report_line_end() {
  // The screen's cursor: column 1, one row down, never below row H-1, nothing scrolled.
  Screen& screen = display_.screen();
  screen.place_cursor({std::min(screen.cursor().row + 1, screen.height() - 1), 1});
  if (!setup_.stdout_is_terminal) {
    write_out("\r\n");
    return;
  }
  display_.forget_terminal_state();
  if (report_row_ < screen.height()) {
    ++report_row_;
    // The last row is blanked at the end in any case; blanked now, the line the report
    // moves onto is empty. A line end on the last row scrolls in a blank one.
    write_out(report_row_ == screen.height() ? "\r\n\x1b[2K" : "\r\n");
  } else {
    write_out("\r\n");
  }
}

void Frame::exit_prompt() {
  report_line_end();
  write_report_text("Hit any key to return to system");
  wait_for_a_fresh_key(terminal_);
  report_line_end();
}

void Frame::end_after_signal() {
  if (tones_) tones_->close();
  // Another thread may be writing: wait a moment for it to finish its buffer, but never
  // for a terminal that has stopped reading. The process ends holding the lock, if it got
  // it, so that nothing is written after the restore.
  static_cast<void>(terminal_.output_lock().try_lock_for(std::chrono::milliseconds(200)));
  if (terminal_.present()) write_all(terminal_.fd(), restore_sequence_);
  terminal_.apply_saved_mode();
}

void Frame::suspend() {
  // Silent while stopped, and nothing written until the terminal is taken again: the
  // output lock is kept until resume().
  if (tones_) tones_->suspend();
  suspended_holding_output_ = terminal_.output_lock().try_lock_for(std::chrono::milliseconds(200));
  if (terminal_.present()) write_all(terminal_.fd(), suspend_sequence_);
  terminal_.apply_saved_mode();
}

void Frame::resume() {
  // Continued after a stop of ours or of someone else's (SIGSTOP): the shell may have
  // changed the settings and written over the screen.
  if (terminal_.in_raw_mode()) {
    terminal_.apply_raw_mode();
    write_all(terminal_.fd(), resume_sequence_);
    display_.redraw();
  }
  if (suspended_holding_output_) {
    suspended_holding_output_ = false;
    terminal_.output_lock().unlock();
  }
  if (tones_) tones_->resume();
}

}  // namespace tweem
