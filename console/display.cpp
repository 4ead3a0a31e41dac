/*
 * Carries what is drawn on the screen model to the terminal. The renderer turns the model into
 * bytes gathered in pending_, which go straight to the terminal until pace_with is called and
 * through the paced output after that. The screen holds a reference back to this object, and text
 * for a redirected output collects separately in stream_.
 */
#include "console/display.h"

#include <algorithm>

namespace tweem {

Display::Display(Terminal& terminal, Position cursor, int stream_fd)
    : terminal_(terminal),
      stream_fd_(stream_fd),
      screen_(terminal.width(), terminal.height(), cursor,
              stream_fd < 0 ? TextTarget::display : TextTarget::stream, *this),
      renderer_(terminal.width(), terminal.height(),
                terminal.true_colour() ? ColourDepth::true_colour : ColourDepth::sixteen) {}

void Display::pace_with(ToneGenerator& tones, bool read_keys) {
  paced_ = std::make_unique<PacedOutput>(terminal_, tones);
  waiter_ = std::make_unique<ConsoleWaiter>(terminal_, *paced_, read_keys);
  tones_ = &tones;
}

namespace {

// A blinking cell shows for one pass (two tones of 132 Fast ticks) and is hidden for the
// next: the writes come as tones start, so each phase lasts two of them.
constexpr std::uint64_t kBlinkPhaseTicks = 264;

}  // namespace

void Display::render(std::optional<std::uint64_t> tick) {
  // Reading and clearing the request in one step means that a request made during the drawing is
  // kept for the next render.
  if (redraw_.exchange(false)) renderer_.forget_shown();
  if (tones_) {
    const std::uint64_t now = fast_tick_at(ToneTime::now() - tones_->tick_time(0));
    // A start tick already past gives way to the present one, so the blink phase never lags: tick
    // 300 falls in phase 1, hidden, and tick 528 in phase 2, shown.
    const std::uint64_t at = std::max(tick.value_or(now), now);
    renderer_.set_blink_shown(at / kBlinkPhaseTicks % 2 == 0);
  }
  hide_cursor_once();
  renderer_.draw(screen_, pending_);
  // Stream bytes are written during this call and do not pass through the paced output.
  if (!stream_.empty()) {
    write_all(stream_fd_, stream_);
    stream_.clear();
  }
}

void Display::flush() {
  render();
  if (paced_) {
    paced_->add(pending_, std::nullopt);
  } else {
    terminal_.write(pending_);
    pending_.clear();
  }
}

void Display::show_with_latest_tone() {
  // pace_with must have run first, since tones_ and paced_ are used here without a check. The same
  // tick picks the blink phase and goes with the bytes.
  const std::optional<std::uint64_t> tick = tones_->latest_start_tick();
  render(tick);
  paced_->add(pending_, tick);
}

void Display::write_held() {
  if (paced_) paced_->write_all();
}

void Display::place_terminal_cursor() {
  renderer_.place_cursor(screen_.cursor(), pending_);
  terminal_.write(pending_);
  pending_.clear();
}

void Display::finish() {
  if (!screen_.touched()) return;
  // The end steps come before the flush, so whatever they change on the screen is still drawn.
  const Position cursor = screen_.end_steps();
  flush();
  renderer_.finish(cursor, pending_);
  terminal_.write(pending_);
  pending_.clear();
}

void Display::hide_cursor_once() {
  if (cursor_hidden_ || !screen_.touched()) return;
  renderer_.hide_cursor(pending_);
  cursor_hidden_ = true;
}

void Display::before_scroll() {
  hide_cursor_once();
  renderer_.draw_then_scroll(screen_, pending_);
}

void Display::bell() {
  flush();
  // The drawing is handed over first, then queued tones run out, and only then does the bell byte
  // go to the terminal.
  if (tones_) tones_->wait_until_idle();
  terminal_.write("\a");
}

void Display::to_stream(char byte) {
  stream_ += byte;
}

void Display::stream_line_end() {
  stream_ += "\r\n";
}

}  // namespace tweem
