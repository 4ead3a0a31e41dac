// The display: the screen the alert draws into, turned into terminal bytes and written
// through the terminal's locked write, with the least that changed. What is drawn after
// a tone was queued is held until that tone starts to sound, so the picture changes when
// the sound does; what is drawn with nothing queued goes out at once. When standard
// output is not the terminal the texts' glyph bytes go there instead, with CR LF line
// ends (the stream form).
//
// Threads: every member is called on the main thread, but redraw(), which the signal
// watcher calls; it only raises a flag that the next write looks at.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "console/paced_output.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/terminal.h"

namespace tweem {

class Display final : private ScreenEvents {
 public:
  /// `cursor`: where the terminal's cursor stood at start. `stream_fd`: where the texts'
  /// bytes go when standard output is not the terminal; -1 when it is.
  Display(Terminal& terminal, Position cursor, int stream_fd);
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }

  /// From now on output drawn after a tone was queued waits for that tone, and a bell in
  /// a text waits until no tone sounds. `read_keys`: the wait in play_tone reads the
  /// terminal's keys as they arrive. Throws std::bad_alloc when that cannot be set up.
  void pace_with(ToneGenerator& tones, bool read_keys);
  /// How play_tone's caller waits; there once pace_with() was called.
  ToneWaiter& waiter() { return *waiter_; }

  /// Everything drawn, and everything held, is written now.
  void flush();
  /// What is drawn so far shows when the latest queued tone starts (at once when none
  /// is queued); what is held and due is written.
  void show_with_latest_tone();
  /// Writes everything held, due or not: before a wait of unknown length.
  void write_held();
  /// Blinking cells are blinked by the renderer itself, for a terminal that shows SGR 5
  /// steady: shown for one pass of the alert (264 Fast ticks, about 453 ms), hidden for the
  /// next, changed on the writes made as tones start; steady at the end.
  void blink_by_itself(bool by_itself) { renderer_.set_blink_by_itself(by_itself); }
  /// The terminal lost what it showed (a resize, a continue): the next write sends every
  /// cell of ours again.
  void redraw() { redraw_ = true; }

  /// For text written past the screen (the error report): the terminal's cursor to the
  /// screen's cursor, in plain colours. Call after flush().
  void place_terminal_cursor();
  /// Bytes the renderer did not make went to the terminal: it no longer knows the
  /// terminal's cursor and colours.
  void forget_terminal_state() { renderer_.forget_terminal_state(); }
  /// The end steps, shown: the colour back to plain, the last row blanked, the cursor
  /// mark shown at the cursor. Nothing when nothing was drawn.
  void finish();

 private:
  // ScreenEvents
  void before_scroll() override;
  void bell() override;
  void to_stream(char byte) override;
  void stream_line_end() override;

  // The screen's changes as bytes, into pending_, for the terminal to show at Fast tick
  // `tick` (none: now).
  void render(std::optional<std::uint64_t> tick = std::nullopt);
  void hide_cursor_once();

  Terminal& terminal_;
  int stream_fd_;
  Screen screen_;
  Renderer renderer_;
  ToneGenerator* tones_ = nullptr;
  std::unique_ptr<PacedOutput> paced_;
  std::unique_ptr<ConsoleWaiter> waiter_;
  std::string pending_;  // bytes for the terminal, written at the next flush
  std::string stream_;   // bytes for the stream, likewise
  bool cursor_hidden_ = false;
  std::atomic<bool> redraw_{false};
};

}  // namespace tweem
