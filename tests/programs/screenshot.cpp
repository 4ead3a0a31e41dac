// A picture of the alert as a user sees it, for the README. Runs COMMAND in an 80x25 tmux
// pane whose home is HOME (COMMAND draws a screen of text and then runs tweem), waits
// until a pass of the alert has completed, and writes the pane to standard output as SVG:
// every cell its background in its colour and its glyph in its foreground colour. Then it
// presses Enter so that tweem ends, and stops the tmux server.
//
// Usage: screenshot HOME COMMAND > panel.svg
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "support/tmux.h"
#include "support/vterm_screen.h"

namespace {

using tweem::test::TermCell;
using tweem::test::TermColour;
using tweem::test::text_mode_colour;

constexpr int kColumns = 80;
constexpr int kRows = 25;

// ---- Cell geometry ----
// DejaVu Sans Mono in font units: advance, ascent and descent of every glyph. Its box
// glyphs run from the descent to the ascent, so a cell exactly that tall joins them up.
constexpr double kUnitsPerEm = 2048;
constexpr double kAdvance = 1233;
constexpr double kAscent = 1901;
constexpr double kDescent = 483;
// Whole pixels, so that neighbouring rects meet without a seam; the font size makes the
// advance exactly one cell wide.
constexpr int kCellWidth = 15;
constexpr double kFontSize = kCellWidth * kUnitsPerEm / kAdvance;
constexpr int kCellHeight = static_cast<int>((kAscent + kDescent) / kUnitsPerEm * kFontSize + 0.5);
constexpr double kBaseline = kAscent / kUnitsPerEm * kFontSize;

// ---- Colours ----

// The 24-bit value of a colour as the terminal holds it. The 16 palette colours are shown
// as the text-mode colours they stand for; the rest as xterm's 256-colour palette.
std::uint32_t rgb_of(const TermColour& colour, std::uint32_t default_rgb) {
  if (colour.kind == TermColour::Kind::default_colour) return default_rgb;
  if (colour.kind == TermColour::Kind::rgb) return colour.value;
  const std::uint32_t index = colour.value;
  if (index < 16) {
    // text_mode_colour says which palette index stands for each text-mode colour; its
    // inverse keeps that mapping in one table.
    for (int text_mode = 0; text_mode < 16; ++text_mode) {
      if (text_mode_colour(text_mode, false).value == index) {
        return text_mode_colour(text_mode, true).value;
      }
    }
  }
  if (index < 232) {
    static constexpr std::uint32_t level[6] = {0, 95, 135, 175, 215, 255};
    const std::uint32_t cube = index - 16;
    return level[cube / 36] << 16 | level[cube / 6 % 6] << 8 | level[cube % 6];
  }
  const std::uint32_t grey = 8 + 10 * (index - 232);
  return grey << 16 | grey << 8 | grey;
}

const std::uint32_t kDefaultForeground = text_mode_colour(7, true).value;  // light grey
const std::uint32_t kDefaultBackground = text_mode_colour(0, true).value;  // black

std::string hex(std::uint32_t rgb) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return buffer;
}

// ---- Block glyphs ----
// Drawn as rects: a font's blocks seldom fill the cell exactly, and gaps would show
// between neighbours. Each is the part of the cell in the foreground colour, in halves.
struct Block {
  char32_t character;
  int left, top, right, bottom;  // in halves of the cell: 0, 1 or 2
};
constexpr std::array<Block, 5> kBlocks = {{
    {U'█', 0, 0, 2, 2},
    {U'▀', 0, 0, 2, 1},
    {U'▄', 0, 1, 2, 2},
    {U'▌', 0, 0, 1, 2},
    {U'▐', 1, 0, 2, 2},
}};

std::optional<Block> block_of(char32_t character) {
  for (const Block& block : kBlocks) {
    if (block.character == character) return block;
  }
  return std::nullopt;
}

// ---- SVG ----

std::string rect(int x, int y, int width, int height, std::uint32_t rgb) {
  return "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" fill=\"" + hex(rgb) +
         "\"/>\n";
}

std::string escaped(char32_t character) {
  switch (character) {
    case U'&':
      return "&amp;";
    case U'<':
      return "&lt;";
    case U'>':
      return "&gt;";
    default:
      return tweem::test::utf8_of(character);
  }
}

std::uint32_t background_of(const tweem::test::VtermScreen& screen, int row, int column) {
  return rgb_of(screen.cell(row, column).background, kDefaultBackground);
}

std::string svg_of(const tweem::test::VtermScreen& screen) {
  const int width = kColumns * kCellWidth;
  const int height = kRows * kCellHeight;
  std::string backgrounds;
  std::string glyphs;
  for (int row = 1; row <= kRows; ++row) {
    const int y = (row - 1) * kCellHeight;
    // One rect for each run of cells with the same background.
    int run_start = 1;
    for (int column = 1; column <= kColumns; ++column) {
      const std::uint32_t rgb = background_of(screen, row, column);
      if (column == kColumns || background_of(screen, row, column + 1) != rgb) {
        backgrounds += rect((run_start - 1) * kCellWidth, y, (column - run_start + 1) * kCellWidth,
                            kCellHeight, rgb);
        run_start = column + 1;
      }
    }
    for (int column = 1; column <= kColumns; ++column) {
      const TermCell cell = screen.cell(row, column);
      if (cell.character == U' ') continue;
      const int x = (column - 1) * kCellWidth;
      const std::uint32_t rgb = rgb_of(cell.foreground, kDefaultForeground);
      if (const auto block = block_of(cell.character)) {
        // Halves of an odd height split at the same whole pixel in every cell.
        const int middle_x = kCellWidth / 2;
        const int middle_y = kCellHeight / 2;
        const int edge_x[3] = {0, middle_x, kCellWidth};
        const int edge_y[3] = {0, middle_y, kCellHeight};
        glyphs += rect(x + edge_x[block->left], y + edge_y[block->top],
                       edge_x[block->right] - edge_x[block->left],
                       edge_y[block->bottom] - edge_y[block->top], rgb);
        continue;
      }
      char position[64];
      std::snprintf(position, sizeof position, "x=\"%d\" y=\"%.3f\"", x, y + kBaseline);
      glyphs += std::string("<text ") + position + " fill=\"" + hex(rgb) + "\">" +
                escaped(cell.character) + "</text>\n";
    }
  }
  char font_size[32];
  std::snprintf(font_size, sizeof font_size, "%.3f", kFontSize);
  // Crisp edges: antialiasing would blend a faint line where two rects meet.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) +
         " " + std::to_string(height) + "\" shape-rendering=\"crispEdges\">\n<g>\n" + backgrounds +
         "</g>\n<g font-family=\"DejaVu Sans Mono\" font-size=\"" + font_size + "\">\n" + glyphs +
         "</g>\n</svg>\n";
}

// ---- The run ----

// COMPLETE!! on row 20, and the time after it on row 18, the last thing a pass writes.
bool pass_completed(const tweem::test::TmuxPane& pane) {
  const auto screen = pane.screen();
  const char32_t last_of_time = screen->cell(18, 54).character;
  return screen->text(20, 32, 41) == "COMPLETE!!" && last_of_time >= U'0' && last_of_time <= U'9';
}

// The shell's prompt ("$ ") just left of a visible cursor: tweem has ended, and the shell
// has the terminal again.
bool prompt_back(const tweem::test::TmuxPane& pane) {
  const auto cursor = pane.cursor();
  return cursor.visible && cursor.column == 3 && pane.screen()->text(cursor.row, 1, 2) == "$ ";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: screenshot HOME COMMAND > panel.svg\n");
    return 2;
  }
  tweem::test::TmuxPane pane(kColumns, kRows, argv[1]);
  pane.type_line(argv[2]);
  if (!tweem::test::wait_until([&] { return pass_completed(pane); }, std::chrono::seconds(30))) {
    std::fprintf(stderr, "screenshot: row 20 never showed COMPLETE!!\n");
    return 1;
  }
  std::cout << svg_of(*pane.screen());
  pane.send_keys("Enter");
  // Let tweem play its farewell and put the terminal back before the server goes.
  if (!tweem::test::wait_until([&] { return prompt_back(pane); })) {
    std::fprintf(stderr, "screenshot: tweem did not end after Enter\n");
    return 1;
  }
  return 0;
}
