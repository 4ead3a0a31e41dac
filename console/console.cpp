// The console's operations and the start steps. The end sequence, the error report and
// the exit prompt are in frame.cpp.
#include "console/console.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <new>
#include <utility>

#include "console/clock.h"

namespace tweem {

namespace {

// How long the terminal has to answer the cursor query before its position is taken
// as unknown. A local terminal answers within a millisecond; a slow link needs more.
constexpr std::chrono::milliseconds kCursorAnswerDeadline{300};

// Raw mode comes first: the answer to the cursor query must neither be echoed nor wait
// for a line end.
Position take_terminal(Terminal& terminal) {
  terminal.enter_raw_mode();
  // A terminal that does not answer leaves the cursor taken as at the top: nothing is
  // scrolled that need not be.
  return terminal.query_cursor(kCursorAnswerDeadline).value_or(Position{1, 1});
}

}  // namespace

Console::Console()
    : stdin_is_terminal_(::isatty(STDIN_FILENO) == 1),
      stdout_is_terminal_(::isatty(STDOUT_FILENO) == 1),
      screen_(terminal_.width(), terminal_.height(), take_terminal(terminal_),
              stdout_is_terminal_ ? TextTarget::display : TextTarget::stream, *this),
      renderer_(terminal_.width(), terminal_.height(),
                terminal_.true_colour() ? ColourDepth::true_colour : ColourDepth::sixteen) {
  // Break checking off: raw mode came with the cursor query; now the keyboard mode.
  start_step([&] {
    keyboard_ = std::make_unique<Keyboard>(terminal_, stdin_is_terminal_);
    terminal_.write(keyboard_->push_sequence());
    // Plain colours, the whole screen as the scroll region, the cursor mark shown and the
    // keyboard mode popped: what a signal from outside leaves behind.
    restore_sequence_ = "\x1b[0m\x1b[r\x1b[?25h";
    restore_sequence_ += keyboard_->pop_sequence();
    resume_sequence_ = "\x1b[?25l";
    resume_sequence_ += keyboard_->push_sequence();
  });

  start_step([&] {
    std::function<void()> ring_bell;
    if (stdout_is_terminal_) ring_bell = [this] { terminal_.write("\a"); };
    tones_ = std::make_unique<ToneGenerator>(
        [ring_bell = std::move(ring_bell)] { return open_sound_output(ring_bell); });
  });
  start_step([&] {
    paced_ = std::make_unique<PacedOutput>(terminal_, *tones_);
    waiter_ = std::make_unique<ConsoleWaiter>(terminal_, *paced_, stdin_is_terminal_);
  });
  tones_->stop_tones();
  // Signals from outside waited until now, when everything they put back is there.
  start_step([&] {
    signal_watch_.start({.end = [this] { end_after_signal(); },
                         .suspend = [this] { suspend(); },
                         .resume = [this] { resume(); },
                         .resize = [this] { redraw_ = true; }});
  });
}

Console::~Console() = default;

void Console::hide_cursor_once() {
  if (cursor_hidden_ || !screen_.touched()) return;
  renderer_.hide_cursor(pending_);
  cursor_hidden_ = true;
}

void Console::before_scroll() {
  hide_cursor_once();
  renderer_.draw_then_scroll(screen_, pending_);
}

void Console::bell() {
  flush();
  tones_->wait_until_idle();
  terminal_.write("\a");
}

void Console::render() {
  if (redraw_.exchange(false)) renderer_.forget_shown();
  hide_cursor_once();
  renderer_.draw(screen_, pending_);
  if (!stdout_is_terminal_) {
    write_all(STDOUT_FILENO, screen_.stream());
    screen_.clear_stream();
  }
}

void Console::flush() {
  render();
  if (paced_) {
    paced_->add(pending_, std::nullopt);
  } else {
    terminal_.write(pending_);
    pending_.clear();
  }
}

void Console::hold_for_tone() {
  render();
  paced_->add(pending_, show_tick_);
}

// The operations that refuse a value are never inlined, so that the return address they
// take is the alert's call site.

[[gnu::noinline]] void Console::set_colour(int foreground, int background) {
  if (!screen_.set_colour(foreground, background)) {
    fatal_error(kIllegalFunctionCall, __builtin_return_address(0));
  }
}

[[gnu::noinline]] void Console::move_cursor(int row, int column) {
  if (!screen_.move_cursor(row, column)) {
    fatal_error(kIllegalFunctionCall, __builtin_return_address(0));
  }
}

void Console::write_text(const Text& text) { screen_.write_text(text); }

void Console::write_line(const Text& text) { screen_.write_line(text); }

[[gnu::noinline]] Text Console::char_text(int code) {
  auto text = one_glyph_text(code);
  if (!text) fatal_error(kIllegalFunctionCall, __builtin_return_address(0));
  return std::move(*text);
}

[[gnu::noinline]] Text Console::repeat_text(int count, int code) {
  auto text = repeated_glyph_text(count, code);
  if (!text) fatal_error(kIllegalFunctionCall, __builtin_return_address(0));
  return std::move(*text);
}

[[gnu::noinline]] void Console::play_tone(int frequency, float duration) {
  // What was drawn since the last tone was queued shows when that tone starts; the wait
  // writes it then.
  hold_for_tone();
  if (!tones_->play_tone(frequency, duration, *waiter_)) {
    fatal_error(kIllegalFunctionCall, __builtin_return_address(0));
  }
  show_tick_ = tones_->latest_start_tick();
  paced_->write_due();
}

Text Console::date_text() { return tweem::date_text(local_time_now()); }

Text Console::time_text() { return tweem::time_text(local_time_now()); }

Text Console::poll_key() {
  hold_for_tone();
  // A read of redirected input may wait for as long as its source makes it: nothing is
  // held through it.
  if (!stdin_is_terminal_) paced_->write_all();
  std::optional<Text> key = keyboard_->poll_key();
  if (!key) end_program();
  return std::move(*key);
}

}  // namespace tweem
