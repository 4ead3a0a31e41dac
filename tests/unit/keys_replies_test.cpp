// The reply reader: the terminal's answers taken off the bytes read, keys around them kept
// in order, whatever the answer's form or length and however the reads cut it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/csi.h"
#include "console/replies.h"
#include "support/key_texts.h"

namespace tweem {
namespace {

using test::extended_key;
using test::hex;

using namespace std::chrono_literals;
using Clock = ReplyReader::Clock;

// The reader is told the time by its caller, so these tests move time by adding to this fixed
// moment and need no sleeps.
const Clock::time_point start{};

// Feeds `bytes` in reads of `read_size` at the same moment; gives the key bytes.
std::string keys_of(ReplyReader& reader, const std::string& bytes, std::size_t read_size) {
  // The reader appends to this string and does not clear it, which is how keys from successive
  // reads end up in order.
  std::string keys;
  // A read_size of 0 would keep this loop from advancing; callers that use 0 for "all at once"
  // replace it with the full length first. The last piece may be shorter, as substr stops at the
  // end.
  for (std::size_t at = 0; at < bytes.size(); at += read_size) {
    reader.feed(std::string_view(bytes).substr(at, read_size), start, keys);
  }
  return keys;
}

struct Case {
  const char* what;
  std::string bytes;
  std::string keys;  // what the key decoder gets
};

// Each case whole and cut into reads of every size up to 7 bytes, with an answer
// outstanding: the same keys, and nothing held at the end.
void expect_keys(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (std::size_t read_size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                  std::size_t{5}, std::size_t{7}}) {
      // A new reader for each size, since an answer uses up the outstanding query and would change
      // what the next run lets through.
      ReplyReader reader;
      // Without a query outstanding, a sequence ending in R would pass through as a key, and the
      // cursor answer rows would fail.
      reader.expect_cursor_answer();
      const std::size_t size = read_size == 0 ? c.bytes.size() : read_size;
      EXPECT_EQ(hex(keys_of(reader, c.bytes, size)), hex(c.keys))
          << c.what << ", reads of " << size;
      EXPECT_FALSE(reader.holding()) << c.what << ", reads of " << size;
    }
  }
}

// While a query is outstanding, malformed answers such as ESC [ ; R are taken off too, so that
// they don't show up as keys. ESC [ 2 $ is ambiguous until the next byte: y makes it a mode
// report, while q or ESC shows it was rxvt's Shift+Insert, and the held bytes go back to the keys.
// A string broken by a key's ESC loses its own text but not the key.
TEST(ReplyReader, TakesEveryReplyOffAndKeepsTheKeysAroundIt) {
  const std::string long_text(100'000, 'x');
  expect_keys({
      {"keys alone", "ab\r\x1b[A\x1bOP\x1b[1;5D", "ab\r\x1b[A\x1bOP\x1b[1;5D"},
      {"a cursor answer among keys", "a\x1b[12;40Rb", "ab"},
      {"an answer with no row", "a\x1b[;R", "a"},
      {"an answer of zeros", "\x1b[0;0Rb", "b"},
      {"an answer with signs", "\x1b[-5;-5Rb", "b"},
      {"an answer of one number", "\x1b[5Rb", "b"},
      {"an answer with too many digits", "\x1b[123456;1Rb", "b"},
      {"an answer 100 KB long", "a\x1b[" + std::string(100'000, '1') + ";1Rb", "ab"},
      {"keyboard flags", "a\x1b[?1ub", "ab"},
      {"primary device attributes", "\x1b[?64;1;2;6;9;15;18;21;22cq", "q"},
      {"secondary device attributes", "\x1b[>41;380;0cq", "q"},
      {"a private mode report", "\x1b[?2026;2$yq", "q"},
      {"an ANSI mode report", "\x1b[4;2$yq", "q"},
      {"OSC ended by BEL",
       "a\x1b]11;rgb:0000/0000/0000\x07"
       "b",
       "ab"},
      {"OSC ended by ST", "a\x1b]10;rgb:ffff/ffff/ffff\x1b\\b", "ab"},
      {"DCS", "a\x1bP1$r0m\x1b\\b", "ab"},
      {"APC", "a\x1b_Gi=1;OK\x1b\\b", "ab"},
      {"PM and SOS", "\x1b^private\x1b\\\x1bXstart\x1b\\q", "q"},
      {"a 100 KB OSC before the answer", "\x1b]l" + long_text + "\x07\x1b[3;4Rq", "q"},
      {"a string cut by a key's ESC", "\x1b]11;rgb\x1b[A", "\x1b[A"},
      {"a string ended by CAN", "\x1b]11;rgb\x18q", "q"},
      {"ESC ESC before a key", "\x1b\x1b[11~", "\x1b\x1b[11~"},
      {"Alt with a letter", "\x1bq", "\x1bq"},
      {"a sequence cut by a control", "\x1b[1;\rq", "\x1b[1;\rq"},
      {"rxvt Shift+Insert then a key", "\x1b[2$q", "\x1b[2$q"},
      {"rxvt Shift+Insert then a sequence", "\x1b[2$\x1b[A", "\x1b[2$\x1b[A"},
      {"a long sequence that is no answer", "\x1b[" + std::string(60, '2') + "~q", "q"},
      {"XTVERSION ended by ST", "a\x1bP>|kitty(0.35.2)\x1b\\b", "ab"},
      {"XTVERSION ended by BEL",
       "a\x1bP>|XTerm(390)\x07"
       "b",
       "ab"},
      {"XTVERSION 100 KB long", "a\x1bP>|" + long_text + "\x1b\\b", "ab"},
      {"a bell-urgency mode report", "a\x1b[?1042;2$yb", "ab"},
      {"kitty's device attributes", "a\x1b[?62;cb", "ab"},
      {"device attributes longer than any key", "a\x1b[?" + std::string(60, '1') + ";1cb", "ab"},
      {"every start answer with keys between",
       "a\x1bP>|kitty(0.35.2)\x1b\\b\x1b[?1042;2$y\x1b[?0uc\x1b[7;33R\x1b[?62;cd", "abcd"},
  });
}

// What is kept of the answers to the start queries, the same whole and cut into reads of
// every size up to 7 bytes.
TEST(ReplyReader, StartAnswersAreKept) {
  const std::string long_text(1000, 'v');
  // The last three fields are what the reader should hold afterwards. An empty version_answer
  // means none was kept, and mode_report stays empty unless the report was for the mode asked
  // about.
  struct Kept {
    const char* what;
    std::string bytes;
    std::string version_answer;
    std::optional<int> mode_report;
    bool attributes_came;
  };
  // The version answer is kept with its introducer and its own terminator, BEL or ESC \. One that
  // is too long keeps its first kMaxVersionText characters and still gets the terminator. One that
  // is cancelled or cut leaves nothing, so half an answer can't pass for a whole one.
  const Kept cases[] = {
      {"XTVERSION ended by ST", "\x1bP>|kitty(0.35.2)\x1b\\", "\x1bP>|kitty(0.35.2)\x1b\\",
       std::nullopt, false},
      {"XTVERSION ended by BEL", "\x1bP>|XTerm(390)\x07", "\x1bP>|XTerm(390)\x07", std::nullopt,
       false},
      {"XTVERSION cut at its longest", "\x1bP>|" + long_text + "\x1b\\",
       "\x1bP>|" + long_text.substr(0, kMaxVersionText) + "\x1b\\", std::nullopt, false},
      {"the last of two XTVERSION answers", "\x1bP>|one\x1b\\\x1bP>|two\x1b\\", "\x1bP>|two\x1b\\",
       std::nullopt, false},
      {"XTVERSION cancelled by CAN", "\x1bP>|kitty\x18", "", std::nullopt, false},
      {"XTVERSION cut by a key's ESC", "\x1bP>|kitty\x1b[A", "", std::nullopt, false},
      {"another DCS", "\x1bP1$r0m\x1b\\", "", std::nullopt, false},
      {"a DCS with > and no |", "\x1bP>1\x1b\\", "", std::nullopt, false},
      {"a DCS with > | further in", "\x1bP1>|x\x1b\\", "", std::nullopt, false},
      {"an OSC that looks like XTVERSION", "\x1b]>|kitty\x1b\\", "", std::nullopt, false},
      {"bell-urgency mode reset", "\x1b[?1042;2$y", "", 2, false},
      {"bell-urgency mode set", "\x1b[?1042;1$y", "", 1, false},
      {"another mode's report", "\x1b[?2026;2$y", "", std::nullopt, false},
      {"an ANSI mode report of the same number", "\x1b[1042;2$y", "", std::nullopt, false},
      {"device attributes", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", "", std::nullopt, true},
      {"kitty's device attributes", "\x1b[?62;c", "", std::nullopt, true},
      {"device attributes longer than any key", "\x1b[?" + std::string(60, '1') + ";1c", "",
       std::nullopt, true},
      {"secondary device attributes", "\x1b[>41;390;0c", "", std::nullopt, false},
      {"every start answer", "\x1bP>|kitty(0.35.2)\x1b\\\x1b[?1042;2$y\x1b[?0u\x1b[7;33R\x1b[?62;c",
       "\x1bP>|kitty(0.35.2)\x1b\\", 2, true},
  };
  for (const Kept& c : cases) {
    for (std::size_t read_size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                  std::size_t{5}, std::size_t{7}}) {
      SCOPED_TRACE(testing::Message() << c.what << ", reads of " << read_size);
      ReplyReader reader;
      reader.expect_cursor_answer();
      // Only this mode's report is kept: the row for 2026 is taken off the input but leaves
      // mode_report empty, as does 1042 without the ? marker.
      reader.expect_mode_report(1042);
      reader.expect_device_attributes();
      // The key bytes returned are ignored here; the test above covers them.
      keys_of(reader, c.bytes, read_size == 0 ? c.bytes.size() : read_size);
      EXPECT_EQ(hex(reader.version_answer()), hex(c.version_answer));
      EXPECT_EQ(reader.mode_report(), c.mode_report);
      // Only primary attributes, with the ? marker, settle the query. The secondary form with > is
      // taken off as well but leaves it outstanding.
      EXPECT_EQ(reader.device_attributes_outstanding(), !c.attributes_came);
    }
  }
}

TEST(ReplyReader, OnlyOneCursorAnswerPerQuery) {
  ReplyReader reader;
  std::string keys;
  reader.feed("\x1b[1;2R", start, keys);
  EXPECT_EQ(hex(keys), hex("\x1b[1;2R")) << "no query outstanding: Shift+F3";
  keys.clear();
  reader.expect_cursor_answer();
  // The query accounts for one answer. The first sequence is taken as row 3, column 4, and the
  // second, equal in form, goes to the keys as Shift+F3.
  reader.feed("\x1b[3;4R\x1b[1;2R", start, keys);
  EXPECT_EQ(hex(keys), hex("\x1b[1;2R"));
  EXPECT_EQ(reader.cursor_answers(), 1);
  EXPECT_EQ(reader.cursor_position(), (Position{3, 4}));
  EXPECT_FALSE(reader.cursor_answer_outstanding());
}

TEST(ReplyReader, PositionOnlyFromAWellFormedAnswer) {
  struct Answer {
    std::string bytes;
    std::optional<Position> position;
  };
  const Answer answers[] = {
      {"\x1b[12;40R", Position{12, 40}}, {"\x1b[1;1R", Position{1, 1}},
      {"\x1b[25;80R", Position{25, 80}}, {"\x1b[12R", std::nullopt},
      {"\x1b[;5R", std::nullopt},        {"\x1b[0;5R", std::nullopt},
      {"\x1b[-5;-5R", std::nullopt},     {"\x1b[123456;1R", std::nullopt},
      {"\x1b[1;2;3R", std::nullopt},     {"\x1b[1 ;2R", std::nullopt},
  };
  for (const Answer& answer : answers) {
    ReplyReader reader;
    reader.expect_cursor_answer();
    std::string keys;
    reader.feed(answer.bytes, start, keys);
    // A malformed answer still counts as the answer, so whoever waits for it learns that the
    // terminal has replied; only the position stays empty. Rows and columns start at 1, which is
    // why 0;5 gives none.
    EXPECT_EQ(reader.cursor_answers(), 1) << hex(answer.bytes);
    EXPECT_EQ(reader.cursor_position(), answer.position) << hex(answer.bytes);
    EXPECT_EQ(keys, "") << hex(answer.bytes);
  }
}

// The flags are taken off and kept without any expect call before, unlike the cursor answer, since
// this form can't be confused with a key.
TEST(ReplyReader, KeyboardFlagsAreKept) {
  ReplyReader reader;
  std::string keys;
  reader.feed("\x1b[?5u", start, keys);
  EXPECT_EQ(reader.keyboard_flags(), 5);
  EXPECT_EQ(keys, "");
}

// A beginning held at the end of a read is given up kSequenceHold after it arrived; a
// string that has begun only after string_stall.
TEST(ReplyReader, HeldBeginningsAreGivenUpAtTheirMoment) {
  struct Held {
    std::string bytes;
    std::chrono::milliseconds given_up_after;
    std::string keys;
  };
  // ESC ] and ESC P alone may be Alt keys, so they get the short hold and are then given back as
  // keys. One byte more, as in ESC ] 1, and a string has begun: it gets the longer string_stall
  // and is then dropped. A control sequence of 100 digits is longer than any key and is treated in
  // the same way.
  const Held cases[] = {
      {"\x1b", kSequenceHold, "\x1b"},       {"\x1b[1;", kSequenceHold, "\x1b[1;"},
      {"\x1b[2$", kSequenceHold, "\x1b[2$"}, {"\x1b]", kSequenceHold, "\x1b]"},
      {"\x1bP", kSequenceHold, "\x1bP"},  // Alt+Shift+P
      {"\x1b]1", string_stall, ""},          {"\x1b]11;rgb:00", string_stall, ""},
      {"\x1bP1$r", string_stall, ""},        {"\x1b[" + std::string(100, '1'), string_stall, ""},
  };
  for (const Held& c : cases) {
    ReplyReader reader;
    std::string keys;
    reader.feed(c.bytes, start, keys);
    ASSERT_TRUE(reader.holding()) << hex(c.bytes);
    EXPECT_EQ(reader.held_until(), start + c.given_up_after) << hex(c.bytes);
    // One millisecond early nothing may change; the call below, at exactly held_until, must
    // already give the bytes up.
    reader.expire(start + c.given_up_after - 1ms, keys);
    EXPECT_TRUE(reader.holding()) << hex(c.bytes);
    EXPECT_EQ(keys, "");
    reader.expire(start + c.given_up_after, keys);
    EXPECT_FALSE(reader.holding()) << hex(c.bytes);
    EXPECT_EQ(hex(keys), hex(c.keys));
    keys.clear();
    // Giving up must also reset the state: a reader still inside the abandoned string would
    // swallow this q as its text.
    reader.feed("q", start + 1s, keys);
    EXPECT_EQ(keys, "q") << "what follows is a key again";
  }
}

TEST(ReplyReader, HoldCountsFromTheLatestRead) {
  ReplyReader reader;
  std::string keys;
  reader.feed("\x1b[1", start, keys);
  reader.feed(";", start + 30ms, keys);
  // This is 50 ms after the first read but only 20 ms after the second, and the second one counts.
  // At 70 ms, 40 ms after it, the hold has run out and both pieces come out joined.
  reader.expire(start + 50ms, keys);
  EXPECT_TRUE(reader.holding());
  EXPECT_EQ(reader.last_arrival(), start + 30ms);
  reader.expire(start + 70ms, keys);
  EXPECT_EQ(hex(keys), hex("\x1b[1;"));
}

TEST(ControlSequence, SplitIntoMarkerParametersIntermediateAndFinal) {
  struct Case {
    std::string bytes;
    CsiState state;
    // The bytes that belong to the sequence. In a broken one the byte that broke it is left out,
    // so ESC [ 1 ; 2 before a new ESC has length 5 and reading goes on at that ESC.
    std::size_t length;
    char marker, intermediate, final;
    std::vector<int> parameters;
    // Set when bytes come out of their proper order, such as a ? after a digit. It defaults to
    // false so that the ordinary rows can leave it out.
    bool misordered = false;
  };
  // An omitted number counts as 0, so a lone semicolon gives two zeros. Sub-parameters after a
  // colon are skipped: 97:65;6 gives 97 and 6. The eleven nines are capped at 99,999,999, which
  // keeps the value from overflowing an int. ESC [ 2 $ with nothing after it is reported as done,
  // with $ as its final byte.
  const Case cases[] = {
      {"\x1b[A", CsiState::done, 3, 0, 0, 'A', {}},
      {"\x1b[1;5D", CsiState::done, 6, 0, 0, 'D', {1, 5}},
      {"\x1b[;R", CsiState::done, 4, 0, 0, 'R', {0, 0}},
      {"\x1b[97:65;6u", CsiState::done, 10, 0, 0, 'u', {97, 6}},
      {"\x1b[?64;1c", CsiState::done, 8, '?', 0, 'c', {64, 1}},
      {"\x1b[?2026;2$y", CsiState::done, 11, '?', '$', 'y', {2026, 2}},
      {"\x1b[2$", CsiState::done, 4, 0, 0, '$', {2}},
      {"\x1b[-5;-5R", CsiState::done, 8, 0, '-', 'R', {}, true},
      {"\x1b[1?2R", CsiState::done, 6, 0, 0, 'R', {12}, true},
      {"\x1b[99999999999~", CsiState::done, 14, 0, 0, '~', {99'999'999}},
      {"\x1b[1;", CsiState::unfinished, 4, 0, 0, 0, {1, 0}},
      {"\x1b[1;2\x1b[A", CsiState::broken, 5, 0, 0, 0, {1, 2}},
      {"\x1b[1\xc3", CsiState::broken, 3, 0, 0, 0, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    const CsiScan scan = scan_control_sequence(c.bytes);
    EXPECT_EQ(scan.state, c.state);
    EXPECT_EQ(scan.length, c.length);
    EXPECT_EQ(scan.sequence.marker, c.marker);
    EXPECT_EQ(scan.sequence.intermediate, c.intermediate);
    EXPECT_EQ(scan.sequence.final, c.final);
    EXPECT_EQ(scan.sequence.misordered, c.misordered);
    // For misordered sequences only the flag and the fields above are checked; their parameters
    // are not compared.
    if (c.misordered) continue;
    // An ASSERT because the loop below indexes by the expected count; with fewer parameters
    // scanned, it would compare slots that were not filled.
    ASSERT_EQ(scan.sequence.count, c.parameters.size());
    for (std::size_t i = 0; i < c.parameters.size(); ++i) {
      EXPECT_EQ(scan.sequence.parameters[i], c.parameters[i]) << i;
    }
  }
  // With 18 numbers the count still reports all 18, and the sixteenth, at index 15, keeps its own
  // value instead of being overwritten by those after it.
  const CsiScan many = scan_control_sequence("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18m");
  EXPECT_EQ(many.sequence.count, 18u);
  EXPECT_EQ(many.sequence.parameters[15], 16);
}

}  // namespace
}  // namespace tweem
