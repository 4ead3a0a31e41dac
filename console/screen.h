// The text screen: a grid of cells with a cursor and a current colour pair, and the
// rules by which texts are written into it. Pure: it knows cells and cursors and
// nothing of bytes, terminals or time.
//
// Rows count from 1 at the top to H (the last row), columns from 1 to W. Rows 1..H-1
// form the scrolling view; the last row never scrolls and is reached only by
// move_cursor.
#pragma once

#include <cstdint>
#include <vector>

#include "console/text.h"

namespace tweem {

struct Position {
  int row = 1;
  int column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

/// One cell of the display. `known` is false for a cell the program never wrote: the
/// display shows whatever was there before, and nothing of ours is drawn into it.
struct Cell {
  std::uint8_t glyph = ' ';
  std::uint8_t attribute = 0x07;
  bool known = false;
  friend bool operator==(const Cell&, const Cell&) = default;
};

/// The attribute byte of a colour pair: bit 7 blink (foreground 16..31), bits 0..3 the
/// foreground's low four bits, bits 4..6 the background's low three bits.
constexpr std::uint8_t attribute_of(int foreground, int background) {
  return static_cast<std::uint8_t>((foreground >= 16 ? 0x80 : 0) | (foreground & 0x0F) |
                                   ((background & 0x07) << 4));
}

/// What the screen tells the layer that drives the real display.
class ScreenEvents {
 public:
  virtual ~ScreenEvents() = default;
  /// Rows 1..H-1 are about to move up one row: the display must first show every cell
  /// written so far, then scroll.
  virtual void before_scroll() = 0;
  /// Glyph 7 in a text: wait until no tone sounds, then ring the bell.
  virtual void bell() = 0;
  /// With the stream target: a glyph or control code written, as it is.
  virtual void to_stream(char byte) = 0;
  /// With the stream target: a line end.
  virtual void stream_line_end() = 0;
};

/// Where the glyphs of write_text and write_line go.
enum class TextTarget {
  display,  // into the cells
  stream,   // to a byte stream (standard output that is not the terminal), through the
            // events: the glyph codes as written and every line end; the cells keep no text
};

class Screen {
 public:
  /// `cursor` is where the console's cursor stood at start. On the last row it starts one
  /// row up and one scroll of the view is owed to the first operation.
  Screen(int width, int height, Position cursor, TextTarget target, ScreenEvents& events);

  int width() const { return width_; }
  int height() const { return height_; }
  Position cursor() const { return cursor_; }
  std::uint8_t attribute() const { return attribute_; }
  const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
  /// Whether an operation has touched the display (so the end steps are due).
  bool touched() const { return touched_; }

  // The operations. Those that can refuse a value return false and change nothing
  // (beyond the first-operation steps, which precede the check as written below).

  /// foreground 0..31, background 0..15.
  bool set_colour(int foreground, int background);
  /// row 1..H, column 1..W.
  bool move_cursor(int row, int column);
  void write_text(const Text& text);
  void write_line(const Text& text);

  /// The end steps: colour back to 7,0, the last row blanked in 7,0, and the cursor
  /// (where the cursor mark is to show) returned. Nothing is done if nothing touched the
  /// display.
  Position end_steps();

  /// Moves the cursor to `position` (row 1..H, column 1..W+1) without the operations'
  /// checks or first-operation steps: for text written past the screen, whose own rule
  /// places the cursor.
  void place_cursor(Position position) { cursor_ = position; }

 private:
  std::size_t index(int row, int column) const {
    return static_cast<std::size_t>(row - 1) * width_ + (column - 1);
  }
  void first_operation();
  void put_glyph(std::uint8_t glyph);
  void line_end();
  void scroll_view(std::uint8_t fill_attribute);
  void blank_rows(int first, int last);

  int width_;
  int height_;
  Position cursor_;  // column W+1 is the pending state after a glyph in column W
  TextTarget target_;
  ScreenEvents& events_;
  std::vector<Cell> cells_;
  std::uint8_t attribute_ = attribute_of(7, 0);
  bool owed_scroll_ = false;
  bool touched_ = false;
};

}  // namespace tweem
