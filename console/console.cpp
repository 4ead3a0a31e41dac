// The console's operations: each takes its values to the display, the tones or the
// keyboard, and turns a refusal into the fatal error that names the alert's call site.
#include "console/console.h"

#include <unistd.h>

#include <chrono>
#include <utility>

namespace tweem {

namespace {

// How long the terminal has to answer the cursor query before its position is taken
// as unknown. A local terminal answers within a millisecond; a slow link needs more.
constexpr std::chrono::milliseconds kCursorAnswerDeadline{300};

// Raw mode comes first: the answers to the start queries must neither be echoed nor wait
// for a line end. The terminal's name and modes are asked only when the program writes
// to the terminal itself.
Position take_terminal(const ConsoleSetup& setup) {
  setup.terminal.enter_raw_mode();
  const auto queries =
      setup.stdout_is_terminal ? Terminal::StartQueries::all : Terminal::StartQueries::cursor;
  // A terminal that does not answer leaves the cursor taken as at the top: nothing is
  // scrolled that need not be.
  return setup.terminal.query_cursor(kCursorAnswerDeadline, queries).value_or(Position{1, 1});
}

}  // namespace

Console::SystemSetup Console::system_setup() {
  auto terminal = std::make_unique<Terminal>();
  Terminal& device = *terminal;
  return {std::move(terminal),
          {.terminal = device,
           .stdin_is_terminal = ::isatty(STDIN_FILENO) == 1,
           .stdout_is_terminal = ::isatty(STDOUT_FILENO) == 1}};
}

Console::Console() : Console(system_setup()) {}

Console::Console(const ConsoleSetup& setup) : Console(nullptr, setup) {}

Console::Console(std::unique_ptr<Terminal> own_terminal, const ConsoleSetup& setup)
    : own_terminal_(std::move(own_terminal)),
      frame_(setup, display_),
      display_(setup.terminal, take_terminal(setup),
               setup.stdout_is_terminal ? -1 : setup.stdout_fd),
      local_time_(setup.local_time),
      stdin_is_terminal_(setup.stdin_is_terminal) {
  frame_.start();
}

// The signal actions act on the display: they end before it goes.
Console::~Console() {
  frame_.stop_watch();
}

// The operations that refuse a value are never inlined, so that the return address they
// take is the alert's call site.

[[gnu::noinline]] void Console::set_colour(int foreground, int background) {
  if (!display_.screen().set_colour(foreground, background)) {
    fatal_error(kIllegalFunctionCall, __builtin_return_address(0));
  }
}

[[gnu::noinline]] void Console::move_cursor(int row, int column) {
  if (!display_.screen().move_cursor(row, column)) {
    fatal_error(kIllegalFunctionCall, __builtin_return_address(0));
  }
}

void Console::write_text(const Text& text) {
  display_.screen().write_text(text);
}

void Console::write_line(const Text& text) {
  display_.screen().write_line(text);
}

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
  display_.show_with_latest_tone();
  if (!frame_.tones().play_tone(frequency, duration, display_.waiter())) {
    fatal_error(kIllegalFunctionCall, __builtin_return_address(0));
  }
  display_.show_with_latest_tone();
}

Text Console::date_text() {
  return tweem::date_text(local_time_());
}

Text Console::time_text() {
  return tweem::time_text(local_time_());
}

Text Console::poll_key() {
  display_.show_with_latest_tone();
  // A read of redirected input may wait for as long as its source makes it: nothing is
  // held through it.
  if (!stdin_is_terminal_) display_.write_held();
  std::optional<Text> key = frame_.keyboard().poll_key();
  if (!key) end_program();
  return std::move(*key);
}

}  // namespace tweem
