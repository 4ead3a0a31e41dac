// The whole alert as a user meets it: the real binary in tmux over a screen of text, its
// sound captured through ALSA. The panel after a pass, the farewell after a key, the
// keys that end the alert and the one that does not, redirected input.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "console/screen.h"
#include "support/tweem_run.h"
#include "support/wav.h"

namespace tweem::test {
namespace {

std::string repeat_utf8(char32_t c, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += utf8_of(c);
  return out;
}

constexpr int kColumns = 80;
constexpr int kRows = 25;

enum class Stage {
  sweeping,        // during the alert: the bar is all ▄ or all ▀ between its ends
  after_pass,      // when a pass has ended
  after_farewell,  // when the program has ended
};

struct ExpectedCell {
  char32_t character;  // 0: the date, the time or a sweeping bar cell, checked apart
  int foreground;
  int background;
  bool blink = false;
};

// The panel as a user sees it, cell by cell: rows 17 to 22, columns 7 to 76.
std::optional<ExpectedCell> panel_cell(int row, int column, Stage stage) {
  const std::u32string title =
      U" Tralliphonix Ver. 4.00 *                       * Vexlorn 08/14/91 ";
  const std::u32string message =
      U" TWEEM  The Transfer is COMPLETE!! **** Enter/Return to Continue.. ";
  const std::u32string thanks =
      U"         ********    Thank you for using TWEEM    ********         ";
  if (row < 17 || row > 22 || column < 7 || column > 76) return std::nullopt;
  if (row == 22) {
    if (column == 7) return std::nullopt;
    return ExpectedCell{U'█', 8, 0};
  }
  if (column == 76) return ExpectedCell{U'█', 8, 0};
  if (row == 17 || row == 21) {
    const char32_t corner = column == 7 ? (row == 17 ? U'╒' : U'╘') : (row == 17 ? U'╕' : U'╛');
    return ExpectedCell{column == 7 || column == 75 ? corner : U'═', 0, 1};
  }
  if (column == 7 || column == 75) return ExpectedCell{U'│', 0, 1};
  const std::size_t i = static_cast<std::size_t>(column - 8);
  if (row == 18) {
    const bool clock = (column >= 34 && column <= 43) || (column >= 47 && column <= 54);
    return clock ? ExpectedCell{0, 14, 0} : ExpectedCell{title[i], 7, 0};
  }
  if (row == 19) {
    if (stage == Stage::after_farewell) return ExpectedCell{thanks[i], 2, 1};
    if (stage == Stage::sweeping && column > 8 && column < 74) return ExpectedCell{0, 2, 0};
    return ExpectedCell{column == 8 ? U'▄' : U'▀', 2, 0};
  }
  const bool blinking = (column >= 9 && column <= 13) || (column >= 32 && column <= 41);
  const bool key_name = (column >= 48 && column <= 52) || (column >= 54 && column <= 59);
  if (blinking) return ExpectedCell{message[i], 4, 0, true};
  return ExpectedCell{message[i], key_name ? 4 : 7, 0};
}

// Every cell: the panel where it stands, at the end a blank last row, and elsewhere the text that
// was there, moved up a row when the view scrolled. `typed` is a key echoed by the shell
// at the cursor before tweem ran.
void expect_alert_over_text(const VtermScreen& screen, Stage stage, int scrolls,
                            std::optional<Position> typed = std::nullopt) {
  if (stage == Stage::sweeping) {
    const std::string bar = screen.text(19, 9, 73);
    EXPECT_TRUE(bar == repeat_utf8(U'▄', 65) || bar == repeat_utf8(U'▀', 65)) << bar;
  }
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      const TermCell shown = screen.cell(row, column);
      if (const auto panel = panel_cell(row, column, stage)) {
        if (panel->character != 0) {
          ASSERT_EQ(shown.character, panel->character);
        }
        ASSERT_EQ(shown.foreground, text_mode_colour(panel->foreground, false));
        ASSERT_EQ(shown.background, text_mode_colour(panel->background, false));
        ASSERT_EQ(shown.blink, panel->blink);
      } else if (row == kRows && stage != Stage::sweeping) {
        ASSERT_EQ(shown.character, U' ') << "the end blanks the last row";
        ASSERT_EQ(shown.background, text_mode_colour(0, false));
      } else if (typed && row == typed->row && column == typed->column) {
        continue;
      } else if (scrolls == 1 && row == kRows - 1) {
        ASSERT_EQ(shown.character, U' ') << "the row that scrolled in is blank";
      } else {
        ASSERT_EQ(shown.character,
                  static_cast<char32_t>(existing_line(row + scrolls, kColumns)[column - 1]));
      }
    }
  }
}

// The date and time between the title's asterisks are those of the local clock.
void expect_clock(const VtermScreen& screen) {
  const std::string date = screen.text(18, 34, 43);
  const std::string time = screen.text(18, 47, 54);
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d\d-\d\d-\d{4})"))) << date;
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d\d:\d\d:\d\d)"))) << time;
  const std::time_t now = std::time(nullptr);
  char today[16];
  std::strftime(today, sizeof today, "%m-%d-%Y", std::localtime(&now));
  if (time.substr(0, 5) != "00:00" && time.substr(0, 5) != "24:00") {
    EXPECT_EQ(date, today);
  }
}

TEST(AlertTest, OnePassOverTheTextThenTheEndOfRedirectedInput) {
  TweemRun run({.redirect = "</dev/null"});
  ASSERT_TRUE(run.ended());
  const auto screen = run.pane().screen();
  expect_alert_over_text(*screen, Stage::after_pass, 0);
  expect_clock(*screen);
  EXPECT_EQ(run.status(), "0\n");
  EXPECT_EQ(run.settings_after(), run.settings_before());
  const auto cursor = run.pane().cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, 19) << "after the time's line end, with no farewell";
  EXPECT_EQ(cursor.column, 1);
}

TEST(AlertTest, CursorOnTheLastRowMovesTheViewUpFirst) {
  TweemRun run({.cursor_row = kRows, .redirect = "</dev/null"});
  ASSERT_TRUE(run.ended());
  expect_alert_over_text(*run.pane().screen(), Stage::after_pass, 1);
  EXPECT_EQ(run.status(), "0\n");
}

constexpr double kTimerHz = 1193180;

// What was heard: the alternation of 500 and 800 Hz, 132 Fast ticks each, with not one
// silent sample between the tones, then the falling run from 1000 Hz, 33 Fast ticks each,
// cut off at the end: 1000 to 700 Hz heard (625 Hz at most short, on a slow machine),
// 550 Hz never.
void expect_alert_sound(const std::filesystem::path& path) {
  const std::optional<WavFile> wav = read_wav(path);
  ASSERT_TRUE(wav.has_value()) << path;
  EXPECT_TRUE(wav->complete()) << "the sound device was closed at the end";
  const std::vector<Span> spans = sounding_spans(wav->samples);
  ASSERT_EQ(spans.size(), 1u) << "one stretch of sound: no gap between the tones";
  const std::vector<FoundTone> tones = find_tones(wav->samples, wav->rate, spans[0]);
  const double samples_per_tick = 2048.0 * wav->rate / kTimerHz;
  // Each boundary falls on the frame nearest its tick, so a tone may be up to a frame
  // longer or shorter than its ticks (10876 frames for 10875.25, as where the alert began
  // decides), and the fitted boundaries add a little; short tones' are found less sharply.
  constexpr double kLongSlack = 1.5, kShortSlack = 3.0;

  std::size_t i = 0;
  for (; i < tones.size() && tones[i].frequency < 900; ++i) {
    const double divisor = i % 2 ? 1491 : 2386;
    EXPECT_NEAR(tones[i].frequency, kTimerHz / divisor, 0.05) << "tone " << i;
    EXPECT_NEAR(tones[i].end - tones[i].start, 132 * samples_per_tick, kLongSlack) << "tone " << i;
  }
  ASSERT_GE(i, 2u) << "at least one whole pass";
  EXPECT_EQ(i % 2, 0u) << "the last pass ended with its 800 Hz tone";

  const int farewell[] = {1000, 925, 850, 775, 700, 625, 550};
  const std::size_t heard = tones.size() - i;
  ASSERT_GE(heard, 5u);
  ASSERT_LE(heard, 6u);
  for (std::size_t k = 0; k < heard; ++k) {
    const FoundTone& tone = tones[i + k];
    EXPECT_NEAR(tone.frequency, kTimerHz / (1193180 / farewell[k]), 0.5) << farewell[k];
    const double length = tone.end - tone.start;
    if (k + 1 < heard) {
      EXPECT_NEAR(length, 33 * samples_per_tick, kShortSlack) << farewell[k];
    } else {
      EXPECT_LE(length, 33 * samples_per_tick + kShortSlack) << "the last one heard is cut off";
      if (k == 5) {
        EXPECT_LT(length, 2 * samples_per_tick) << "625 Hz only for a moment";
      }
    }
  }
}

TEST(AlertTest, EnterEndsTheAlertWithTheFarewell) {
  TweemRun run({});
  ASSERT_TRUE(run.alerting());
  EXPECT_FALSE(run.ended(std::chrono::milliseconds(1200))) << "the alert waits for a key";
  const auto during = run.pane().screen();
  expect_alert_over_text(*during, Stage::sweeping, 0);
  expect_clock(*during);
  EXPECT_FALSE(run.pane().cursor().visible);

  run.pane().send_keys("Enter");
  ASSERT_TRUE(run.ended());
  const auto screen = run.pane().screen();
  expect_alert_over_text(*screen, Stage::after_farewell, 0);
  EXPECT_EQ(run.status(), "0\n");
  EXPECT_EQ(run.settings_after(), run.settings_before());
  const auto cursor = run.pane().cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(cursor.row, 20);
  EXPECT_EQ(cursor.column, 1);
  expect_alert_sound(run.wav_path());
}

// A key ends the alert after the pass in which it was seen; a discarded one does not.
TEST(AlertTest, KeysThatEndTheAlertAndOneThatDoesNot) {
  struct Case {
    const char* keys;
    bool ends;
  };
  const Case cases[] = {{"F1", true}, {"Up", true}, {"C-c", true}, {"M-Enter", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TweemRun run({});
    ASSERT_TRUE(run.alerting());
    run.pane().send_keys(c.keys);
    EXPECT_EQ(run.ended(std::chrono::milliseconds(c.ends ? 5000 : 1500)), c.ends);
    if (!c.ends) {
      run.pane().send_keys("Enter");
      ASSERT_TRUE(run.ended());
    }
    EXPECT_TRUE(run.pane().screen()->text(19).find("Thank you for using TWEEM") !=
                std::string::npos);
    EXPECT_EQ(run.status(), "0\n");
    EXPECT_EQ(run.settings_after(), run.settings_before());
  }
}

TEST(AlertTest, KeyTypedBeforeTheStartLetsTheFirstPassAppear) {
  // The key is typed while the shell still sleeps, before tweem runs.
  TweemRun run({.before = "sleep 1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.pane().send_keys("x");
  ASSERT_TRUE(run.ended());
  const auto screen = run.pane().screen();
  expect_alert_over_text(*screen, Stage::after_farewell, 0, Position{10, 1});
  expect_clock(*screen);
  EXPECT_EQ(run.status(), "0\n");
}

TEST(AlertTest, AByteOnRedirectedInputEndsThePassWithTheFarewell) {
  TweemRun run({.before = "printf x > key", .redirect = "<key"});
  ASSERT_TRUE(run.ended());
  expect_alert_over_text(*run.pane().screen(), Stage::after_farewell, 0);
  EXPECT_EQ(run.status(), "0\n");
}

}  // namespace
}  // namespace tweem::test
