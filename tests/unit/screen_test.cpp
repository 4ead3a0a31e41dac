// The text screen's rules: colours, cursor, the fit rule, line ends and scrolling, the
// control codes, the first operation and the end steps.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tweem {
namespace {

// Turns the calls a Screen makes on its ScreenEvents into two counters and a string, so a test can
// check both that an event came and how often. In stream, write_line("ab") followed by
// write_line("") reads "ab||".
struct RecordedEvents : ScreenEvents {
  int scrolls = 0;
  int bells = 0;
  std::string stream;  // with the stream target: the bytes, '|' for each line end
  void before_scroll() override { ++scrolls; }
  void bell() override { ++bells; }
  void to_stream(char byte) override { stream += byte; }
  void stream_line_end() override { stream += '|'; }
};

// The default start on row 10 keeps the cursor off the last row, so no scroll is owed and
// events.scrolls counts only what the test itself causes. Tests that need another start or the
// stream target build their own Screen.
class ScreenTest : public ::testing::Test {
 protected:
  explicit ScreenTest(Position start = {10, 1}, TextTarget target = TextTarget::display)
      : screen(80, 25, start, target, events) {}

  // The glyphs of row `row`, columns first..last; '?' for a cell never written.
  std::string row_text(int row, int first = 1, int last = 80) const {
    std::string out;
    for (int column = first; column <= last; ++column) {
      // A cell never written has known == false and its glyph means nothing to a test, so the flag
      // is looked at first. Since '?' stands for such cells, the tests here never write a real '?'
      // to a row they read back.
      const Cell& cell = screen.cell(row, column);
      out += cell.known ? static_cast<char>(cell.glyph) : '?';
    }
    return out;
  }

  // Must stay declared before screen: members are built in this order and destroyed in the
  // reverse, so the events outlive the screen that reports to them.
  RecordedEvents events;
  Screen screen;
};

// Foreground 0 to 31 gives bits 0 to 3 plus blink in bit 7, and the background gives bits 4 to 6.
// So 20 is 16 + 4, blinking 4, or 0x84. A background above 7 loses its high bit: (9, 12) keeps 12
// & 7 = 4 and becomes 0x49.
TEST(AttributeTest, FormsTheAttributeByteOfEachPair) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  };
  const Case cases[] = {
      {0, 1, 0x10},  {8, 0, 0x08},  {7, 0, 0x07}, {4, 0, 0x04},  {2, 0, 0x02},
      {20, 0, 0x84}, {14, 0, 0x0E}, {2, 1, 0x12}, {9, 12, 0x49}, {31, 15, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attribute_of(c.foreground, c.background), c.attribute)
        << c.foreground << "," << c.background;
  }
}

TEST_F(ScreenTest, RefusedValuesChangeNeitherColourNorCursor) {
  ASSERT_TRUE(screen.set_colour(20, 0));
  ASSERT_TRUE(screen.move_cursor(5, 6));
  // Each pair has one value just outside its range, 0 to 31 for the foreground and 0 to 15 for the
  // background, so a check missing on either side shows.
  for (const auto& [foreground, background] :
       std::vector<std::pair<int, int>>{{32, 0}, {0, 16}, {-1, 0}, {0, -1}}) {
    EXPECT_FALSE(screen.set_colour(foreground, background)) << foreground << "," << background;
  }
  // Column 81 is refused here although writing can leave the cursor there: the pending column is
  // reached by filling a row, not by a move.
  for (const auto& [row, column] :
       std::vector<std::pair<int, int>>{{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-3, 5}}) {
    EXPECT_FALSE(screen.move_cursor(row, column)) << row << "," << column;
  }
  // Still the values set at the top of the test; a refused call must not keep the valid half of
  // its pair, such as the column 5 of (-3, 5).
  EXPECT_EQ(screen.attribute(), 0x84);
  EXPECT_EQ(screen.cursor(), (Position{5, 6}));
  EXPECT_TRUE(screen.move_cursor(25, 80));
  EXPECT_EQ(screen.cursor(), (Position{25, 80}));
}

// A text that doesn't fit in the rest of its row starts on the next one, unless it starts in
// column 1. Seven glyphs from column 74 end in column 80 and leave the cursor pending at 81; from
// 75 they would need column 81, so they go to row 6, columns 1 to 7. A hundred glyphs from column
// 1 can't gain by moving, so 80 fill row 5 and 20 go on to row 6.
TEST_F(ScreenTest, FitRuleAndPendingColumn) {
  struct Case {
    const char* name;
    Position start;
    int length;
    Position first_glyph;
    Position cursor_after;
  };
  const Case cases[] = {
      {"fits exactly", {5, 74}, 7, {5, 74}, {5, 81}},
      {"one too many", {5, 75}, 7, {6, 1}, {6, 8}},
      {"ten from 75", {5, 75}, 10, {6, 1}, {6, 11}},
      {"from column 1 never moves first", {5, 1}, 100, {5, 1}, {6, 21}},
      {"one glyph in the last column", {5, 80}, 1, {5, 80}, {5, 81}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedEvents events;
    Screen s(80, 25, {1, 1}, TextTarget::display, events);
    ASSERT_TRUE(s.move_cursor(c.start.row, c.start.column));
    s.write_text(Text(static_cast<std::size_t>(c.length), 'x'));
    EXPECT_TRUE(s.cell(c.first_glyph.row, c.first_glyph.column).known);
    // The cell to the left must still be unwritten, which proves that the text began here and not
    // earlier. Column 1 has no such neighbour.
    if (c.first_glyph.column > 1) {
      EXPECT_FALSE(s.cell(c.first_glyph.row, c.first_glyph.column - 1).known);
    }
    EXPECT_EQ(s.cursor(), c.cursor_after);
  }
}

// At column 81 the row is full but its line end is still owed. An empty write_line pays that one
// and adds no second, so the cursor is on row 6 and not 7. Any further glyph pays it too before it
// is drawn, so "Z" lands in row 8, column 1.
TEST_F(ScreenTest, PendingColumnEndsTheLineOnlyOnce) {
  ASSERT_TRUE(screen.move_cursor(5, 74));
  screen.write_text("1234567");
  EXPECT_EQ(screen.cursor(), (Position{5, 81}));
  screen.write_line("");
  EXPECT_EQ(screen.cursor(), (Position{6, 1}));

  ASSERT_TRUE(screen.move_cursor(7, 74));
  screen.write_text("1234567");
  screen.write_text("Z");
  EXPECT_EQ(row_text(8, 1, 2), "Z?");
  EXPECT_EQ(screen.cursor(), (Position{8, 2}));
}

TEST_F(ScreenTest, EmptyTextsChangeNothingButTheLineEnd) {
  ASSERT_TRUE(screen.move_cursor(5, 81 - 1));
  screen.write_text("");
  EXPECT_EQ(screen.cursor(), (Position{5, 80}));
  screen.write_line("");
  EXPECT_EQ(screen.cursor(), (Position{6, 1}));
  EXPECT_EQ(events.scrolls, 0);
}

// A line end on row 24 or on row 25 scrolls rows 1 to 24 by one and puts the cursor at (24, 1),
// while row 25 keeps its text. The new row 24 is filled with blanks in the current attribute: (20,
// 3) gives 0x80 + 0x30 + 4 = 0xB4.
TEST_F(ScreenTest, LineEndOnTheLastViewRowScrollsTheViewOnly) {
  ASSERT_TRUE(screen.move_cursor(1, 1));
  screen.write_text("first");
  ASSERT_TRUE(screen.move_cursor(2, 1));
  screen.write_text("second");
  ASSERT_TRUE(screen.move_cursor(25, 1));
  screen.write_text("last row");
  ASSERT_TRUE(screen.set_colour(20, 3));  // blinking red on cyan: the fill keeps the blink

  for (const int row : {24, 25}) {
    SCOPED_TRACE(row);
    // Taken anew for each row, so each line end is held to exactly one scroll.
    const int scrolls = events.scrolls;
    ASSERT_TRUE(screen.move_cursor(row, 5));
    screen.write_line("");
    EXPECT_EQ(events.scrolls, scrolls + 1);
    EXPECT_EQ(screen.cursor(), (Position{24, 1}));
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(screen.cell(24, column), (Cell{' ', 0xB4, true})) << column;
    }
    EXPECT_EQ(row_text(25, 1, 8), "last row");
  }
  // Two scrolls: "first" went out at the top, "second" went from row 2 to row 0.
  EXPECT_EQ(row_text(1, 1, 6), "??????");
  ASSERT_TRUE(screen.move_cursor(23, 1));
  screen.write_line("");
  EXPECT_EQ(events.scrolls, 2) << "rows 1 to 23 never scroll";
}

// Cursor codes treat rows 1 to 24 as the area they move in. Row 25 is fenced off: up and left
// don't leave it, and down and right don't enter it from row 24. No case scrolls, not even right
// at the end of row 24.
TEST_F(ScreenTest, ControlCodesMoveTheCursor) {
  struct Case {
    const char* name;
    Position start;
    int code;
    Position after;
  };
  const Case cases[] = {
      {"tab from 1", {5, 1}, 9, {5, 9}},
      {"tab from 8 writes one blank", {5, 8}, 9, {5, 9}},
      {"tab from 9 goes on to 17", {5, 9}, 9, {5, 17}},
      {"tab from 80 stops at the pending column", {5, 80}, 9, {5, 81}},
      {"line feed", {5, 40}, 10, {6, 1}},
      {"carriage return", {5, 40}, 13, {6, 1}},
      {"home", {5, 40}, 11, {1, 1}},
      {"right", {5, 40}, 28, {5, 41}},
      {"right at the edge wraps", {5, 80}, 28, {6, 1}},
      {"right at the edge of row 24 stays", {24, 80}, 28, {24, 80}},
      {"right at the edge of the last row stays", {25, 80}, 28, {25, 80}},
      {"left", {5, 40}, 29, {5, 39}},
      {"left at the edge wraps back", {5, 1}, 29, {4, 80}},
      {"left at the top stays", {1, 1}, 29, {1, 1}},
      {"left on the last row stays", {25, 1}, 29, {25, 1}},
      {"up", {5, 40}, 30, {4, 40}},
      {"up at the top stays", {1, 40}, 30, {1, 40}},
      {"up from the last row stays", {25, 40}, 30, {25, 40}},
      {"down", {23, 40}, 31, {24, 40}},
      {"down from row 24 stays", {24, 40}, 31, {24, 40}},
      {"down from the last row stays", {25, 40}, 31, {25, 40}},
      {"bell", {5, 40}, 7, {5, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh events and a fresh screen for each case, hiding the fixture's, so counts and cells
    // don't carry over from the case before.
    RecordedEvents events;
    Screen s(80, 25, {1, 1}, TextTarget::display, events);
    ASSERT_TRUE(s.move_cursor(c.start.row, c.start.column));
    s.write_text(Text(1, static_cast<char>(c.code)));
    EXPECT_EQ(s.cursor(), c.after);
    EXPECT_EQ(events.scrolls, 0);
    EXPECT_EQ(events.bells, c.code == 7 ? 1 : 0);
  }
}

// Tab stops are at columns 9, 17 and so on, and a tab writes real blanks up to the stop. From
// column 3 it fills 3 to 8 in attribute 0x12.
TEST_F(ScreenTest, TabWritesBlanksInTheCurrentColourAndWraps) {
  ASSERT_TRUE(screen.set_colour(2, 1));
  ASSERT_TRUE(screen.move_cursor(5, 3));
  screen.write_text("\t");
  for (int column = 3; column <= 8; ++column) {
    EXPECT_EQ(screen.cell(5, column), (Cell{' ', 0x12, true})) << column;
  }
  // From the pending column a tab first ends the line, then fills up to column 9.
  ASSERT_TRUE(screen.move_cursor(6, 80));
  screen.write_text("x");
  screen.write_text("\t");
  EXPECT_EQ(screen.cursor(), (Position{7, 9}));
  EXPECT_EQ(row_text(7, 1, 9), "        ?");
}

// The blanks take the current attribute, (7, 1) or 0x17, and the cursor goes home. Row 25 is
// neither blanked nor marked as written, so its column 5 still reads '?'.
TEST_F(ScreenTest, FormFeedBlanksTheViewButNotTheLastRow) {
  ASSERT_TRUE(screen.move_cursor(25, 1));
  screen.write_text("keep");
  ASSERT_TRUE(screen.set_colour(7, 1));
  ASSERT_TRUE(screen.move_cursor(12, 30));
  screen.write_text("\f");
  EXPECT_EQ(screen.cursor(), (Position{1, 1}));
  for (int row = 1; row <= 24; ++row) {
    ASSERT_EQ(screen.cell(row, 80), (Cell{' ', 0x17, true})) << row;
  }
  EXPECT_EQ(row_text(25, 1, 5), "keep?");
}

TEST_F(ScreenTest, OtherControlCodesAreGlyphs) {
  ASSERT_TRUE(screen.move_cursor(5, 1));
  // Built from a list of characters because a string literal converted as a C string would end at
  // the leading zero byte. The fifth entry is 0x1f - 0x10, code 15.
  const Text text = {'\x00', '\x01', '\x08', '\x1b', '\x1f' - 0x10, '\x7f', '\xff'};
  screen.write_text(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(screen.cell(5, static_cast<int>(i) + 1).glyph, glyph_at(text, i)) << i;
  }
  EXPECT_EQ(screen.cursor(), (Position{5, 8}));
}

// A start on row 25 is reported as row 24 at once, but the scroll that makes room for it waits for
// the first operation. The new row is filled with 0x07 and not with the 0x10 of the set_colour
// that set it off.
TEST(ScreenStartTest, CursorOnTheLastRowOwesOneScrollToTheFirstOperation) {
  RecordedEvents events;
  Screen screen(80, 25, {25, 12}, TextTarget::display, events);
  EXPECT_EQ(screen.cursor(), (Position{24, 12}));
  EXPECT_EQ(events.scrolls, 0) << "nothing moves before the first operation";
  EXPECT_FALSE(screen.touched());
  ASSERT_TRUE(screen.set_colour(0, 1));
  EXPECT_EQ(events.scrolls, 1);
  EXPECT_TRUE(screen.touched());
  for (int column = 1; column <= 80; ++column) {
    ASSERT_EQ(screen.cell(24, column), (Cell{' ', 0x07, true})) << column;
  }
  ASSERT_TRUE(screen.move_cursor(3, 3));
  EXPECT_EQ(events.scrolls, 1) << "once per run";
}

TEST(ScreenStartTest, CursorHigherUpOwesNothingAndARefusedMoveIsNoFirstOperation) {
  RecordedEvents events;
  Screen screen(80, 25, {24, 1}, TextTarget::display, events);
  EXPECT_FALSE(screen.move_cursor(0, 1));
  EXPECT_FALSE(screen.touched());
  ASSERT_TRUE(screen.move_cursor(1, 1));
  EXPECT_TRUE(screen.touched());
  EXPECT_EQ(events.scrolls, 0);
}

// The status line was written with (20, 1), so finding 0x07 on row 25 shows that the end steps use
// plain colours and not the current ones. They also leave the attribute at 0x07 and return the
// cursor where the program had put it.
TEST(ScreenEndTest, EndStepsBlankTheLastRowInPlainColours) {
  RecordedEvents events;
  Screen screen(80, 25, {3, 1}, TextTarget::display, events);
  ASSERT_TRUE(screen.set_colour(20, 1));
  ASSERT_TRUE(screen.move_cursor(25, 1));
  screen.write_text("status line");
  ASSERT_TRUE(screen.move_cursor(20, 1));
  EXPECT_EQ(screen.end_steps(), (Position{20, 1}));
  EXPECT_EQ(screen.attribute(), 0x07);
  for (int column = 1; column <= 80; ++column) {
    ASSERT_EQ(screen.cell(25, column), (Cell{' ', 0x07, true})) << column;
  }
}

// Starts on row 25, so a scroll is owed; with no operation done, the end steps neither pay it nor
// blank the last row.
TEST(ScreenEndTest, UntouchedScreenHasNoEndSteps) {
  RecordedEvents events;
  Screen screen(80, 25, {25, 1}, TextTarget::display, events);
  screen.end_steps();
  EXPECT_FALSE(screen.cell(25, 1).known);
  EXPECT_EQ(events.scrolls, 0);
}

TEST(ScreenStreamTest, TextsGoToTheStreamAndTheViewNeverScrolls) {
  RecordedEvents events;
  Screen screen(80, 25, {25, 1}, TextTarget::stream, events);
  ASSERT_TRUE(screen.set_colour(0, 1));
  EXPECT_EQ(events.scrolls, 1) << "the owed scroll still happens on the display";
  ASSERT_TRUE(screen.move_cursor(24, 70));
  screen.write_text({'\xd5', '\xcd'});
  screen.write_line("ab");
  screen.write_line("");
  // The literal is split because a hex escape takes in every hex digit after it, and the a and b
  // of "ab" are hex digits. The two bars are the line ends of the two write_line calls.
  EXPECT_EQ(events.stream,
            "\xd5\xcd"
            "ab||");
  EXPECT_EQ(events.scrolls, 1);
  EXPECT_EQ(screen.cell(24, 70), (Cell{' ', 0x07, true})) << "the display shows none of the texts";
  EXPECT_EQ(screen.cursor(), (Position{24, 1}));
}

// A single glyph takes codes 0 to 255 only, while a repeated one takes its code modulo 256: 321 -
// 256 = 65 is 'A', and -1 becomes 255. A count of 0 gives an empty text, but a negative count
// gives no text at all.
TEST(TextTest, CharAndRepeatTexts) {
  EXPECT_EQ(one_glyph_text(0), Text(1, '\0'));
  EXPECT_EQ(one_glyph_text(255), Text(1, '\xff'));
  EXPECT_EQ(one_glyph_text(256), std::nullopt);
  EXPECT_EQ(one_glyph_text(-1), std::nullopt);
  EXPECT_EQ(repeated_glyph_text(0, 205), Text());
  EXPECT_EQ(repeated_glyph_text(3, 321), Text("AAA"));
  EXPECT_EQ(repeated_glyph_text(2, -1), Text("\xff\xff"));
  EXPECT_EQ(repeated_glyph_text(-1, 205), std::nullopt);
}

}  // namespace
}  // namespace tweem
