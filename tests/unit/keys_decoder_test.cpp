// The key decoder: what terminals send for key presses, to Key Texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/keys.h"
#include "support/key_texts.h"

namespace tweem {
namespace {

using test::extended_key;
using test::hex;

using namespace std::string_literals;

// Works for the whole byte range: 0x82 becomes the single byte 0x82 even where char is signed.
// Code 0 would give a Text holding one NUL, which is not the same as the empty Text.
Text glyph(int code) {
  return Text(1, static_cast<char>(code));
}
// Equal to what a poll gives when no key is there, so this value alone can't tell a dropped key
// from an absent one. The tests add a second sign: expect_keys checks that the bytes are gone, and
// the polling tests look at wants_input.
const Text discarded;

// The key field is only a label for failure messages. The bytes are a std::string because one row
// holds a NUL, which a plain C string would end at; hence the "\0"s literal for Ctrl+2.
struct Case {
  const char* key;
  std::string bytes;
  Text expected;
};

// The whole of `bytes` must make one poll's key: nothing may be left for a next poll.
void expect_keys(const std::vector<Case>& cases, KeyDialect dialect) {
  for (const Case& c : cases) {
    // A copy, since poll_keys erases from its argument the bytes it has used and the message below
    // still prints the original.
    std::string input = c.bytes;
    // The first option says that no more input will come. Without it, rows such as a bare ESC [
    // would be kept back as a possible beginning, and the check for bytes left behind would fail.
    const KeyPoll poll = poll_keys(input, {true, dialect});
    EXPECT_EQ(hex(poll.key), hex(c.expected)) << c.key << ": " << hex(c.bytes);
    EXPECT_EQ(hex(input), hex("")) << c.key << ": bytes left behind";
  }
}

// The number after the semicolon is 1 plus a bit for each modifier: Shift 1, Alt 2, Ctrl 4. So 5
// is Ctrl, 6 is Ctrl+Shift and 7 is Ctrl+Alt. The rows fix the precedence where several are held:
// Alt wins over Ctrl, and Ctrl over Shift, so 1;7P gives 0x68 like Alt+F1 and 1;6P gives 0x5E like
// Ctrl+F1.
TEST(KeysDecoder, XtermAndVteKeys) {
  // Some literals are split after \x1b because a hex escape takes in each hex digit that follows:
  // "\x1ba" would be one oversized escape, not ESC and the letter a. Scan codes are written in
  // decimal or hex without a difference in meaning; 72 and 0x48 are both Up.
  expect_keys(
      {
          {"Enter", "\r", glyph(13)},
          {"Tab", "\t", glyph(9)},
          {"Backspace (DEL)", "\x7f", glyph(8)},
          {"Backspace (BS)", "\b", glyph(8)},
          {"Ctrl+C", "\x03", glyph(3)},
          {"Ctrl+2 (NUL)", "\0"s, extended_key(0x03)},
          {"a", "a", glyph('a')},
          {"F1", "\x1bOP", extended_key(59)},
          {"F4", "\x1bOS", extended_key(0x3E)},
          {"F5", "\x1b[15~", extended_key(0x3F)},
          {"F10", "\x1b[21~", extended_key(0x44)},
          {"F11", "\x1b[23~", extended_key(0x85)},
          {"F12", "\x1b[24~", extended_key(0x86)},
          {"Up (normal mode)", "\x1b[A", extended_key(72)},
          {"Up (application mode)", "\x1bOA", extended_key(72)},
          {"Down", "\x1b[B", extended_key(0x50)},
          {"Right", "\x1b[C", extended_key(0x4D)},
          {"Left", "\x1b[D", extended_key(0x4B)},
          {"Home", "\x1b[H", extended_key(0x47)},
          {"End", "\x1bOF", extended_key(0x4F)},
          {"Insert", "\x1b[2~", extended_key(0x52)},
          {"Delete", "\x1b[3~", extended_key(0x53)},
          {"PgUp", "\x1b[5~", extended_key(0x49)},
          {"PgDn", "\x1b[6~", extended_key(0x51)},
          {"Shift+F3", "\x1b[1;2R", extended_key(86)},
          {"Shift+F10", "\x1b[21;2~", extended_key(0x5D)},
          {"Ctrl+F1", "\x1b[1;5P", extended_key(0x5E)},
          {"Alt+F10", "\x1b[21;3~", extended_key(0x71)},
          {"Alt+F12", "\x1b[24;3~", extended_key(0x8C)},
          {"Ctrl+Shift+F1 counts as Ctrl+F1", "\x1b[1;6P", extended_key(0x5E)},
          {"Ctrl+Alt+F1 counts as Alt+F1", "\x1b[1;7P", extended_key(0x68)},
          {"Ctrl+Left", "\x1b[1;5D", extended_key(115)},
          {"Ctrl+Right", "\x1b[1;5C", extended_key(0x74)},
          {"Ctrl+End", "\x1b[1;5F", extended_key(0x75)},
          {"Ctrl+PgDn", "\x1b[6;5~", extended_key(0x76)},
          {"Ctrl+Home", "\x1b[1;5H", extended_key(0x77)},
          {"Ctrl+PgUp", "\x1b[5;5~", extended_key(0x84)},
          {"Ctrl+Left, old modifier form", "\x1bO5D", extended_key(0x73)},
          {"Shift+Up is Up", "\x1b[1;2A", extended_key(0x48)},
          {"Shift+Tab", "\x1b[Z", extended_key(15)},
          {"Alt+Q", "\x1bq", extended_key(16)},
          {"Alt+Shift+Q", "\x1bQ", extended_key(16)},
          {"Alt+P", "\x1bp", extended_key(0x19)},
          {"Alt+A",
           "\x1b"
           "a",
           extended_key(0x1E)},
          {"Alt+L", "\x1bl", extended_key(0x26)},
          {"Alt+Z", "\x1bz", extended_key(0x2C)},
          {"Alt+M", "\x1bm", extended_key(0x32)},
          {"Alt+1",
           "\x1b"
           "1",
           extended_key(0x78)},
          {"Alt+0",
           "\x1b"
           "0",
           extended_key(0x81)},
          {"Alt+minus", "\x1b-", extended_key(0x82)},
          {"Alt+equals", "\x1b=", extended_key(0x83)},
          {"Alt+Shift+1", "\x1b!", extended_key(0x78)},
          {"Alt+Space is a space", "\x1b ", glyph(32)},
          {"Ctrl+C, modifyOtherKeys", "\x1b[27;5;99~", glyph(3)},
          {"Alt+Enter", "\x1b\r", discarded},
          {"Alt+Backspace", "\x1b\x7f", discarded},
          {"Alt+Escape", "\x1b\x1b", discarded},
          {"Alt+Tab", "\x1b\t", discarded},
          {"Alt+[", "\x1b[", discarded},
          {"Ctrl+Up", "\x1b[1;5A", discarded},
          {"Ctrl+Down", "\x1b[1;5B", discarded},
          {"Alt+Left", "\x1b[1;3D", discarded},
          {"keypad centre", "\x1b[E", discarded},
          {"a function key with no PC twin", "\x1b[99~", discarded},
          {"a stray reply", "\x1b[?1u", discarded},
          {"F3 in its old CSI form", "\x1b[R", extended_key(0x3D)},
          {"a position report no one awaited", "\x1b[12;40R", discarded},
          {"a malformed report", "\x1b[;R", discarded},
          {"a report of zeros", "\x1b[0;0R", discarded},
      },
      KeyDialect::standard);
}

// ESC [ [ needs care: the second bracket could itself be the final byte of a control sequence, yet
// here one more letter belongs to the key. An unknown letter must be taken along with it, or the Z
// of ESC [ [ Z would come out as a typed character.
TEST(KeysDecoder, LinuxConsoleKeys) {
  expect_keys(
      {
          {"F1", "\x1b[[A", extended_key(0x3B)},
          {"F5", "\x1b[[E", extended_key(0x3F)},
          {"F6", "\x1b[17~", extended_key(0x40)},
          {"Home", "\x1b[1~", extended_key(0x47)},
          {"End", "\x1b[4~", extended_key(0x4F)},
          {"Shift+F1", "\x1b[25~", extended_key(0x54)},
          {"Shift+F3", "\x1b[28~", extended_key(0x56)},
          {"Shift+F8", "\x1b[34~", extended_key(0x5B)},
          {"keypad centre", "\x1b[G", discarded},
          {"unknown ESC [ [ form", "\x1b[[Z", discarded},
      },
      KeyDialect::standard);
}

// Here the last byte carries the modifier: ~ for none, $ for Shift, ^ for Ctrl, @ for both. The
// dialect must be passed in because the same bytes mean other keys elsewhere: ESC [ 25 ~ is
// Shift+F3 (0x56) here but Shift+F1 (0x54) in the Linux console table, and 34 is Shift+F10 against
// Shift+F8. An extra ESC before a whole sequence means Alt.
TEST(KeysDecoder, RxvtKeys) {
  expect_keys(
      {
          {"Home", "\x1b[7~", extended_key(0x47)},
          {"End", "\x1b[8~", extended_key(0x4F)},
          {"F1", "\x1b[11~", extended_key(0x3B)},
          {"F4", "\x1b[14~", extended_key(0x3E)},
          {"Shift+F3", "\x1b[25~", extended_key(0x56)},
          {"Shift+F10", "\x1b[34~", extended_key(0x5D)},
          {"Shift+F11", "\x1b[23$", extended_key(0x87)},
          {"Ctrl+F1", "\x1b[11^", extended_key(0x5E)},
          {"Ctrl+F12", "\x1b[24^", extended_key(0x8A)},
          {"Ctrl+Shift+F12 counts as Ctrl+F12", "\x1b[24@", extended_key(0x8A)},
          {"Ctrl+Home", "\x1b[7^", extended_key(0x77)},
          {"Shift+Home", "\x1b[7$", extended_key(0x47)},
          {"Ctrl+Left", "\x1bOd", extended_key(0x73)},
          {"Ctrl+Right", "\x1bOc", extended_key(0x74)},
          {"Shift+Down", "\x1b[b", extended_key(0x50)},
          {"Alt+F1", "\x1b\x1b[11~", extended_key(0x68)},
          {"Alt+Up", "\x1b\x1b[A", discarded},
          {"Ctrl+Up", "\x1bOa", discarded},
      },
      KeyDialect::rxvt);
}

// A mix of forms from the tables above: Home and End as on the Linux console, function keys and
// modifiers as in xterm. The standard dialect must therefore accept both families at once.
TEST(KeysDecoder, TmuxKeys) {
  expect_keys(
      {
          {"Home", "\x1b[1~", extended_key(0x47)},
          {"End", "\x1b[4~", extended_key(0x4F)},
          {"F1", "\x1bOP", extended_key(0x3B)},
          {"Up", "\x1bOA", extended_key(0x48)},
          {"Ctrl+Left", "\x1b[1;5D", extended_key(0x73)},
          {"Shift+F3", "\x1b[1;2R", extended_key(0x56)},
      },
      KeyDialect::standard);
}

// The first number is the key's Unicode code point, or a private-use number for keys without a
// character. Ctrl with 99 (c) gives character 3. Num Lock adds 128 to the modifier number, so 129
// is 1 + 128 and must count as unmodified. A sub-parameter after a colon is ignored: 97:65;6 reads
// as key 97 with Ctrl+Shift.
TEST(KeysDecoder, KittyDisambiguatedKeys) {
  expect_keys(
      {
          {"Escape", "\x1b[27u", glyph(27)},
          {"Ctrl+C", "\x1b[99;5u", glyph(3)},
          {"Ctrl+Shift+A", "\x1b[97;6u", glyph(1)},
          {"Ctrl+2", "\x1b[50;5u", extended_key(0x03)},
          {"Alt+Q", "\x1b[113;3u", extended_key(0x10)},
          {"Ctrl+Alt+Q counts as Alt+Q", "\x1b[113;7u", extended_key(0x10)},
          {"Alt+Enter", "\x1b[13;3u", discarded},
          {"Shift+Tab", "\x1b[9;2u", extended_key(0x0F)},
          {"Ctrl+Tab", "\x1b[9;5u", discarded},
          {"F3", "\x1b[13~", extended_key(0x3D)},
          {"keypad Enter", "\x1b[57414u", glyph(13)},
          {"keypad /", "\x1b[57410u", glyph('/')},
          {"keypad 7 with Num Lock on", "\x1b[57406;129u", glyph('7')},
          {"keypad Left", "\x1b[57417u", extended_key(0x4B)},
          {"keypad Begin", "\x1b[57427~", discarded},
          {"Ctrl+PrtSc", "\x1b[57361;5u", extended_key(0x72)},
          {"PrtSc", "\x1b[57361u", discarded},
          {"Caps Lock", "\x1b[57358u", discarded},
          {"with alternate key sub-parameters", "\x1b[97:65;6u", glyph(1)},
      },
      KeyDialect::standard);
}

// Every character key has a glyph: its own in code page 437, a look-alike there, or "?".
TEST(KeysDecoder, Utf8ToCodePage437) {
  // A character that can't be shown still yields a key, so that a poll doesn't mistake the key
  // press for silence. Numbers that are no character at all are dropped instead: 55296 is 0xD800,
  // a surrogate, and 1114112 is 0x110000, one past the last code point. Alt is ignored on
  // non-ASCII characters, which come out as if typed alone.
  const Text unknown = glyph('?');
  expect_keys(
      {
          {"e acute", "\xc3\xa9", glyph(0x82)},
          {"pound sign", "\xc2\xa3", glyph(0x9C)},
          {"full block", "\xe2\x96\x88", glyph(0xDB)},
          {"no-break space", "\xc2\xa0", glyph(0xFF)},
          {"Greek alpha, in the code page", "\xce\xb1", glyph(0xE0)},
          {"Greek beta, shown by sharp s", "\xce\xb2", glyph(0xE1)},
          {"Greek mu, shown by micro", "\xce\xbc", glyph(0xE6)},
          {"Cyrillic short i", "\xd0\xb9", unknown},
          {"Greek lambda", "\xce\xbb", unknown},
          {"euro sign", "\xe2\x82\xac", unknown},
          {"a CJK ideograph", "\xe4\xb8\xad", unknown},
          {"an emoji", "\xf0\x9f\x98\x80", unknown},
          {"a C1 control as UTF-8", "\xc2\x9b", unknown},
          {"Alt with a non-ASCII letter", "\x1b\xc3\xa9", glyph(0x82)},
          {"Alt with a Cyrillic letter", "\x1b\xd0\xb9", unknown},
          {"kitty Ctrl+Cyrillic letter", "\x1b[1081;5u", unknown},
          {"kitty Alt+CJK ideograph", "\x1b[20013;3u", unknown},
          {"modifyOtherKeys Ctrl+Cyrillic letter", "\x1b[27;5;1081~", unknown},
          {"modifyOtherKeys with a surrogate, no character", "\x1b[27;5;55296~", discarded},
          {"modifyOtherKeys beyond Unicode", "\x1b[27;1;1114112~", discarded},
      },
      KeyDialect::standard);
}

// Bytes that are no UTF-8 (another encoding, or noise) are keys too: each maximal
// malformed piece is one "?", and what breaks it is read as a key of its own.
TEST(KeysDecoder, MalformedUtf8IsOneUnknownCharacterPerPiece) {
  // Hides the outer Case within this test, because one input here makes several keys: keys holds
  // the expected result of each successive poll.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Text> keys;
  };
  const Text unknown = glyph('?');
  // A piece is the longest run that could still begin a valid character. E2 82 could, so with x
  // behind it the two bytes make one "?" and x stays a key. E0 80 could not, as E0 needs A0 to BF
  // next, so E0 80 80 makes three pieces; ED A0 80 likewise, since ED allows only 80 to 9F.
  const std::vector<Case> cases = {
      {"a lone continuation byte", "\x80", {unknown}},
      {"continuation bytes", "\xbf\x80", {unknown, unknown}},
      {"a Latin-1 e acute", "\xe9", {unknown}},
      {"a Latin-1 word", "caf\xe9!", {glyph('c'), glyph('a'), glyph('f'), unknown, glyph('!')}},
      {"lead bytes that never begin a character",
       "\xc0\xc1\xf5\xff",
       {unknown, unknown, unknown, unknown}},
      {"an overlong form", "\xe0\x80\x80", {unknown, unknown, unknown}},
      {"a surrogate", "\xed\xa0\x80", {unknown, unknown, unknown}},
      {"a lead cut short by ASCII", "\xe2\x82x", {unknown, glyph('x')}},
      {"a lead cut short by ESC", "\xc3\x1bOP", {unknown, extended_key(0x3B)}},
      {"a lead cut short by another lead", "\xc3\xc3\xa9", {unknown, glyph(0x82)}},
      {"a lead at the end", "ab\xf0\x9f", {glyph('a'), glyph('b'), unknown}},
  };
  for (const Case& c : cases) {
    std::string input = c.bytes;
    std::vector<Text> keys;
    // The limit of 20 polls lies above the longest row and keeps a decoder that uses up no bytes
    // from looping forever. Input is declared complete so that the lead bytes at the end of a row
    // become a "?" instead of waiting for their continuation.
    for (int i = 0; i < 20 && !input.empty(); ++i) keys.push_back(poll_keys(input, {true}).key);
    // Comparing whole lists of hex strings catches a wrong number of keys as well as a wrong key,
    // and prints readably where raw control bytes would not.
    std::vector<std::string> got, want;
    for (const Text& key : keys) got.push_back(hex(key));
    for (const Text& key : c.keys) want.push_back(hex(key));
    EXPECT_EQ(got, want) << c.what;
  }
}

// ---------------------------------------------------------------------------------------
// One poll after another over the same bytes.

struct Polls {
  // Stays the first member so that Polls{"bytes"} fills it and leaves the options at their
  // defaults, under which more input may still come. Tests append to it between polls to act as a
  // later read.
  std::string input;
  KeyPollOptions options = {};
  KeyPoll last = {};

  // Keeps the whole result in last before handing out the key, so a test can ask afterwards
  // whether the poll wanted more input.
  Text next() { return last = poll_keys(input, options), last.key; }
};

// The fifth poll finds nothing left. Its empty Text comes with wants_input set, which tells the
// caller to read before polling again.
TEST(KeysPolling, TypedAheadKeysComeOutOnePerPollInOrder) {
  Polls polls{"a\x1bOP\x1b[1;5D\r"};
  EXPECT_EQ(hex(polls.next()), hex("a"));
  EXPECT_EQ(hex(polls.next()), hex(extended_key(0x3B)));
  EXPECT_EQ(hex(polls.next()), hex(extended_key(0x73)));
  EXPECT_EQ(hex(polls.next()), hex("\r"));
  EXPECT_EQ(hex(polls.next()), hex(""));
  EXPECT_TRUE(polls.last.wants_input);
}

// An empty Text with wants_input clear means that a key was used up and dropped while more bytes
// may be waiting. A caller that went to read at this point would leave the x lying in the buffer.
TEST(KeysPolling, DiscardedKeyGivesEmptyAndTheKeyBehindItComesNext) {
  Polls polls{"\x1b\rx"};  // Alt+Enter, then x
  EXPECT_EQ(hex(polls.next()), hex(""));
  EXPECT_FALSE(polls.last.wants_input);
  EXPECT_EQ(hex(polls.next()), hex("x"));
}

// Differs from a discarded key, which costs a poll: after a Break entry the decoder goes on to the
// next key at once. With nothing behind it the poll ends as on an empty queue, so wants_input is
// set.
TEST(KeysPolling, BreakEntryIsSkippedWithinTheSamePoll) {
  Polls polls{"\x1b[57362u\x1b[57362;5uq"};  // Pause, Ctrl+Pause (Break), then q
  EXPECT_EQ(hex(polls.next()), hex("q"));
  Polls alone{"\x1b[57362u"};
  EXPECT_EQ(hex(alone.next()), hex(""));
  EXPECT_TRUE(alone.last.wants_input);
}

TEST(KeysPolling, LoneEscapeWaitsUntilTheInputIsKnownComplete) {
  Polls polls{"\x1b"};
  EXPECT_EQ(hex(polls.next()), hex(""));
  EXPECT_TRUE(polls.last.wants_input);
  // The byte must stay in the input, since a following [ or letter would turn it into a sequence
  // or an Alt key.
  EXPECT_EQ(hex(polls.input), hex("\x1b"));  // kept for the next poll
  polls.options.input_complete = true;
  EXPECT_EQ(hex(polls.next()), hex("\x1b"));
  EXPECT_EQ(hex(polls.input), hex(""));
}

TEST(KeysPolling, SequenceSplitAcrossReadsIsOneKey) {
  struct Split {
    std::string first, second;
    Text expected;
  };
  // The cuts fall behind each kind of introducer, inside and after a parameter, and inside UTF-8
  // characters of two and three bytes. ESC ESC is there because on its own it would be Alt+Escape,
  // but followed by [11~ it is Alt+F1.
  const std::vector<Split> splits = {
      {"\x1b", "[1;5D", extended_key(0x73)},
      {"\x1b[", "1;5D", extended_key(0x73)},
      {"\x1b[1;", "5D", extended_key(0x73)},
      {"\x1b[1;5", "D", extended_key(0x73)},
      {"\x1bO", "P", extended_key(0x3B)},
      {"\x1b[[", "A", extended_key(0x3B)},
      {"\x1b\x1b", "[11~", extended_key(0x68)},
      {"\x1b", "q", extended_key(0x10)},
      {"\xc3", "\xa9", glyph(0x82)},
      {"\xe2\x96", "\x88", glyph(0xDB)},
  };
  for (const Split& split : splits) {
    Polls polls{split.first};
    // The first part alone must give neither a key nor a loss: it stays in the input, and
    // wants_input tells this apart from a dropped key. Only then can the second part complete it.
    EXPECT_EQ(hex(polls.next()), hex("")) << hex(split.first);
    EXPECT_TRUE(polls.last.wants_input) << hex(split.first);
    polls.input += split.second;
    EXPECT_EQ(hex(polls.next()), hex(split.expected)) << hex(split.first + split.second);
    EXPECT_EQ(hex(polls.input), hex("")) << hex(split.first + split.second);
  }
}

// The counterpart of the split test: the same kind of beginnings, now with input declared
// complete. What has a meaning of its own becomes that key, as ESC O does; the rest is dropped or
// becomes "?". In each case the input must end up empty, or the leftovers would spoil the next
// key.
TEST(KeysPolling, UnfinishedSequenceTakenAsItStandsWhenNoMoreComes) {
  const std::vector<std::pair<std::string, Text>> cases = {
      {"\x1b[1;", discarded},         // a broken sequence is no key
      {"\x1bO", extended_key(0x18)},  // Alt+Shift+O
      {"\x1b\x1b", discarded},        // Alt+Escape
      {"\xc3", glyph('?')},           // a cut UTF-8 character
  };
  for (const auto& [bytes, expected] : cases) {
    Polls polls{bytes, {true, KeyDialect::standard}};
    EXPECT_EQ(hex(polls.next()), hex(expected)) << hex(bytes);
    EXPECT_EQ(hex(polls.input), hex("")) << hex(bytes);
  }
}

// The second ESC can't belong to a control sequence, so it ends the first one. One poll drops the
// five bytes ESC [ 1 ; 2 and gives an empty Text; the next reads ESC [ A as Up.
TEST(KeysPolling, SequenceBrokenByANewEscapeLosesOnlyItsOwnBytes) {
  Polls polls{"\x1b[1;2\x1b[A"};
  EXPECT_EQ(hex(polls.next()), hex(""));
  EXPECT_EQ(hex(polls.next()), hex(extended_key(0x48)));
}

// 502 bytes without a final byte. If the decoder simply waited for the end, the buffer would grow
// with each read and no later key would come through, so a sequence longer than kMaxSequenceLength
// must be given up.
TEST(KeysPolling, OverlongSequenceIsDroppedWithoutWaitingForever) {
  Polls polls{"\x1b[" + std::string(500, '1')};
  // Ends when the input is used up or the decoder asks for more; the bound of 500 makes a decoder
  // that stands still fail the test instead of hanging it.
  for (int i = 0; i < 500 && !polls.input.empty() && !polls.last.wants_input; ++i) polls.next();
  // The loop may stop because the input ran empty on a poll that dropped bytes, which leaves
  // wants_input clear. One more poll brings both endings to the same state.
  polls.next();
  EXPECT_TRUE(polls.last.wants_input);
  EXPECT_LE(polls.input.size(), kMaxSequenceLength);
}

// Answers are taken off by the reply reader; what reaches the decoder is a key.
TEST(KeysPolling, CursorAnswerFormIsShiftF3) {
  // Shift+F3 and a cursor report for row 1, column 2 are the same bytes, so the decoder can't tell
  // them apart and takes them as the key. In 12;40 the numbers fit no key, and the sequence is
  // used up without result.
  Polls polls{"\x1b[1;2R\x1b[12;40R"};
  EXPECT_EQ(hex(polls.next()), hex(extended_key(0x56)));
  EXPECT_EQ(hex(polls.next()), hex(""));  // a position report that no one asked for
  EXPECT_FALSE(polls.last.wants_input);
}

// The settled bytes arrived long before what follows them: an ESC among them is Escape,
// not Alt with the next key, while the unsettled rest still waits for its end.
TEST(KeysPolling, SettledBytesAreTakenAsTheyStand) {
  // The third option counts settled bytes from the front of the input. With 1, only the first ESC
  // is settled: it comes out as Escape although x follows directly, where otherwise the two would
  // be Alt+X.
  Polls polls{"\x1bx\x1b[1;", {false, KeyDialect::standard, 1}};
  EXPECT_EQ(hex(polls.next()), hex("\x1b"));
  // The one settled byte has been taken, so the count has to go down with it; left at 1 it would
  // now cover the x.
  polls.options.settled = 0;
  EXPECT_EQ(hex(polls.next()), hex("x"));
  EXPECT_EQ(hex(polls.next()), hex(""));
  EXPECT_TRUE(polls.last.wants_input);
  // The five settled bytes are exactly ESC [ 1 ; 5. They are dropped as a broken sequence without
  // a wait for more input, although input_complete is false, and the unsettled ESC [ A behind them
  // is still read as one key.
  Polls cut{"\x1b[1;5\x1b[A", {false, KeyDialect::standard, 5}};  // cut short, then Up
  EXPECT_EQ(hex(cut.next()), hex(""));
  EXPECT_FALSE(cut.last.wants_input);
  EXPECT_EQ(hex(cut.next()), hex(extended_key(0x48)));
}

// ---------------------------------------------------------------------------------------
// Key Texts of entries.

TEST(KeyText, CharacterCodesAreOneGlyphAndTableKeysTwo) {
  // An entry is a character code and a scan code. A code other than 0 decides alone, so 13 gives
  // "\r" whatever its scan code. With code 0 the scan code is looked up, and one outside the table
  // gives the empty Text.
  EXPECT_EQ(hex(key_text({13, 0x1C})), hex("\r"));
  EXPECT_EQ(hex(key_text({255, 0})), hex("\xff"));
  EXPECT_EQ(hex(key_text({0, 0x3B})), hex(extended_key(0x3B)));
  EXPECT_EQ(hex(key_text({0, 0x1C})), hex(""));  // Alt+Enter
  EXPECT_EQ(hex(key_text({0, 0x8D})), hex(""));  // Ctrl+Up
  EXPECT_EQ(hex(key_text({0, 0x4C})), hex(""));  // keypad centre
  // Break is the entry with both halves zero. Ctrl+2 also has character code 0, so a test of the
  // character alone would swallow it.
  EXPECT_TRUE(is_break({0, 0}));
  EXPECT_FALSE(is_break({0, 0x03}));
}

// Every function key with every modifier, in the forms xterm sends.
TEST(KeyText, FunctionKeysWithEachModifier) {
  // F1 to F4 end in a letter and carry a leading 1 to make room for the modifier; the others carry
  // their own number. The numbers skip 16 and 22, so they can't be computed from the key's index
  // and are listed.
  const char* codes[] = {"1;%dP",  "1;%dQ",  "1;%dR",  "1;%dS",  "15;%d~", "17;%d~",
                         "18;%d~", "19;%d~", "20;%d~", "21;%d~", "23;%d~", "24;%d~"};
  struct Modifier {
    int parameter;
    int first_scan;  // F1's; F11 and F12 below
    int f11_scan;
  };
  // F1 to F10 have ten scan codes in a row for each modifier, but F11 and F12 lie in a separate
  // block, hence two starting values. The modifier numbers are none 1, Shift 2, Ctrl 5 and Alt 3.
  const Modifier modifiers[] = {{1, 0x3B, 0x85}, {2, 0x54, 0x87}, {5, 0x5E, 0x89}, {3, 0x68, 0x8B}};
  for (const Modifier& m : modifiers) {
    for (int f = 0; f < 12; ++f) {
      char sequence[32];
      std::snprintf(sequence, sizeof sequence, codes[f], m.parameter);
      std::string input = "\x1b[" + std::string(sequence);
      // For example, Alt+F10 has f = 9 and gives 0x68 + 9 = 0x71; Ctrl+F12 has f = 11 and gives
      // 0x89 + 1 = 0x8A.
      const int scan = f < 10 ? m.first_scan + f : m.f11_scan + (f - 10);
      EXPECT_EQ(hex(poll_keys(input, {}).key), hex(extended_key(scan)))
          << "F" << f + 1 << " with modifier " << m.parameter;
    }
  }
}

}  // namespace
}  // namespace tweem
