// The reply reader: the bytes read from the terminal split, in order, into key presses
// and the terminal's answers to queries, so that no answer ever reaches the key decoder.
// Pure: no I/O, no clock (the caller gives the times).
//
// Taken off as replies: ESC [ ... R while a cursor-position answer is outstanding (well
// formed or not: the terminal's answer either way), every ESC [ with a private marker
// (< = > ?: the keyboard protocol's flags, device attributes, mode reports; no key has
// one), ESC [ ... $ y (a mode report), and the strings ESC ] (OSC), ESC P (DCS), ESC _
// (APC), ESC ^ (PM) and ESC X (SOS), however long, up to BEL or ST (ESC \). Anything else
// is key bytes, passed on unchanged. A string's two first bytes alone, with nothing after
// them within the hold, are Alt with a key (Alt+Shift+P is ESC P).
//
// Kept from the replies, whenever they come: the cursor position, the keyboard protocol's
// flags, the state in a report of the one mode asked about, whether the device attributes
// came, and the terminal's name and version (XTVERSION: DCS > | text ST), cut short; no
// other string is stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "console/csi.h"
#include "console/screen.h"

namespace tweem {

/// How long the beginning of a sequence at the end of the bytes read is held for its rest
/// (terminals send a key, and a reply, in one write: the rest is there within a
/// millisecond). After it, what is held is taken as it stands: a lone ESC is Escape.
inline constexpr std::chrono::milliseconds kSequenceHold{40};

/// How long a string that has begun may stall before it is taken as ended. Longer than
/// the hold, since a long answer can come in pieces over a slow link; keys typed during a
/// stall are lost, as they would be inside the string.
inline constexpr std::chrono::milliseconds string_stall{500};

/// The longest XTVERSION text kept: a name and a version need a few dozen bytes; the
/// rest of a longer text is dropped.
inline constexpr std::size_t kMaxVersionText = 256;

class ReplyReader {
 public:
  using Clock = std::chrono::steady_clock;

  /// Takes `bytes`, read at `now`, after what came before; appends the key bytes among
  /// them to `keys`. The beginning of what may be a reply, at the end, is held.
  void feed(std::string_view bytes, Clock::time_point now, std::string& keys);

  /// The moment of the last feed: when the newest byte arrived.
  Clock::time_point last_arrival() const { return last_arrival_; }

  /// Whether bytes are held: the beginning of a sequence, or a string not ended yet.
  bool holding() const { return state_ != State::ground; }
  /// When what is held stops being held (see kSequenceHold, string_stall).
  Clock::time_point held_until() const;
  /// Gives up what is held once `now` has reached held_until(): a beginning is key bytes
  /// after all (appended to `keys`), a stalled string is ended.
  void expire(Clock::time_point now, std::string& keys);
  /// Forgets what is held (keys typed ahead are being discarded).
  void clear();

  /// A cursor-position query was sent: the next ESC [ ... R is its answer.
  void expect_cursor_answer() { answer_outstanding_ = true; }
  bool cursor_answer_outstanding() const { return answer_outstanding_; }
  /// How many cursor answers have come, and the position of the last, if it was well
  /// formed (ESC [ row ; column R, both at least 1).
  int cursor_answers() const { return cursor_answers_; }
  std::optional<Position> cursor_position() const { return cursor_position_; }
  /// The flags of the last keyboard-protocol answer (ESC [ ? flags u).
  std::optional<int> keyboard_flags() const { return keyboard_flags_; }

  /// A primary device-attributes query (DA1) was sent: its answer, ESC [ ? ... c, is the
  /// last of the answers to the queries sent with it, since terminals answer in order.
  void expect_device_attributes() { attributes_outstanding_ = true; }
  bool device_attributes_outstanding() const { return attributes_outstanding_; }

  /// A mode-report query (DECRQM) for private mode `mode` was sent: the state its answer
  /// ESC [ ? mode ; Ps $ y gives is kept.
  void expect_mode_report(int mode) { reported_mode_ = mode; }
  /// The Ps of the last report of that mode.
  std::optional<int> mode_report() const { return mode_report_; }

  /// The last XTVERSION answer as it came, ESC P > | text then ST or BEL, its text cut
  /// at kMaxVersionText bytes; empty when none has come.
  const std::string& version_answer() const { return version_answer_; }

 private:
  enum class State {
    ground,
    sequence,       // held_ is ESC, ESC and a string's second byte, or ESC [ and part
                    // of a control sequence
    long_sequence,  // a control sequence too long for any key: dropped up to its final
    string,         // inside a string: dropped up to its end
  };

  // One byte after the ground state: false when it is to be read anew in the new state.
  bool take(char b, std::string& keys);
  bool take_in_sequence(char b, std::string& keys);
  void take_cursor_answer(std::optional<Position> position);
  void take_private_reply(const ControlSequence& s);
  // A byte of a string's contents, and the end of a string by `terminator` (ST or BEL).
  void keep_string_byte(char b);
  void end_string(std::string_view terminator);

  State state_ = State::ground;
  std::string held_;
  char long_marker_ = 0;        // the private marker of a long control sequence
  bool string_escape_ = false;  // in a string, the last byte was ESC (ST may follow)
  char string_kind_ = 0;        // the string's second byte (P: DCS) while it may be kept
  std::string string_kept_;     // the contents of a DCS that may be an XTVERSION answer
  Clock::time_point last_arrival_{};
  bool answer_outstanding_ = false;
  int cursor_answers_ = 0;
  std::optional<Position> cursor_position_;
  std::optional<int> keyboard_flags_;
  bool attributes_outstanding_ = false;
  int reported_mode_ = -1;  // none asked
  std::optional<int> mode_report_;
  std::string version_answer_;
};

}  // namespace tweem
