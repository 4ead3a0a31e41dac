// The real binary on a pseudo-terminal of the test's own, for what tmux cannot give: the
// start queries as they go out, terminals of each family answering them, a terminal that
// never answers the cursor query (or answers late, cut short, malformed, after a string,
// or at great length), sizes too small for the panel, and random bytes typed during the
// alert.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <random>
#include <string>

#include "support/pty_run.h"
#include "support/tmux.h"

namespace tweem::test {
namespace {

using namespace std::chrono_literals;

// A terminal of `columns` by `rows` that answers nothing, unless the test types it.
PtyOptions silent_terminal(int columns, int rows) {
  PtyOptions options;
  options.columns = columns;
  options.rows = rows;
  options.cursor_answer.reset();
  options.attributes_answer.reset();
  return options;
}

// The text tweem wrote, without its escape sequences and line ends: on a narrow terminal
// the report is cut into pieces placed one under the other.
std::string plain_text(const std::string& output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      i += 2;
      while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7e)) ++i;
    } else if (output[i] != '\r' && output[i] != '\n') {
      text += output[i];
    }
  }
  return text;
}

// Presses `key` until tweem ends (a press may be discarded, or taken into a broken
// sequence); its wait status, or none if it never ended.
std::optional<int> press_until_end(PtyProgram& run, const std::string& key, int presses,
                                   std::chrono::milliseconds each) {
  std::optional<int> status;
  for (int press = 0; press < presses && !status; ++press) {
    run.type(key);
    status = run.exit_status(each);
  }
  return status;
}

// What goes out first, in one write, when standard output is the terminal: XTVERSION,
// DECRQM of bell-urgency mode, the kitty keyboard query, the cursor position, DA1.
constexpr std::string_view kStartQueries = "\x1b[>0q\x1b[?1042$p\x1b[?u\x1b[6n\x1b[c";
// And when it is not: only what the keys and the screen need.
constexpr std::string_view kCursorQueries = "\x1b[?u\x1b[6n";

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The start queries are the first thing written, each of them once in the whole run.
TEST(PtyTest, FirstWriteIsTheStartQueries) {
  PtyProgram run(PtyOptions{});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
  EXPECT_TRUE(run.output().starts_with(kStartQueries));
  for (std::string_view query : {"\x1b[>0q", "\x1b[?1042$p", "\x1b[?u", "\x1b[6n", "\x1b[c"}) {
    EXPECT_EQ(count_of(run.output(), query), 1u) << query.substr(1);
  }
}

// Standard output redirected: the terminal is still asked for the cursor and the keyboard
// protocol, and for nothing else, since nothing else is written to it.
TEST(PtyTest, RedirectedOutputAsksTheTerminalOnlyForCursorAndKeyboard) {
  TempDir out;
  PtyOptions options;
  options.stdout_path = (out / "panel").string();
  options.version_answer = "\x1bP>|kitty(0.35.2)\x1b\\";
  options.mode_answer = "\x1b[?1042;2$y";
  options.keyboard_answer = "\x1b[?0u";
  PtyProgram run(options);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(wait_until([&] {
    run.wait_for_output("never written", 50ms);
    return read_file(out / "panel").find("COMPLETE!!") != std::string::npos;
  }));
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
  EXPECT_TRUE(run.output().starts_with(kCursorQueries));
  for (std::string_view query : {"\x1b[>0q", "\x1b[?1042$p", "\x1b[c"}) {
    EXPECT_EQ(count_of(run.output(), query), 0u) << query.substr(1);
  }
  EXPECT_EQ(count_of(run.output(), "\x1b[6n"), 1u);
}

// Terminals of each family answering the start queries, then answering all of it again
// while the alert runs: no answer is a key, so only Enter ends the alert.
TEST(PtyTest, StartAnswersOfEveryFamilyNeverEndTheAlert) {
  struct Family {
    const char* what;
    std::optional<std::string> version, mode, keyboard, cursor, attributes;
  };
  const Family families[] = {
      {"kitty", "\x1bP>|kitty(0.35.2)\x1b\\", "\x1b[?1042;2$y", "\x1b[?0u", "\x1b[10;1R",
       "\x1b[?62;c"},
      {"xterm", "\x1bP>|XTerm(390)\x1b\\", "\x1b[?1042;2$y", std::nullopt, "\x1b[10;1R",
       "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"},
      {"foot, which does not know the mode", "\x1bP>|foot(1.16.2)\x1b\\", "\x1b[?1042;0$y",
       "\x1b[?0u", "\x1b[10;1R", "\x1b[?62;4;22c"},
      {"VTE: the position and the device attributes", std::nullopt, std::nullopt, std::nullopt,
       "\x1b[10;1R", "\x1b[?65;1;9c"},
      {"a version of 1000 bytes ended by BEL, device attributes longer than any key",
       "\x1bP>|" + std::string(1000, 'v') + "\x07", std::nullopt, std::nullopt, "\x1b[10;1R",
       "\x1b[?" + std::string(60, '1') + ";1c"},
      {"a terminal that answers nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.what);
    PtyOptions options;
    options.version_answer = family.version;
    options.mode_answer = family.mode;
    options.keyboard_answer = family.keyboard;
    options.cursor_answer = family.cursor;
    options.attributes_answer = family.attributes;
    PtyProgram run(options);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
    for (const auto& answer :
         {family.version, family.mode, family.keyboard, family.cursor, family.attributes}) {
      if (answer) run.type(*answer);
    }
    EXPECT_FALSE(run.exit_status(1500ms)) << "ended with no key pressed";
    run.type("\r");
    EXPECT_TRUE(exited_with_zero(run.exit_status()));
  }
}

TEST(PtyTest, TerminalThatNeverAnswersStillGetsTheAlert) {
  PtyProgram run(silent_terminal(80, 25));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!")) << "starts after the answer's deadline";
  // An answer that comes long after the query is no key.
  run.type("\x1b[5;5R");
  EXPECT_FALSE(run.exit_status(1200ms));
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
}

// Whatever the terminal answers, however long, is no key: the alert goes on pass after
// pass (each about 453 ms) until Enter.
TEST(PtyTest, NoAnswerEverEndsTheAlert) {
  struct Case {
    const char* what;
    std::string answer;
  };
  const std::string long_text(100'000, 'x');
  const Case cases[] = {
      {"no row", "\x1b[;R"},
      {"zeros", "\x1b[0;0R"},
      {"signs", "\x1b[-5;-5R"},
      {"an OSC before the answer", "\x1b]11;rgb:0000/0000/0000\x07\x1b[10;1R"},
      {"a 100 KB OSC before the answer", "\x1b]l" + long_text + "\x1b\\\x1b[10;1R"},
      {"an answer 100 KB long", "\x1b[" + std::string(100'000, '1') + ";1R"},
      {"device attributes, a mode report, a DCS",
       "\x1b[?64;1c\x1b[?2026;2$y\x1bP1$r0m\x1b\\\x1b[10;1R"},
      {"kitty's start answers",
       "\x1bP>|kitty(0.35.2)\x1b\\\x1b[?1042;2$y"
       "\x1b[?0u\x1b[10;1R\x1b[?62;c"},
      {"an XTVERSION answer 100 KB long", "\x1bP>|" + long_text + "\x1b\\\x1b[10;1R\x1b[?62;c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyProgram run(silent_terminal(80, 25));
    ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
    ASSERT_TRUE(run.type_at_length(c.answer));
    ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
    EXPECT_FALSE(run.exit_status(1500ms)) << "ended with no key pressed";
    run.type("\r");
    EXPECT_TRUE(exited_with_zero(run.exit_status()));
  }
}

// The same answers arriving late, while the alert runs, are no keys either.
TEST(PtyTest, LateAnswersDuringTheAlertAreNoKeys) {
  PtyProgram run(silent_terminal(80, 25));
  ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!")) << "starts after the answer's deadline";
  ASSERT_TRUE(run.type_at_length("\x1b[0;0R\x1b]11;rgb:0/0/0\x07\x1b_" + std::string(100'000, 'y') +
                                 "\x1b\\"));
  EXPECT_FALSE(run.exit_status(1500ms)) << "ended with no key pressed";
  run.type("\r");
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
}

// A letter of a layout that code page 437 has no glyph for ends the alert too.
TEST(PtyTest, LetterOutsideTheCodePageEndsTheAlert) {
  PtyProgram run(silent_terminal(80, 25));
  ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
  run.type("\x1b[10;1R");
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  run.type("\xd0\xb9");  // Cyrillic short i
  EXPECT_TRUE(run.wait_for_output("Thank you for using TWEEM", 5s));
  EXPECT_TRUE(exited_with_zero(run.exit_status()));
}

TEST(PtyTest, AnswerCutShortIsNoKeyAndEnterStillEndsTheAlert) {
  PtyProgram run(silent_terminal(80, 25));
  ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
  run.type("\x1b[12;");
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  // Enter may be taken as the end of the broken answer; pressed again it ends the alert.
  EXPECT_TRUE(exited_with_zero(press_until_end(run, "\r", 5, 1s)));
}

TEST(PtyTest, RandomBytesTypedDuringTheAlertNeverHurt) {
  PtyProgram run(silent_terminal(80, 25));
  ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
  run.type("\x1b[10;1R");
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  std::mt19937 random(20261222);
  std::string noise(4096, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  run.type(noise);
  EXPECT_TRUE(exited_with_zero(press_until_end(run, "\r", 10, 1s)));
}

// Too small for the panel: the refusal and the prompt, never a crash. Large enough: the
// alert, whatever it scrolls.
TEST(PtyTest, SmallTerminalsEndCleanly) {
  struct Case {
    int columns, rows;
    bool refused;
  };
  const Case cases[] = {{1, 1, true},    {20, 10, true},  {75, 25, true},
                        {76, 22, false}, {76, 23, false}, {76, 24, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    PtyProgram run(silent_terminal(c.columns, c.rows));
    ASSERT_TRUE(run.wait_for_output("\x1b[6n"));
    run.type("\x1b[1;1R");
    if (c.refused) {
      ASSERT_TRUE(wait_until([&] {
        run.read_some(50ms);
        return plain_text(run.output()).find("Hit any key to return to system") !=
               std::string::npos;
      }));
      EXPECT_NE(plain_text(run.output()).find("Illegal function call in module TWEEM4   at"),
                std::string::npos);
    } else {
      ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
    }
    EXPECT_TRUE(exited_with_zero(press_until_end(run, "x", 20, 500ms)));
  }
}

}  // namespace
}  // namespace tweem::test
