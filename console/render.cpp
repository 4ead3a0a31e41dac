#include "console/render.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "console/cp437.h"
#include "console/escapes.h"

namespace tweem {

namespace {

// Text-mode colour numbers to ANSI colour numbers: the PC counts blue as 1, ANSI as 4.
constexpr std::array<int, 8> kAnsiOfColour = {0, 4, 2, 6, 1, 5, 3, 7};

// The standard text-mode palette, as 24-bit values.
constexpr std::array<std::uint32_t, 16> kRgbOfColour = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

void append_number(std::string& out, int value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_rgb(std::string& out, std::uint32_t rgb) {
  append_number(out, static_cast<int>(rgb >> 16));
  out += ';';
  append_number(out, static_cast<int>((rgb >> 8) & 0xFF));
  out += ';';
  append_number(out, static_cast<int>(rgb & 0xFF));
}

void append_foreground(std::string& out, int colour, ColourDepth depth) {
  if (depth == ColourDepth::true_colour) {
    out += "38;2;";
    append_rgb(out, kRgbOfColour[colour]);
  } else {
    append_number(out, (colour < 8 ? 30 : 90) + kAnsiOfColour[colour & 7]);
  }
}

void append_background(std::string& out, int colour, ColourDepth depth) {
  if (depth == ColourDepth::true_colour) {
    out += "48;2;";
    append_rgb(out, kRgbOfColour[colour]);
  } else {
    append_number(out, 40 + kAnsiOfColour[colour]);
  }
}

constexpr int foreground_of(int attribute) {
  return attribute & 0x0F;
}
constexpr int background_of(int attribute) {
  return (attribute >> 4) & 0x07;
}
constexpr bool blinks(int attribute) {
  return (attribute & 0x80) != 0;
}

}  // namespace

std::string sgr_parameters(std::uint8_t attribute, ColourDepth depth) {
  std::string out = blinks(attribute) ? "0;5;" : "0;";
  append_foreground(out, foreground_of(attribute), depth);
  out += ';';
  append_background(out, background_of(attribute), depth);
  return out;
}

Renderer::Renderer(int width, int height, ColourDepth depth)
    : width_(width),
      height_(height),
      depth_(depth),
      shown_(static_cast<std::size_t>(width) * height) {}

void Renderer::draw(const Screen& screen, std::string& out) {
  draw_cells([&](int row, int column) { return screen.cell(row, column); }, out);
}

Cell Renderer::on_terminal(const Cell& cell, BlinkLook look) {
  if (!look.by_itself || !blinks(cell.attribute)) return cell;
  // Hidden, a blinking cell is a blank in its colours, as on a text-mode screen.
  return {.glyph = look.shown ? cell.glyph : std::uint8_t{' '},
          .attribute = static_cast<std::uint8_t>(cell.attribute & 0x7F),
          .known = cell.known};
}

template <class CellAt>
void Renderer::draw_cells(const CellAt& cell_at, std::string& out) {
  for (int row = 1; row <= height_; ++row) {
    for (int column = 1; column <= width_; ++column) {
      const Cell cell = cell_at(row, column);  // a copy: the source may be shown_ itself
      if (!cell.known) continue;
      Cell& shown = shown_[static_cast<std::size_t>(row - 1) * width_ + (column - 1)];
      const Cell sent = on_terminal(cell, blink_);
      if (sent != on_terminal(shown, drawn_blink_)) {
        move_to(row, column, out);
        set_attribute(sent.attribute, out);
        out += cp437::utf8(sent.glyph);
        // After the last column the terminal's cursor waits to wrap; never rely on it.
        column_ = column < width_ ? column + 1 : 0;
      }
      shown = cell;
    }
  }
  drawn_blink_ = blink_;
}

void Renderer::move_to(int row, int column, std::string& out) {
  if (row == row_ && column == column_) return;
  out += "\x1b[";
  if (row == row_ && column_ != 0 && column > column_) {
    // Forward on the same row: the shorter of "n columns right" and "to column n".
    const int distance = column - column_;
    if (distance == 1) {
      out += 'C';
    } else {
      append_number(out, distance);
      out += 'C';
    }
  } else if (row == row_ && column_ != 0) {
    append_number(out, column);
    out += 'G';
  } else {
    append_number(out, row);
    out += ';';
    append_number(out, column);
    out += 'H';
  }
  row_ = row;
  column_ = column;
}

void Renderer::set_attribute(std::uint8_t attribute, std::string& out) {
  if (attribute == attribute_) return;
  out += "\x1b[";
  if (attribute_ < 0) {
    out += sgr_parameters(attribute, depth_);
  } else {
    // Only what differs from the colours the terminal has now.
    bool first = true;
    const auto separate = [&] {
      if (!first) out += ';';
      first = false;
    };
    if (blinks(attribute) != blinks(attribute_)) {
      separate();
      out += blinks(attribute) ? "5" : "25";
    }
    if (foreground_of(attribute) != foreground_of(attribute_)) {
      separate();
      append_foreground(out, foreground_of(attribute), depth_);
    }
    if (background_of(attribute) != background_of(attribute_)) {
      separate();
      append_background(out, background_of(attribute), depth_);
    }
  }
  out += 'm';
  attribute_ = attribute;
}

void Renderer::draw_then_scroll(const Screen& screen, std::string& out) {
  draw(screen, out);
  const int view_rows = height_ - 1;
  if (view_rows >= 2) {
    // A scroll region of rows 1..H-1 keeps the last row where it is.
    out += "\x1b[1;";
    append_number(out, view_rows);
    out += "r\x1b[S";  // the region, then scroll up one row
    out += escapes::kWholeScrollRegion;
  } else if (view_rows == 1) {
    // A region of one row is not a region to a terminal: the one row is simply blanked.
    out += "\x1b[1;1H\x1b[2K";
  }
  // Both leave the cursor at the top left.
  row_ = 1;
  column_ = 1;
  if (view_rows < 1) return;
  const auto begin = shown_.begin();
  std::move(begin + width_, begin + static_cast<std::ptrdiff_t>(view_rows) * width_, begin);
  const auto last_view_row = begin + static_cast<std::ptrdiff_t>(view_rows - 1) * width_;
  std::fill(last_view_row, last_view_row + width_, Cell{});
}

void Renderer::hide_cursor(std::string& out) {
  out += escapes::kCursorHidden;
}

void Renderer::place_cursor(Position position, std::string& out) {
  out += escapes::kPlainColours;
  attribute_ = -1;
  row_ = 0;
  move_to(position.row, position.column, out);
}

void Renderer::finish(Position position, std::string& out) {
  // Blinked here, the blinking cells are left showing; as the terminal shows them otherwise.
  blink_.shown = true;
  draw_cells(
      [this](int row, int column) {
        return shown_[static_cast<std::size_t>(row - 1) * width_ + (column - 1)];
      },
      out);
  place_cursor(position, out);
  out += escapes::kCursorShown;
}

void Renderer::set_blink_by_itself(bool by_itself) {
  blink_.by_itself = by_itself;
}

void Renderer::set_blink_shown(bool shown) {
  blink_.shown = shown;
}

void Renderer::forget_shown() {
  std::fill(shown_.begin(), shown_.end(), Cell{});
  forget_terminal_state();
}

void Renderer::forget_terminal_state() {
  row_ = 0;
  column_ = 0;
  attribute_ = -1;
}

}  // namespace tweem
