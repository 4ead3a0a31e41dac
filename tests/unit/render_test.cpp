// The renderer's bytes, read by a real terminal emulator, show exactly the screen's
// cells over whatever the terminal showed before, in both colour depths, and a draw with
// nothing new sends nothing. Where the renderer blinks cells itself, the terminal shows
// them in turn as their glyphs and as blanks, never with SGR 5, and a change of phase
// sends those cells only.
#include "console/render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/blink.h"
#include "console/cp437.h"
#include "console/tone_generator.h"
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
  void to_stream(char) override {}
  void stream_line_end() override {}
  std::string flush() {
    renderer.draw(screen, bytes);
    return std::exchange(bytes, {});
  }
  void blink_by_itself() {
    renderer.set_blink_by_itself(true);
    blinked_here = true;
  }
  void set_blink_shown(bool shown) {
    renderer.set_blink_shown(shown);
    blink_shown = shown;
  }

  Screen screen;
  Renderer renderer;
  ColourDepth depth;
  std::string bytes;
  bool blinked_here = false;  // what the terminal is to show of blinking cells
  bool blink_shown = true;
};

// Whether an SGR in `bytes` turns blink on (5, or 6 the fast blink).
bool sends_blink(const std::string& bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() &&
           (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) {
      ++end;
    }
    if (end == bytes.size() || bytes[end] != 'm') continue;
    std::vector<int> parameters;
    for (std::size_t from = at + 2; from <= end;) {
      const std::size_t to = std::min(bytes.find(';', from), end);
      parameters.push_back(to == from ? 0 : std::stoi(bytes.substr(from, to - from)));
      from = to + 1;
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      if (parameters[i] == 38 || parameters[i] == 48) {
        // A colour's own numbers: 5;n or 2;r;g;b.
        i += i + 1 < parameters.size() && parameters[i + 1] == 2 ? 4 : 2;
      } else if (parameters[i] == 5 || parameters[i] == 6) {
        return true;
      }
    }
  }
  return false;
}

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
        const bool blinks = (cell.attribute & 0x80) != 0;
        // Blinked here, a hidden cell is a blank in its colours.
        const bool hidden = blinks && display.blinked_here && !display.blink_shown;
        ASSERT_EQ(shown.character, hidden ? U' ' : cp437::code_points[cell.glyph]);
        ASSERT_EQ(shown.foreground, expected_colour(cell.attribute & 0x0F, display.depth));
        ASSERT_EQ(shown.background, expected_colour((cell.attribute >> 4) & 7, display.depth));
        ASSERT_EQ(shown.blink, blinks && !display.blinked_here);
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

// The alert's message line: plain text between two blinking words in red on black.
void draw_message_line(Screen& screen) {
  ASSERT_TRUE(screen.set_colour(7, 0));
  ASSERT_TRUE(screen.move_cursor(20, 16));
  screen.write_text("The Transfer is");
  ASSERT_TRUE(screen.set_colour(20, 0));
  ASSERT_TRUE(screen.move_cursor(20, 9));
  screen.write_text("TWEEM");
  ASSERT_TRUE(screen.move_cursor(20, 32));
  screen.write_text("COMPLETE!!");
}

TEST_P(RenderTest, BlinkedHereTheCellsAlternateBetweenGlyphsAndBlanksWithoutSgr5) {
  Display display({kHeight, 1}, GetParam());
  display.blink_by_itself();
  VtermScreen terminal(kHeight, kWidth);
  fill_with_existing_text(terminal);
  std::string all_bytes;
  draw_box_and_scroll(display.screen);  // blinking cells in two colour pairs, then scrolled
  draw_message_line(display.screen);
  // A blinking blank and blinking glyphs on a colour of their own.
  ASSERT_TRUE(display.screen.set_colour(30, 1));
  ASSERT_TRUE(display.screen.move_cursor(18, 34));
  display.screen.write_text(" 12-23 ");
  all_bytes += display.flush();
  terminal.feed(all_bytes);
  expect_same_cells(display, terminal, 3);

  for (const bool shown : {false, true, false, false, true, true, false}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    display.set_blink_shown(shown);
    const std::string bytes = display.flush();
    all_bytes += bytes;
    terminal.feed(bytes);
    expect_same_cells(display, terminal, 3);
    EXPECT_EQ(display.flush(), "") << "the same phase again sends nothing";
  }
  EXPECT_FALSE(sends_blink(all_bytes));
}

TEST_P(RenderTest, APhaseChangeSendsOnlyTheBlinkingGlyphs) {
  Display display({10, 1}, GetParam());
  display.blink_by_itself();
  VtermScreen terminal(kHeight, kWidth);
  draw_message_line(display.screen);
  terminal.feed(display.flush());
  // Marks over the plain cells that lie among the blinking ones: a plain cell resent
  // would wipe its mark.
  terminal.feed("\x1b[20;14H##\x1b[20;31H#\x1b[20;42H#");

  // From the end of "COMPLETE!!": back to "TWEEM", then over the plain text, in the
  // colours already set.
  display.set_blink_shown(false);
  EXPECT_EQ(display.flush(), "\x1b[9G     \x1b[18C          ");
  display.set_blink_shown(true);
  const std::string bytes = display.flush();
  EXPECT_EQ(bytes, "\x1b[9GTWEEM\x1b[18CCOMPLETE!!");
  terminal.feed(bytes);
  EXPECT_EQ(terminal.text(20, 9, 42), "TWEEM##The Transfer is#COMPLETE!!#");
}

TEST_P(RenderTest, TurningToBlinkHereResendsTheBlinkingCellsSteady) {
  Display display({10, 1}, GetParam());
  VtermScreen terminal(kHeight, kWidth);
  fill_with_existing_text(terminal);
  draw_message_line(display.screen);
  terminal.feed(display.flush());
  EXPECT_TRUE(terminal.cell(20, 9).blink);
  terminal.feed("\x1b[20;16H#");

  display.blink_by_itself();
  terminal.feed(display.flush());
  // Columns 14, 15 and 31 show the text that was there.
  EXPECT_EQ(terminal.text(20, 9, 41), "TWEEMno#he Transfer iseCOMPLETE!!")
      << "a plain cell was resent";
  for (const int column : {9, 13, 32, 41}) {
    EXPECT_FALSE(terminal.cell(20, column).blink) << column;
    EXPECT_EQ(terminal.cell(20, column).foreground, expected_colour(4, GetParam())) << column;
  }
}

TEST_P(RenderTest, FinishLeavesCellsBlinkedHereShowing) {
  for (const bool shown_at_end : {false, true}) {
    SCOPED_TRACE(shown_at_end ? "shown at the end" : "hidden at the end");
    Display display({5, 1}, GetParam());
    display.blink_by_itself();
    VtermScreen terminal(kHeight, kWidth);
    fill_with_existing_text(terminal);
    draw_message_line(display.screen);
    display.set_blink_shown(false);
    std::string bytes = display.flush();
    display.set_blink_shown(shown_at_end);
    bytes += display.flush();
    terminal.feed(bytes);

    const Position cursor = display.screen.end_steps();
    bytes = display.flush();
    display.renderer.finish(cursor, bytes);
    terminal.feed(bytes);
    EXPECT_FALSE(sends_blink(bytes));
    display.blink_shown = true;
    expect_same_cells(display, terminal, 0);
    EXPECT_TRUE(terminal.cursor_visible());
    EXPECT_EQ(terminal.cursor_row(), cursor.row);
    EXPECT_EQ(terminal.cursor_column(), cursor.column);
  }
}

// Where the terminal blinks, the phase changes nothing: the bytes are SGR 5 as ever.
TEST_P(RenderTest, WhereTheTerminalBlinksThePhaseChangesNothing) {
  Display display({5, 1}, GetParam());
  draw_message_line(display.screen);
  const bool true_colour = GetParam() == ColourDepth::true_colour;
  const std::string red = true_colour ? "38;2;170;0;0" : "31";
  const std::string light_grey = true_colour ? "38;2;170;170;170" : "37";
  const std::string black = true_colour ? "48;2;0;0;0" : "40";
  EXPECT_EQ(display.flush(), "\x1b[20;9H\x1b[0;5;" + red + ";" + black + "mTWEEM\x1b[2C\x1b[25;" +
                                 light_grey + "mThe Transfer is\x1b[C\x1b[5;" + red +
                                 "mCOMPLETE!!");
  for (const bool shown : {false, true, false}) {
    display.renderer.set_blink_shown(shown);
    EXPECT_EQ(display.flush(), "");
  }
  std::string bytes;
  display.renderer.finish({20, 1}, bytes);
  EXPECT_EQ(bytes, "\x1b[0m\x1b[20;1H\x1b[?25h");
}

INSTANTIATE_TEST_SUITE_P(ColourDepths, RenderTest,
                         ::testing::Values(ColourDepth::sixteen, ColourDepth::true_colour),
                         [](const auto& info) {
                           return info.param == ColourDepth::sixteen ? "sixteen" : "true_colour";
                         });

// The phase at a moment: shown for the first 0.45 s of every 0.9 s.
TEST(BlinkPhaseTest, ShownTheFirstHalfOfEveryPeriod) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds elapsed;
    bool shown;
  };
  const Case cases[] = {
      {nanoseconds(-1), true},
      {nanoseconds(0), true},
      {milliseconds(450) - nanoseconds(1), true},
      {milliseconds(450), false},
      {milliseconds(900) - nanoseconds(1), false},
      {milliseconds(900), true},
      {milliseconds(1350), false},
      {std::chrono::hours(1), true},  // 4000 whole periods
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blink_shown(c.elapsed), c.shown) << c.elapsed.count() << " ns";
  }
  // Fast ticks of 2048/1193180 s: tick 262 begins at 449.7 ms, 263 at 451.4 ms, 524 at
  // 899.4 ms and 525 at 901.1 ms.
  EXPECT_TRUE(blink_shown_at_tick(0));
  EXPECT_TRUE(blink_shown_at_tick(262));
  EXPECT_FALSE(blink_shown_at_tick(263));
  EXPECT_FALSE(blink_shown_at_tick(524));
  EXPECT_TRUE(blink_shown_at_tick(525));
  // The tick form agrees with the moment each tick begins, past tick 536931, which
  // begins exactly on a change of phase (at 921.6 s).
  for (std::uint64_t tick = 0; tick < 600'000; ++tick) {
    ASSERT_EQ(blink_shown_at_tick(tick), blink_shown(fast_tick_offset(tick))) << tick;
  }
}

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
