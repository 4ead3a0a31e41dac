/*
 * Writes texts into the cell grid and keeps the cursor, wrapping and scrolling that go with them.
 * A text goes code by code through write_text: glyphs reach put_glyph, control codes move the
 * cursor or raise events, and both wrapping and line ends meet in line_end, which scrolls at the
 * bottom of the view. With the stream target the cursor is tracked by the same steps, but glyphs
 * go to the events instead of the cells. Operations begin with first_operation, which settles the
 * owed scroll once.
 */
#include "console/screen.h"

#include <algorithm>

namespace tweem {

namespace {

constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kPlainAttribute = attribute_of(7, 0);

}  // namespace

Screen::Screen(int width, int height, Position cursor, TextTarget target, ScreenEvents& events)
    : width_(width),
      height_(height),
      cursor_{std::clamp(cursor.row, 1, height), std::clamp(cursor.column, 1, width)},
      target_(target),
      events_(events),
      cells_(static_cast<std::size_t>(width) * height) {
  // The last row never scrolls, so the cursor starts just above it and the view moves
  // up once, making room, at the first operation.
  if (cursor_.row == height_) {
    cursor_.row = height_ - 1;
    owed_scroll_ = true;
  }
}

void Screen::first_operation() {
  if (touched_) return;
  touched_ = true;
  if (owed_scroll_) {
    owed_scroll_ = false;
    scroll_view(kPlainAttribute);
  }
}

bool Screen::set_colour(int foreground, int background) {
  first_operation();
  // Checked after the first-operation steps, so even a refused pair marks the screen touched.
  // Backgrounds 8..15 pass but lose their top bit: 20 on 9 is stored as 0x94, background 1.
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) return false;
  attribute_ = attribute_of(foreground, background);
  return true;
}

bool Screen::move_cursor(int row, int column) {
  // Unlike set_colour, a refused move returns before first_operation and leaves the screen
  // untouched.
  if (row < 1 || row > height_ || column < 1 || column > width_) return false;
  first_operation();
  cursor_ = {row, column};
  return true;
}

void Screen::write_line(const Text& text) {
  write_text(text);
  line_end();
}

void Screen::write_text(const Text& text) {
  first_operation();
  if (text.empty()) return;
  // A text that does not fit in what is left of the row starts on the next one.
  const int columns_left = width_ - cursor_.column + 1;
  // The size counts control codes too. At width 80 and column 75 six columns are left, so seven
  // codes move on; at pending column 81 none are, so any text does. In column 1 a longer text
  // stays and wraps in put_glyph.
  if (cursor_.column != 1 && text.size() > static_cast<std::size_t>(columns_left)) line_end();

  const bool to_stream = target_ == TextTarget::stream;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int code = glyph_at(text, i);
    // The pending column W+1 counts as column W for cursor movement.
    const int column = std::min(cursor_.column, width_);
    switch (code) {
      case 7:
        if (to_stream) {
          events_.to_stream(static_cast<char>(code));
        } else {
          events_.bell();
        }
        break;
      case 9:
        // At least one blank is written, then more up to column 9, 17 and so on: from column 3,
        // six. The row's end stops it early.
        do {
          put_glyph(kBlank);
        } while (cursor_.column % 8 != 1 && cursor_.column != width_ + 1);
        break;
      case 10:
      case 13:
        line_end();
        break;
      case 11:
        cursor_ = {1, 1};
        if (to_stream) events_.to_stream(static_cast<char>(code));
        break;
      case 12:
        if (to_stream) {
          events_.to_stream(static_cast<char>(code));
        } else {
          blank_rows(1, height_ - 1);
        }
        cursor_ = {1, 1};
        break;
      case 28:
        // At column W the cursor wraps only above row H-1; there and on the last row it stays,
        // since cursor codes never scroll.
        if (column < width_) {
          cursor_.column = column + 1;
        } else if (cursor_.row <= height_ - 2) {
          cursor_ = {cursor_.row + 1, 1};
        }
        if (to_stream) events_.to_stream(static_cast<char>(code));
        break;
      case 29:
        if (column > 1) {
          cursor_.column = column - 1;
        } else if (cursor_.row >= 2 && cursor_.row <= height_ - 1) {
          cursor_ = {cursor_.row - 1, width_};
        }
        if (to_stream) events_.to_stream(static_cast<char>(code));
        break;
      case 30:
        if (cursor_.row >= 2 && cursor_.row <= height_ - 1) --cursor_.row;
        if (to_stream) events_.to_stream(static_cast<char>(code));
        break;
      case 31:
        if (cursor_.row <= height_ - 2) ++cursor_.row;
        if (to_stream) events_.to_stream(static_cast<char>(code));
        break;
      default:
        put_glyph(static_cast<std::uint8_t>(code));
    }
  }
}

void Screen::put_glyph(std::uint8_t glyph) {
  // Wrapping waits for the next glyph, so a text that exactly fills a row, followed by a line end,
  // advances one row, not two.
  if (cursor_.column == width_ + 1) line_end();
  if (target_ == TextTarget::stream) {
    events_.to_stream(static_cast<char>(glyph));
  } else {
    cells_[index(cursor_.row, cursor_.column)] = {glyph, attribute_, true};
  }
  ++cursor_.column;
}

void Screen::line_end() {
  cursor_.column = 1;
  // A line end on the last row re-enters the view at its bottom, so with the display target it
  // scrolls.
  if (cursor_.row == height_) cursor_.row = height_ - 1;
  if (target_ == TextTarget::stream) {
    // The display shows none of the texts, so it never scrolls for them.
    events_.stream_line_end();
    if (cursor_.row < height_ - 1) ++cursor_.row;
    return;
  }
  if (cursor_.row == height_ - 1) {
    scroll_view(attribute_);
  } else {
    ++cursor_.row;
  }
}

void Screen::scroll_view(std::uint8_t fill_attribute) {
  // Must precede the shift: the handler has to find the cells at their old rows.
  events_.before_scroll();
  const int view_rows = height_ - 1;
  std::move(cells_.begin() + width_,
            cells_.begin() + static_cast<std::ptrdiff_t>(view_rows) * width_, cells_.begin());
  const auto last_view_row = cells_.begin() + static_cast<std::ptrdiff_t>(view_rows - 1) * width_;
  std::fill(last_view_row, last_view_row + width_, Cell{kBlank, fill_attribute, true});
}

void Screen::blank_rows(int first, int last) {
  for (int row = first; row <= last; ++row) {
    for (int column = 1; column <= width_; ++column) {
      cells_[index(row, column)] = {kBlank, attribute_, true};
    }
  }
}

Position Screen::end_steps() {
  if (!touched_) return cursor_;
  // Set before blanking, because blank_rows fills with the current attribute.
  attribute_ = kPlainAttribute;
  blank_rows(height_, height_);
  return {cursor_.row, std::min(cursor_.column, width_)};
}

}  // namespace tweem
