#include "console/keys.h"

#include <algorithm>
#include <array>

#include "console/cp437.h"

namespace tweem {
namespace {

constexpr char kEscapeByte = '\x1b';

// ---------------------------------------------------------------------------------------
// Key presses: which key, with which modifiers, before the PC's rules make an entry of it.

enum Modifier : unsigned { shift = 1, alt = 2, ctrl = 4 };

// Keys that have no character of their own (or whose entry is not just their character).
// clang-format off
enum class Key : std::uint8_t {
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  home, up, page_up, left, centre, right, end, down, page_down, insert, del,
  tab, enter, backspace, escape, print_screen, pause,
  count
};
// clang-format on

constexpr std::size_t index(Key key) {
  return static_cast<std::size_t>(key);
}
constexpr Key function_key(int n) {
  return static_cast<Key>(index(Key::f1) + n - 1);
}

struct Press {
  std::optional<Key> key;  // the key, or else
  char32_t character = 0;  // the character it types (lower case for Ctrl+letter)
  unsigned modifiers = 0;
};

constexpr Press key_press(Key key, unsigned modifiers = 0) {
  return {key, 0, modifiers};
}
constexpr Press char_press(char32_t c, unsigned modifiers = 0) {
  return {std::nullopt, c, modifiers};
}

// ---------------------------------------------------------------------------------------
// The PC side: the entry each key press queues.

constexpr KeyEntry extended(int scan) {
  return {0, static_cast<std::uint8_t>(scan)};
}
constexpr KeyEntry glyph(int code, int scan = 0) {
  return {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(scan)};
}

// Plain, with Shift, with Ctrl, with Alt. As in the PC's own translation, Alt wins over
// Ctrl and Ctrl over Shift; an empty cell is a press the PC queues nothing for.
using Columns = std::array<std::optional<KeyEntry>, 4>;

constexpr int column(unsigned modifiers) {
  if (modifiers & alt) return 3;
  if (modifiers & ctrl) return 2;
  if (modifiers & shift) return 1;
  return 0;
}

constexpr auto kKeyEntries = [] {
  std::array<Columns, index(Key::count)> t{};
  auto set = [&t](Key key, Columns columns) { t[index(key)] = columns; };
  for (int n = 1; n <= 10; ++n) {
    set(function_key(n),
        {extended(0x3A + n), extended(0x53 + n), extended(0x5D + n), extended(0x67 + n)});
  }
  set(Key::f11, {extended(0x85), extended(0x87), extended(0x89), extended(0x8B)});
  set(Key::f12, {extended(0x86), extended(0x88), extended(0x8A), extended(0x8C)});
  // Shift with a grey cursor key gives the key itself (its keypad twin with Num Lock off).
  // Ctrl+Up/Down/Ins/Del, the centre key and Alt with these keys have entries outside the
  // extended-key table: the poll discards them.
  set(Key::home, {extended(0x47), extended(0x47), extended(0x77), extended(0x97)});
  set(Key::up, {extended(0x48), extended(0x48), extended(0x8D), extended(0x98)});
  set(Key::page_up, {extended(0x49), extended(0x49), extended(0x84), extended(0x99)});
  set(Key::left, {extended(0x4B), extended(0x4B), extended(0x73), extended(0x9B)});
  set(Key::centre, {extended(0x4C), extended(0x4C), extended(0x8F), std::nullopt});
  set(Key::right, {extended(0x4D), extended(0x4D), extended(0x74), extended(0x9D)});
  set(Key::end, {extended(0x4F), extended(0x4F), extended(0x75), extended(0x9F)});
  set(Key::down, {extended(0x50), extended(0x50), extended(0x91), extended(0xA0)});
  set(Key::page_down, {extended(0x51), extended(0x51), extended(0x76), extended(0xA1)});
  set(Key::insert, {extended(0x52), extended(0x52), extended(0x92), extended(0xA2)});
  set(Key::del, {extended(0x53), extended(0x53), extended(0x93), extended(0xA3)});
  set(Key::tab, {glyph(9, 0x0F), extended(0x0F), extended(0x94), extended(0xA5)});
  set(Key::enter, {glyph(13, 0x1C), glyph(13, 0x1C), glyph(10, 0x1C), extended(0x1C)});
  set(Key::backspace, {glyph(8, 0x0E), glyph(8, 0x0E), glyph(127, 0x0E), extended(0x0E)});
  set(Key::escape, {glyph(27, 0x01), glyph(27, 0x01), glyph(27, 0x01), extended(0x01)});
  set(Key::print_screen, {std::nullopt, std::nullopt, extended(0x72), std::nullopt});
  // Pause/Break is the only break key a terminal reports: the break entry, however held.
  set(Key::pause, {extended(0), extended(0), extended(0), extended(0)});
  return t;
}();

// Alt with a character key: glyph 0 and the key's Alt scan code, Shift held or not. The
// keys are found by their characters on the US layout.
constexpr auto kAltScans = [] {
  struct Run {
    std::string_view characters;
    int first_scan;
  };
  // clang-format off
  constexpr Run runs[] = {
      {"qwertyuiop", 0x10}, {"QWERTYUIOP", 0x10}, {"asdfghjkl", 0x1E}, {"ASDFGHJKL", 0x1E},
      {"zxcvbnm", 0x2C},    {"ZXCVBNM", 0x2C},    {"1234567890-=", 0x78},
      {"!@#$%^&*()_+", 0x78}, {"[]", 0x1A},     {"{}", 0x1A},        {";'`", 0x27},
      {":\"~", 0x27},       {"\\", 0x2B},       {"|", 0x2B},         {",./", 0x33},
      {"<>?", 0x33}};
  // clang-format on
  std::array<std::uint8_t, 128> t{};
  for (const Run& run : runs) {
    for (std::size_t i = 0; i < run.characters.size(); ++i) {
      t[static_cast<unsigned char>(run.characters[i])] =
          static_cast<std::uint8_t>(run.first_scan + static_cast<int>(i));
    }
  }
  return t;
}();

// Ctrl with a character key other than a letter: the control code the PC gives.
struct CtrlCode {
  std::string_view characters;
  KeyEntry entry;
};
constexpr CtrlCode ctrl_codes[] = {{"2@", extended(0x03)}, {"[{", glyph(27)}, {"\\|", glyph(28)},
                                   {"]}", glyph(29)},      {"6^", glyph(30)}, {"-_", glyph(31)},
                                   {" ", glyph(32, 0x39)}};

// What a byte that is no UTF-8 stands for: a character of some other encoding.
constexpr char32_t kReplacementCharacter = 0xFFFD;

// Characters code page 437 shows under another code point: its Greek row stands for
// them too, so that a Greek layout's letters keep their look.
constexpr std::pair<char32_t, std::uint8_t> look_alikes[] = {
    {0x03B2, 0xE1},  // β, shown by ß
    {0x03BC, 0xE6},  // μ, shown by µ
    {0x2126, 0xEA},  // Ω, the ohm sign
    {0x2211, 0xE4},  // ∑, the summation sign
    {0x2208, 0xEE},  // ∈, shown by ε
};

// The glyph of a character outside ASCII: its own, a look-alike, or else "?" (what code
// page conversions put for a character they cannot show). Every character key thereby
// has a glyph, whatever the layout: a key on a Cyrillic or CJK layout ends the alert.
std::optional<KeyEntry> non_ascii_entry(char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;  // no character
  if (const auto code = cp437::from_code_point(c)) return glyph(*code);
  for (const auto& [code_point, code] : look_alikes) {
    if (c == code_point) return glyph(code);
  }
  return glyph('?');
}

std::optional<KeyEntry> character_entry(char32_t c, unsigned modifiers) {
  const bool ascii = c < 128;
  // With Alt or Ctrl a PC keyboard's entry depends on the key's place on a US layout,
  // which a character outside ASCII does not tell: it is given as the character itself.
  if (!ascii) return non_ascii_entry(c);
  if (modifiers & alt) {
    if (c == ' ') return glyph(32, 0x39);
    if (kAltScans[c] != 0) return extended(kAltScans[c]);
    return std::nullopt;
  }
  if (modifiers & ctrl) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return glyph(c & 0x1F);
    for (const CtrlCode& code : ctrl_codes) {
      if (code.characters.find(static_cast<char>(c)) != std::string_view::npos) {
        return code.entry;
      }
    }
    return std::nullopt;
  }
  if (c == 0) return std::nullopt;  // a kitty report of text that belongs to no key
  if ((modifiers & shift) && c >= 'a' && c <= 'z') c -= 'a' - 'A';
  return glyph(static_cast<int>(c));
}

// The control characters that are keys of their own (kitty reports them by code).
constexpr std::pair<char32_t, Key> control_keys[] = {
    {9, Key::tab}, {13, Key::enter}, {27, Key::escape}, {127, Key::backspace}};

std::optional<KeyEntry> entry_for(const Press& press) {
  std::optional<Key> key = press.key;
  for (const auto& [character, control_key] : control_keys) {
    if (!key && press.character == character) key = control_key;
  }
  if (!key) return character_entry(press.character, press.modifiers);
  return kKeyEntries[index(*key)][column(press.modifiers)];
}

// ---------------------------------------------------------------------------------------
// Plain bytes and UTF-8.

// clang-format off
constexpr std::pair<unsigned char, Press> byte_presses[] = {
    {0x00, char_press('2', ctrl)},     // NUL: Ctrl+2 (also Ctrl+Space, Ctrl+@)
    {0x09, key_press(Key::tab)},
    {0x0D, key_press(Key::enter)},
    {0x1C, char_press('\\', ctrl)},
    {0x1D, char_press(']', ctrl)},
    {0x1E, char_press('^', ctrl)},
    {0x1F, char_press('_', ctrl)},
    {0x7F, key_press(Key::backspace)},  // what Backspace sends on most terminals
};
// clang-format on

Press byte_press(unsigned char b) {
  for (const auto& [byte, press] : byte_presses) {
    if (b == byte) return press;
  }
  // Ctrl+letter, 8 (Ctrl+H, Backspace on some terminals) and 10 (Ctrl+J, Ctrl+Enter) too.
  if (b < 0x20) return char_press(static_cast<char32_t>('a' + b - 1), ctrl);
  return char_press(b);
}

struct Parsed {
  std::size_t length = 0;
  std::optional<Press> press;  // none: the bytes are no key press
};

// One UTF-8 character. A malformed one, up to the byte that breaks it (a lone lead or
// continuation byte, a lead cut short), is one replacement character: the bytes of an
// encoding other than UTF-8 are keys too.
std::optional<Parsed> parse_utf8(std::string_view in, bool complete) {
  const auto lead = static_cast<unsigned char>(in[0]);
  std::size_t length = 0;
  char32_t code_point = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return Parsed{1, char_press(kReplacementCharacter)};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == in.size()) {
      if (!complete) return std::nullopt;
      return Parsed{i, char_press(kReplacementCharacter)};
    }
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
      return Parsed{i, char_press(kReplacementCharacter)};
    }
    code_point = code_point << 6 | (b & 0x3F);
  }
  return Parsed{length, char_press(code_point)};
}

// ---------------------------------------------------------------------------------------
// Escape sequences: split into parameters and final byte, then mapped through tables.

// ESC [ or ESC O sequences, split by the shared parser (console/csi.h), then mapped.
using Sequence = ControlSequence;

// Keys use at most four parameters, no intermediate byte and no private marker.
bool has_key_form(const Sequence& s) {
  return s.marker == 0 && s.intermediate == 0 && !s.misordered && s.count <= 4;
}

unsigned modifiers_from(int parameter) {
  if (parameter < 2) return 0;
  const auto bits = static_cast<unsigned>(parameter - 1);
  // kitty's meta counts as Alt; bit 8 (xterm's Meta, kitty's Super), Hyper and the locks
  // have no PC key.
  return ((bits & 1) ? shift : 0u) | ((bits & (2 | 32)) ? alt : 0u) | ((bits & 4) ? ctrl : 0u);
}

// The modifier of a key with a letter final: none, the old single-parameter form
// (CSI 5 A, SS3 5 A), or the usual CSI 1 ; m A.
std::optional<unsigned> letter_modifiers(const Sequence& s) {
  if (s.count == 0) return 0u;
  if (s.count == 1) return modifiers_from(s.parameters[0]);
  if (s.count == 2 && s.parameters[0] <= 1) return modifiers_from(s.parameters[1]);
  return std::nullopt;
}

struct Final {
  char byte;
  Press press;
};

// clang-format off
constexpr Final csi_finals[] = {
    {'A', key_press(Key::up)},         {'B', key_press(Key::down)},
    {'C', key_press(Key::right)},      {'D', key_press(Key::left)},
    {'E', key_press(Key::centre)},     {'F', key_press(Key::end)},
    {'G', key_press(Key::centre)},     {'H', key_press(Key::home)},  // G: Linux console
    {'P', key_press(Key::f1)},         {'Q', key_press(Key::f2)},
    {'R', key_press(Key::f3)},         {'S', key_press(Key::f4)},
    {'Z', key_press(Key::tab, shift)},                               // Shift+Tab
    {'a', key_press(Key::up, shift)},  {'b', key_press(Key::down, shift)},  // rxvt
    {'c', key_press(Key::right, shift)}, {'d', key_press(Key::left, shift)},
};

constexpr Final ss3_finals[] = {
    {'A', key_press(Key::up)},        {'B', key_press(Key::down)},
    {'C', key_press(Key::right)},     {'D', key_press(Key::left)},
    {'E', key_press(Key::centre)},    {'F', key_press(Key::end)},
    {'H', key_press(Key::home)},      {'P', key_press(Key::f1)},
    {'Q', key_press(Key::f2)},        {'R', key_press(Key::f3)},
    {'S', key_press(Key::f4)},
    {'a', key_press(Key::up, ctrl)},  {'b', key_press(Key::down, ctrl)},  // rxvt
    {'c', key_press(Key::right, ctrl)}, {'d', key_press(Key::left, ctrl)},
    // The keypad in application mode, should a terminal be left in it.
    {'M', key_press(Key::enter)},     {'X', char_press('=')},
    {'j', char_press('*')},           {'k', char_press('+')},
    {'l', char_press(',')},           {'m', char_press('-')},
    {'n', char_press('.')},           {'o', char_press('/')},
    {'p', char_press('0')},           {'q', char_press('1')},
    {'r', char_press('2')},           {'s', char_press('3')},
    {'t', char_press('4')},           {'u', char_press('5')},
    {'v', char_press('6')},           {'w', char_press('7')},
    {'x', char_press('8')},           {'y', char_press('9')},
};
// clang-format on

template <std::size_t N>
std::optional<Press> letter_press(const Sequence& s, const Final (&finals)[N]) {
  const auto modifiers = letter_modifiers(s);
  if (!modifiers) return std::nullopt;
  for (const Final& f : finals) {
    if (f.byte == s.final) {
      Press press = f.press;
      press.modifiers |= *modifiers;
      return press;
    }
  }
  return std::nullopt;
}

// CSI n ~ and its rxvt variants.
struct TildeCode {
  int code;
  Key key;
  unsigned implied = 0;
};

// clang-format off
constexpr TildeCode tilde_codes[] = {
    {1, Key::home},   {2, Key::insert}, {3, Key::del},    {4, Key::end},
    {5, Key::page_up}, {6, Key::page_down},
    {7, Key::home},   {8, Key::end},    // rxvt
    {11, Key::f1},    {12, Key::f2},    {13, Key::f3},    {14, Key::f4},  // old xterm, rxvt
    {15, Key::f5},    {17, Key::f6},    {18, Key::f7},    {19, Key::f8},
    {20, Key::f9},    {21, Key::f10},   {23, Key::f11},   {24, Key::f12},
    {57427, Key::centre},  // kitty's keypad Begin
};

constexpr TildeCode shifted_codes_standard[] = {
    {25, Key::f1, shift}, {26, Key::f2, shift}, {28, Key::f3, shift}, {29, Key::f4, shift},
    {31, Key::f5, shift}, {32, Key::f6, shift}, {33, Key::f7, shift}, {34, Key::f8, shift},
};

constexpr TildeCode shifted_codes_rxvt[] = {
    {25, Key::f3, shift}, {26, Key::f4, shift}, {28, Key::f5, shift}, {29, Key::f6, shift},
    {31, Key::f7, shift}, {32, Key::f8, shift}, {33, Key::f9, shift}, {34, Key::f10, shift},
};
// clang-format on

// rxvt marks modifiers in the final byte.
unsigned final_modifiers(char final) {
  switch (final) {
    case '^':
      return ctrl;
    case '$':
      return shift;
    case '@':
      return ctrl | shift;
    default:
      return 0;
  }
}

std::optional<Press> tilde_press(const Sequence& s, KeyDialect dialect) {
  if (s.count == 0) return std::nullopt;
  const int code = s.parameters[0];
  const unsigned modifiers =
      (s.count >= 2 ? modifiers_from(s.parameters[1]) : 0u) | final_modifiers(s.final);
  // xterm's modifyOtherKeys: CSI 27 ; m ; character ~
  if (code == 27 && s.count == 3 && s.final == '~') {
    return char_press(static_cast<char32_t>(s.parameters[2]), modifiers);
  }
  if (s.count > 2) return std::nullopt;
  auto find = [&](const auto& table) -> std::optional<Press> {
    for (const TildeCode& t : table) {
      if (t.code == code) return key_press(t.key, t.implied | modifiers);
    }
    return std::nullopt;
  };
  if (auto press =
          dialect == KeyDialect::rxvt ? find(shifted_codes_rxvt) : find(shifted_codes_standard)) {
    return press;
  }
  return find(tilde_codes);
}

// kitty's CSI code ; modifiers u: a character key by its (unshifted) code point, or a
// functional key by its number in the private use area.
// clang-format off
constexpr char32_t kKittyKeypadFirst = 57399;
constexpr std::string_view kKittyKeypadCharacters = "0123456789./*-+\r=,";  // to 57416
constexpr char32_t kKittyKeypadKeysFirst = 57417;
constexpr Key kitty_keypad_keys[] = {Key::left,      Key::right, Key::up,  Key::down,
                                     Key::page_up,   Key::page_down, Key::home, Key::end,
                                     Key::insert,    Key::del,   Key::centre};  // to 57427
constexpr char32_t kKittyPrintScreen = 57361;
constexpr char32_t kKittyPause = 57362;
constexpr char32_t kPrivateUseFirst = 57344;
// clang-format on

std::optional<Press> kitty_press(const Sequence& s) {
  if (s.count == 0 || s.count > 3) return std::nullopt;
  const auto code = static_cast<char32_t>(s.parameters[0]);
  const unsigned modifiers = s.count >= 2 ? modifiers_from(s.parameters[1]) : 0u;
  if (code < kPrivateUseFirst) return char_press(code, modifiers);
  if (code == kKittyPrintScreen) return key_press(Key::print_screen, modifiers);
  if (code == kKittyPause) return key_press(Key::pause, modifiers);
  if (code >= kKittyKeypadFirst && code < kKittyKeypadFirst + kKittyKeypadCharacters.size()) {
    return char_press(static_cast<unsigned char>(kKittyKeypadCharacters[code - kKittyKeypadFirst]),
                      modifiers);
  }
  if (code >= kKittyKeypadKeysFirst &&
      code < kKittyKeypadKeysFirst + std::size(kitty_keypad_keys)) {
    return key_press(kitty_keypad_keys[code - kKittyKeypadKeysFirst], modifiers);
  }
  return std::nullopt;  // locks, media keys, F13 and up: no PC key
}

// CSI R is also the form of a cursor-position report. One that comes when none is awaited
// (another program asked) is no key unless it has F3's own form, CSI 1 ; m R.
bool is_position_report(const Sequence& s) {
  return s.final == 'R' && s.count == 2 && s.parameters[0] != 1;
}

std::optional<Press> csi_press(const Sequence& s, KeyDialect dialect) {
  if (!has_key_form(s) || is_position_report(s)) return std::nullopt;
  switch (s.final) {
    case '~':
    case '^':
    case '$':
    case '@':
      return tilde_press(s, dialect);
    case 'u':
      return kitty_press(s);
    default:
      return letter_press(s, csi_finals);
  }
}

Parsed with_alt(Parsed inner) {
  inner.length += 1;
  if (inner.press) inner.press->modifiers |= alt;
  return inner;
}

std::optional<Parsed> parse_key(std::string_view in, bool complete, KeyDialect dialect);

// ESC [ ... or ESC O ...
std::optional<Parsed> parse_sequence(std::string_view in, bool complete, KeyDialect dialect) {
  const bool csi = in[1] == '[';
  // Linux console F1..F5: ESC [ [ A .. ESC [ [ E
  if (csi && in.size() > 2 && in[2] == '[') {
    if (in.size() == 3) return complete ? std::optional(Parsed{3, std::nullopt}) : std::nullopt;
    const char f = in[3];
    if (f >= 'A' && f <= 'E') return Parsed{4, key_press(function_key(f - 'A' + 1))};
    return Parsed{(f >= 0x20 && f <= 0x7E) ? 4u : 3u, std::nullopt};
  }
  CsiScan scanned = scan_control_sequence(in.substr(0, kMaxSequenceLength));
  if (scanned.state == CsiState::unfinished && in.size() > kMaxSequenceLength) {
    scanned.state = CsiState::broken;  // too long for a key: dropped without waiting
  }
  // ESC [ or ESC O with nothing that continues it: Alt with '[' or 'O'.
  if (scanned.length == 2 && (scanned.state == CsiState::broken || complete)) {
    return Parsed{2, char_press(static_cast<unsigned char>(in[1]), alt)};
  }
  switch (scanned.state) {
    case CsiState::unfinished:
      if (!complete) return std::nullopt;
      return Parsed{in.size(), std::nullopt};
    case CsiState::broken:
      return Parsed{scanned.length, std::nullopt};
    case CsiState::done:
      break;
  }
  const Sequence& s = scanned.sequence;
  if (csi) return Parsed{scanned.length, csi_press(s, dialect)};
  if (!has_key_form(s)) return Parsed{scanned.length, std::nullopt};
  return Parsed{scanned.length, letter_press(s, ss3_finals)};
}

std::optional<Parsed> parse_escape(std::string_view in, bool complete, KeyDialect dialect) {
  if (in.size() == 1) {
    if (!complete) return std::nullopt;
    return Parsed{1, key_press(Key::escape)};  // a lone ESC is Escape
  }
  if (in[1] == '[' || in[1] == 'O') return parse_sequence(in, complete, dialect);
  if (in[1] == kEscapeByte) {
    // ESC before a sequence: Alt with that key (rxvt); else Alt+Escape.
    if (in.size() == 2 && !complete) return std::nullopt;
    if (in.size() > 2 && (in[2] == '[' || in[2] == 'O')) {
      const auto inner = parse_sequence(in.substr(1), complete, dialect);
      if (!inner) return std::nullopt;
      return with_alt(*inner);
    }
    return Parsed{2, key_press(Key::escape, alt)};
  }
  const auto inner = parse_key(in.substr(1), complete, dialect);  // Alt with a key
  if (!inner) return std::nullopt;
  return with_alt(*inner);
}

std::optional<Parsed> parse_key(std::string_view in, bool complete, KeyDialect dialect) {
  if (in.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(in[0]);
  if (b == 0x1B) return parse_escape(in, complete, dialect);
  if (b >= 0x80) return parse_utf8(in, complete);
  return Parsed{1, byte_press(b)};
}

// The extended-key table, as ranges of scan codes.
constexpr auto kExtendedKeyTable = [] {
  // clang-format off
  constexpr std::pair<int, int> ranges[] = {
      {0x3B, 0x44}, {0x54, 0x5D}, {0x5E, 0x67}, {0x68, 0x71},  // F1..F10 and modified
      {0x85, 0x86}, {0x87, 0x88}, {0x89, 0x8A}, {0x8B, 0x8C},  // F11, F12 and modified
      {0x10, 0x19}, {0x1E, 0x26}, {0x2C, 0x32},                // Alt+letter
      {0x78, 0x83},                                            // Alt+1..0, -, =
      {0x47, 0x49}, {0x4B, 0x4B}, {0x4D, 0x4D}, {0x4F, 0x53},  // cursor and editing keys
      {0x73, 0x77}, {0x84, 0x84},                              // Ctrl with those
      {0x03, 0x03},                                            // Ctrl+2
      {0x0F, 0x0F},                                            // Shift+Tab
      {0x72, 0x72},                                            // Ctrl+PrtSc
  };
  // clang-format on
  std::array<bool, 256> t{};
  for (const auto& [first, last] : ranges) {
    for (int scan = first; scan <= last; ++scan) t[scan] = true;
  }
  return t;
}();

}  // namespace

std::optional<DecodedKey> decode_key(std::string_view input, bool input_complete,
                                     KeyDialect dialect) {
  const auto parsed = parse_key(input, input_complete, dialect);
  if (!parsed) return std::nullopt;
  DecodedKey decoded;
  decoded.length = parsed->length;
  if (parsed->press) decoded.entry = entry_for(*parsed->press);
  return decoded;
}

bool in_extended_key_table(std::uint8_t scan) {
  return kExtendedKeyTable[scan];
}

Text key_text(KeyEntry entry) {
  if (entry.character != 0) return Text(1, static_cast<char>(entry.character));
  if (in_extended_key_table(entry.scan)) return Text{'\0', static_cast<char>(entry.scan)};
  return Text{};
}

KeyPoll poll_keys(std::string& input, const KeyPollOptions& options) {
  KeyPoll result;
  std::size_t taken = 0;
  for (;;) {
    const bool settled = taken < options.settled;
    const auto decoded = decode_key(
        std::string_view(input).substr(taken, settled ? options.settled - taken : input.size()),
        settled || options.input_complete, options.dialect);
    if (!decoded) {
      result.wants_input = true;
      break;
    }
    taken += decoded->length;
    if (decoded->entry && is_break(*decoded->entry)) continue;
    if (decoded->entry) result.key = key_text(*decoded->entry);
    break;
  }
  input.erase(0, taken);
  return result;
}

}  // namespace tweem
