// Control sequences (ESC [ ...): split into a private marker, numeric parameters,
// intermediate bytes and a final byte, by the grammar terminals use, before anyone maps
// them. Shared by the reply reader (terminal answers) and the key decoder (key presses).
// Pure: no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tweem {

/// The longest escape sequence a key press makes. A control sequence that runs longer
/// without its final byte is no key.
inline constexpr std::size_t kMaxSequenceLength = 48;

/// One control sequence, split into its parts.
struct ControlSequence {
  char marker = 0;  // a private marker (< = > ?) before the parameters, or 0
  static constexpr std::size_t kKeptParameters = 16;
  std::array<int, kKeptParameters> parameters{};  // the first sub-parameter of each,
                                                  // capped; absent ones are 0
  std::size_t count = 0;                          // parameters given, also beyond those kept
  char intermediate = 0;                          // the last intermediate byte (0x20..0x2F), or 0
  bool misordered = false;  // parameter bytes after an intermediate, or a second marker:
                            // the sequence runs to its final byte but means nothing
  char final = 0;           // 0x40..0x7E
};

enum class CsiState {
  done,        // a final byte ended it
  unfinished,  // the bytes ran out before a final byte
  broken,      // a byte outside the grammar (a control, ESC, a byte above 0x7E) cut it
};

struct CsiScan {
  CsiState state = CsiState::broken;
  std::size_t length = 0;  // done: the bytes the sequence takes, final included;
                           // unfinished: all of them; broken: those before the bad byte
  ControlSequence sequence;
};

/// Scans the control sequence at the front of `bytes`, which begin with ESC [ (or ESC O:
/// the keys' SS3 forms take the same shape).
///
/// One exception to the grammar, for rxvt: '$' with no private marker ends the sequence
/// (rxvt's Shift+key form, ESC [ 2 $); a caller that expects the mode report
/// ESC [ Ps ; Pm $ y looks at the byte after it.
CsiScan scan_control_sequence(std::string_view bytes);

}  // namespace tweem
