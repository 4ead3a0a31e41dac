// The renderer: turns the screen's cells into the bytes that make a terminal show them.
// It remembers what the terminal shows, so each draw sends only the cells that changed,
// with the fewest cursor moves and colour changes. Pure: it appends to a buffer and
// never writes.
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

  /// Appends the plain colours, the cursor at `position` and the cursor mark shown.
  void finish(Position position, std::string& out);

  /// After bytes that the renderer did not make: the terminal's cursor and colours are
  /// no longer known.
  void forget_terminal_state();

  /// After the terminal was used by others or changed size: nothing it shows is known,
  /// so the next draw sends every known cell again.
  void forget_shown();

 private:
  void move_to(int row, int column, std::string& out);
  void set_attribute(std::uint8_t attribute, std::string& out);

  int width_;
  int height_;
  ColourDepth depth_;
  std::vector<Cell> shown_;  // what the terminal shows of ours; unknown cells are not ours
  int row_ = 0;              // the terminal's cursor; 0 when not known
  int column_ = 0;
  int attribute_ = -1;  // the terminal's current colours as an attribute; -1 when not known
};

/// The SGR parameters for an attribute byte, without the CSI and the final 'm'.
std::string sgr_parameters(std::uint8_t attribute, ColourDepth depth);

}  // namespace tweem
