// The renderer: turns the screen's cells into the bytes that make a terminal show them.
// It remembers what the terminal shows, so each draw sends only the cells that changed,
// with the fewest cursor moves and colour changes. Pure: it appends to a buffer and
// never writes.
//
// Where the terminal shows SGR 5 steady (or as a colour), the renderer blinks the
// blinking cells itself: the caller sets the phase at each write (console/blink.h says
// which), and a change of phase sends only the blinking cells.
#pragma once

#include <string>
#include <vector>

#include "console/screen.h"

namespace tweem {

enum class ColourDepth {
  sixteen,      // SGR 30-37, 90-97 and 40-47: the terminal's own palette
  true_colour,  // SGR 38;2 and 48;2 with the standard text-mode colour values
};

class Renderer {
 public:
  Renderer(int width, int height, ColourDepth depth);

  /// Appends what makes the terminal show every known cell of `screen` it does not show
  /// yet.
  void draw(const Screen& screen, std::string& out);

  /// Appends what the screen is about to scroll: first every cell written so far, so that
  /// it moves with the rest, then the scroll of rows 1..H-1 up by one row, the last row
  /// staying.
  void draw_then_scroll(const Screen& screen, std::string& out);

  /// Appends the hiding of the cursor mark.
  void hide_cursor(std::string& out);

  /// Appends a move of the terminal's cursor to `position` and the plain colours, for
  /// text written past the screen (the error report).
  void place_cursor(Position position, std::string& out);

  /// Appends the plain colours, the cursor at `position` and the cursor mark shown; cells
  /// blinked here are left showing their glyphs, steady.
  void finish(Position position, std::string& out);

  /// Whether blinking cells are blinked here rather than by the terminal: they are then
  /// sent without SGR 5, as their glyph while the phase is "shown" and as a blank in their
  /// colours while it is "hidden". Off at first: the terminal blinks them (SGR 5). The
  /// next draw sends the cells the change makes look different.
  void set_blink_by_itself(bool by_itself);

  /// The phase of cells blinked here, "shown" at first: the next draw sends the blinking
  /// cells whose look it changes, and nothing else. No effect while the terminal blinks.
  void set_blink_shown(bool shown);

  /// After bytes that the renderer did not make: the terminal's cursor and colours are
  /// no longer known.
  void forget_terminal_state();

  /// After the terminal was used by others or changed size: nothing it shows is known,
  /// so the next draw sends every known cell again.
  void forget_shown();

 private:
  /// How blinking cells show on the terminal.
  struct BlinkLook {
    bool by_itself = false;
    bool shown = true;
  };
  /// What the terminal is sent for `cell` when blinking cells show as `look` says.
  static Cell on_terminal(const Cell& cell, BlinkLook look);
  /// Sends every known cell of `cell_at(row, column)` whose look differs from what the
  /// terminal shows.
  template <class CellAt>
  void draw_cells(const CellAt& cell_at, std::string& out);
  void move_to(int row, int column, std::string& out);
  void set_attribute(std::uint8_t attribute, std::string& out);

  int width_;
  int height_;
  ColourDepth depth_;
  // The cells last sent, which the terminal shows as drawn_blink_ says; unknown cells are
  // not ours.
  std::vector<Cell> shown_;
  int row_ = 0;  // the terminal's cursor; 0 when not known
  int column_ = 0;
  int attribute_ = -1;     // the terminal's current colours as an attribute; -1 when not known
  BlinkLook blink_;        // how blinking cells are to show from the next draw
  BlinkLook drawn_blink_;  // how the blinking cells of shown_ show on the terminal
};

/// The SGR parameters for an attribute byte, without the CSI and the final 'm'.
std::string sgr_parameters(std::uint8_t attribute, ColourDepth depth);

}  // namespace tweem
