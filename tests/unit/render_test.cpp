// The renderer's bytes, read by a real terminal emulator, show exactly the screen's
// cells over whatever the terminal showed before, in both colour depths, and a draw with
// nothing new sends nothing.
#include "console/render.h"

#include <gtest/gtest.h>

#include <string>

#include "console/cp437.h"
#include "support/vterm_screen.h"

namespace tweem {
namespace {

using test::TermColour;
using test::VtermScreen;

constexpr int kWidth = 80;
constexpr int kHeight = 25;

TermColour expected_colour(int colour, ColourDepth depth) {
  return test::text_mode_colour(colour, depth == ColourDepth::true_colour);
}

// The screen and the renderer joined as the console joins them.
class Display : public ScreenEvents {
 public:
  Display(Position start, ColourDepth depth)
      : screen(kWidth, kHeight, start, TextTarget::display, *this),
        renderer(kWidth, kHeight, depth),
        depth(depth) {}
  void before_scroll() override { renderer.draw_then_scroll(screen, bytes); }
  void bell() override {}
  std::string flush() {
    renderer.draw(screen, bytes);
    return std::exchange(bytes, {});
  }

  Screen screen;
  Renderer renderer;
  ColourDepth depth;
  std::string bytes;
};

// A terminal that already shows a line of text in every row.
std::string existing_line(int row) {
  std::string line = "existing " + std::to_string(row) + " ";
  while (line.size() < kWidth) line += static_cast<char>('a' + line.size() % 26);
  return line;
}

void fill_with_existing_text(VtermScreen& terminal) {
  for (int row = 1; row <= kHeight; ++row) {
    terminal.feed("\x1b[" + std::to_string(row) + ";1H" + existing_line(row));
  }
}

// Every cell the screen knows shows as written; every other cell still shows the text
// that was there, moved up by `scrolls` rows in the view.
void expect_same_cells(const Display& display, const VtermScreen& terminal, int scrolls) {
  for (int row = 1; row <= kHeight; ++row) {
    for (int column = 1; column <= kWidth; ++column) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      const Cell& cell = display.screen.cell(row, column);
      const test::TermCell shown = terminal.cell(row, column);
      if (cell.known) {
        ASSERT_EQ(shown.character, cp437::code_points[cell.glyph]);
        ASSERT_EQ(shown.foreground, expected_colour(cell.attribute & 0x0F, display.depth));
        ASSERT_EQ(shown.background, expected_colour((cell.attribute >> 4) & 7, display.depth));
        ASSERT_EQ(shown.blink, (cell.attribute & 0x80) != 0);
        continue;
      }
      const int source_row = row == kHeight ? row : row + scrolls;
      ASSERT_TRUE(row == kHeight || source_row <= kHeight - 1) << "a scrolled-in row is known";
      ASSERT_EQ(shown.character, static_cast<char32_t>(existing_line(source_row)[column - 1]));
    }
  }
}

// A box with a shadow and coloured texts, drawn the way the alert draws its panel, then a
// line end on the last view row.
void draw_box_and_scroll(Screen& screen) {
  ASSERT_TRUE(screen.set_colour(0, 1));
  ASSERT_TRUE(screen.move_cursor(17, 7));
  screen.write_text("\xd5" + Text(67, '\xcd'));
  screen.write_line("\xb8");
  ASSERT_TRUE(screen.set_colour(8, 0));
  ASSERT_TRUE(screen.move_cursor(18, 76));
  screen.write_line("\xdb");
  ASSERT_TRUE(screen.set_colour(20, 0));
  ASSERT_TRUE(screen.move_cursor(20, 32));
  screen.write_line("COMPLETE!!");
  ASSERT_TRUE(screen.set_colour(14, 6));
  ASSERT_TRUE(screen.move_cursor(21, 75));
  screen.write_text(Text("\x01\x7f\xff\x00wrap", 8));  // does not fit: starts on row 22
  ASSERT_TRUE(screen.set_colour(31, 15));
  ASSERT_TRUE(screen.move_cursor(24, 78));
  screen.write_line("end!");  // does not fit: row 24 ends first, and scrolls
}

class RenderTest : public ::testing::TestWithParam<ColourDepth> {};

TEST_P(RenderTest, PanelOverExistingTextAfterTheOwedScroll) {
  Display display({kHeight, 1}, GetParam());
  VtermScreen terminal(kHeight, kWidth);
  fill_with_existing_text(terminal);

  draw_box_and_scroll(display.screen);
  terminal.feed(display.flush());
  // One owed scroll at the first operation and two from the last write_line.
  expect_same_cells(display, terminal, 3);
  EXPECT_EQ(terminal.text(kHeight), existing_line(kHeight)) << "the last row never scrolls";
}

TEST_P(RenderTest, DrawsNothingTwiceAndOnlyWhatChanged) {
  Display display({10, 1}, GetParam());
  VtermScreen terminal(kHeight, kWidth);
  fill_with_existing_text(terminal);
  ASSERT_TRUE(display.screen.set_colour(2, 0));
  ASSERT_TRUE(display.screen.move_cursor(19, 9));
  display.screen.write_text(Text(65, '\xdc'));
  terminal.feed(display.flush());

  EXPECT_EQ(display.flush(), "") << "nothing new, nothing sent";

  // Rewriting the same glyphs sends nothing; one new glyph sends one move and one glyph.
  ASSERT_TRUE(display.screen.move_cursor(19, 9));
  display.screen.write_text(Text(64, '\xdc') + "\xdf");
  const std::string bytes = display.flush();
  EXPECT_EQ(bytes, "\x1b[73G" + std::string(cp437::utf8(0xdf)));
  terminal.feed(bytes);
  expect_same_cells(display, terminal, 0);
}

TEST_P(RenderTest, EndStepsShowTheCursorMarkOverABlankLastRow) {
  Display display({5, 1}, GetParam());
  VtermScreen terminal(kHeight, kWidth);
  fill_with_existing_text(terminal);
  std::string bytes;
  ASSERT_TRUE(display.screen.set_colour(20, 1));
  display.renderer.hide_cursor(bytes);
  ASSERT_TRUE(display.screen.move_cursor(20, 1));
  bytes += display.flush();
  terminal.feed(bytes);
  EXPECT_FALSE(terminal.cursor_visible());

  const Position cursor = display.screen.end_steps();
  bytes = display.flush();
  display.renderer.finish(cursor, bytes);
  terminal.feed(bytes);
  EXPECT_EQ(terminal.text(kHeight), std::string(kWidth, ' '));
  EXPECT_TRUE(terminal.cursor_visible());
  EXPECT_EQ(terminal.cursor_row(), 20);
  EXPECT_EQ(terminal.cursor_column(), 1);
  // Text written after the end shows in the terminal's own colours.
  terminal.feed("x");
  EXPECT_EQ(terminal.cell(20, 1).foreground, TermColour{});
  EXPECT_FALSE(terminal.cell(20, 1).blink);
}

INSTANTIATE_TEST_SUITE_P(ColourDepths, RenderTest,
                         ::testing::Values(ColourDepth::sixteen, ColourDepth::true_colour),
                         [](const auto& info) {
                           return info.param == ColourDepth::sixteen ? "sixteen" : "true_colour";
                         });

TEST(Cp437Test, GlyphsOfTheControlRangeAndTheBlanks) {
  EXPECT_EQ(cp437::code_points[0], U' ');
  EXPECT_EQ(cp437::code_points[1], U'☺');
  EXPECT_EQ(cp437::code_points[3], U'♥');
  EXPECT_EQ(cp437::code_points[31], U'▼');
  EXPECT_EQ(cp437::code_points[127], U'⌂');
  EXPECT_EQ(cp437::code_points[255], U' ');
  EXPECT_EQ(cp437::utf8(0xdb), "█");
  EXPECT_EQ(cp437::utf8('A'), "A");
  EXPECT_EQ(cp437::from_code_point(U'═'), 205);
  EXPECT_EQ(cp437::from_code_point(U' '), 32);
  EXPECT_EQ(cp437::from_code_point(U'\u00a0'), 255);
  EXPECT_EQ(cp437::from_code_point(U'€'), std::nullopt);
  // Every glyph but the two blanks is shown by a code point of its own.
  for (int code = 1; code < 255; ++code) {
    if (code == 32) continue;
    EXPECT_EQ(cp437::from_code_point(cp437::code_points[code]), code) << code;
  }
}

}  // namespace
}  // namespace tweem
