// Keys: the bytes a terminal sends for key presses, turned into PC key-queue entries
// (character code and scan code), and the rules that make a Key Text of an entry.
// Pure: no I/O, no clock. It knows sequences and nothing of terminals' devices.
//
// Understood: plain bytes and UTF-8 (mapped to code page 437, a character it cannot show
// as "?", and so is a byte that is no UTF-8); ESC before a key as Alt;
// CSI and SS3 sequences with the xterm modifier parameter (xterm, VTE, tmux, the Linux
// console's ESC[[A..E, rxvt's ESC[n^ / ESC[n$ / ESC[n@ and ESC[a / ESC Oa forms); xterm's
// modifyOtherKeys CSI 27;m;c~; and the kitty keyboard protocol's CSI code;m u.
// The terminal's replies to queries never get here: the reply reader takes them off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/csi.h"
#include "console/escapes.h"
#include "console/text.h"

namespace tweem {

/// kitty keyboard protocol: push the "disambiguate escape codes" mode (Escape, Alt+key and
/// Ctrl+key then arrive as CSI u, and the Pause key is reported), and pop it again.
using escapes::kKittyPop;
using escapes::kKittyPushDisambiguate;

/// One entry of the key queue, as a PC keyboard gives it.
struct KeyEntry {
  std::uint8_t character = 0;  // 1..255, or 0 for a key without a character code
  std::uint8_t scan = 0;       // PC scan code; with character 0 and scan 0: the break entry
  friend bool operator==(const KeyEntry&, const KeyEntry&) = default;
};

/// The one place where terminals disagree on a sequence: ESC[25~ .. ESC[34~ are Shift+F1 ..
/// Shift+F8 on the Linux console (and F13..F20, the shifted F1..F8, elsewhere), but
/// Shift+F3 .. Shift+F10 on rxvt, whose Shift+F1 and Shift+F2 send F11 and F12.
enum class KeyDialect { standard, rxvt };

/// The bytes at the front of the input and the entry they make.
struct DecodedKey {
  std::size_t length = 0;         // bytes taken from the front of the input, at least 1
  std::optional<KeyEntry> entry;  // none: a key a PC keyboard has no entry for, or bytes
                                  // that are no key (a malformed or unknown sequence)
};

/// Decodes the first key at the front of `input`. Gives none when `input` is empty, or
/// when it holds only the beginning of a sequence that more bytes may finish; with
/// `input_complete` such a beginning is taken as it stands (a lone ESC is Escape). The
/// longest sequence waited for is kMaxSequenceLength bytes.
std::optional<DecodedKey> decode_key(std::string_view input, bool input_complete,
                                     KeyDialect dialect = KeyDialect::standard);

/// Whether `entry` is the one the break key queues (character 0, scan 0).
constexpr bool is_break(KeyEntry entry) {
  return entry.character == 0 && entry.scan == 0;
}

/// Whether `scan` stands in the extended-key table (the keys without a character code
/// that the poll gives as glyph 0 and the scan code).
bool in_extended_key_table(std::uint8_t scan);

/// The Key Text of an entry: one glyph for a character code 1..255; glyph 0 and the scan
/// code for a key of the extended-key table; empty for any other key (it is discarded).
Text key_text(KeyEntry entry);

struct KeyPollOptions {
  bool input_complete = false;  // no more bytes will come for an unfinished sequence
  KeyDialect dialect = KeyDialect::standard;
  std::size_t settled = 0;  // the first bytes, which no sequence runs on from: what is
                            // unfinished among them is taken as it stands
};

/// What one key poll made of the waiting bytes.
struct KeyPoll {
  Text key;                  // the Key Text to give, possibly empty
  bool wants_input = false;  // the bytes ran out, or end in an unfinished sequence,
                             // before an entry was found: read, then poll again
};

/// One key poll over `input`, the key bytes waiting in order: takes entries off its front,
/// drops break entries, and stops
/// at the first other entry, giving its Key Text. A key without an entry in the table
/// gives the empty Text; what stands behind it is left for the next poll.
KeyPoll poll_keys(std::string& input, const KeyPollOptions& options);

}  // namespace tweem
