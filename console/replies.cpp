#include "console/replies.h"

#include "console/csi.h"

namespace tweem {
namespace {

constexpr char kEscapeByte = '\x1b';
constexpr char kBell = '\x07';
constexpr char kCancel = '\x18';      // CAN and SUB end a string, as in the terminals
constexpr char kSubstitute = '\x1a';  // that send them

// What an XTVERSION answer's contents begin with: DCS > | text ST.
constexpr std::string_view kVersionMark = ">|";

// ESC ] (OSC), ESC P (DCS), ESC _ (APC), ESC ^ (PM), ESC X (SOS).
bool begins_string(char b) {
  return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X';
}

bool is_final(char b) {
  return b >= 0x40 && b <= 0x7E;
}
bool inside_sequence(char b) {
  return b >= 0x20 && b <= 0x3F;
}

std::optional<Position> position_of(const ControlSequence& s) {
  constexpr int largest = 65535;  // a terminal's size is 16 bits
  if (s.count != 2 || s.intermediate != 0 || s.misordered) return std::nullopt;
  const int row = s.parameters[0], column = s.parameters[1];
  if (row < 1 || column < 1 || row > largest || column > largest) return std::nullopt;
  return Position{row, column};
}

}  // namespace

void ReplyReader::feed(std::string_view bytes, Clock::time_point now, std::string& keys) {
  if (bytes.empty()) return;
  last_arrival_ = now;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::ground) {
      const std::size_t escape = bytes.find(kEscapeByte, i);
      const std::size_t end = escape == std::string_view::npos ? bytes.size() : escape;
      keys.append(bytes.substr(i, end - i));
      i = end;
      if (i < bytes.size()) {
        held_.assign(1, kEscapeByte);
        state_ = State::sequence;
        ++i;
      }
    } else if (take(bytes[i], keys)) {
      ++i;
    }
  }
}

bool ReplyReader::take(char b, std::string& keys) {
  switch (state_) {
    case State::ground:
      break;
    case State::sequence:
      return take_in_sequence(b, keys);
    case State::long_sequence:
      if (is_final(b)) {
        if (b == 'R' && long_marker_ == 0) take_cursor_answer(std::nullopt);
        if (b == 'c' && long_marker_ == '?') attributes_outstanding_ = false;
        state_ = State::ground;
        return true;
      }
      if (inside_sequence(b)) return true;
      state_ = State::ground;  // a byte outside the grammar ends it and is read anew
      return false;
    case State::string:
      if (string_escape_) {
        string_escape_ = false;
        if (b == '\\') {  // ST
          end_string("\x1b\\");
          state_ = State::ground;
          return true;
        }
        // An ESC that is not ST ends the string, which is no answer then, and begins
        // what follows.
        string_kind_ = 0;
        held_.assign(1, kEscapeByte);
        state_ = State::sequence;
        return false;
      }
      if (b == kEscapeByte) {
        string_escape_ = true;
      } else if (b == kBell) {
        end_string("\a");
        state_ = State::ground;
      } else if (b == kCancel || b == kSubstitute) {
        state_ = State::ground;  // cancelled: no answer
      } else {
        keep_string_byte(b);
      }
      return true;
  }
  return false;
}

bool ReplyReader::take_in_sequence(char b, std::string& keys) {
  if (held_.size() == 1) {  // after ESC
    if (b == '[') {
      held_ += b;
      return true;
    }
    if (begins_string(b)) {
      held_ += b;  // a string, or Alt with that key: the next byte tells
      return true;
    }
    // Escape, or ESC before a key (Alt): key bytes; the byte after it is read anew.
    keys += kEscapeByte;
    held_.clear();
    state_ = State::ground;
    return false;
  }
  if (held_[1] != '[') {
    // A byte after ESC ] (or P _ ^ X) in the same burst: a string, which b is part of.
    string_kind_ = held_[1];
    string_kept_.clear();
    held_.clear();
    string_escape_ = false;
    state_ = State::string;
    return false;
  }
  held_ += b;
  const CsiScan scan = scan_control_sequence(held_);
  const ControlSequence& s = scan.sequence;
  switch (scan.state) {
    case CsiState::unfinished:
      if (held_.size() > kMaxSequenceLength) {  // no key is this long: a reply, dropped
        long_marker_ = s.marker;
        held_.clear();
        state_ = State::long_sequence;
      }
      return true;
    case CsiState::broken:  // b cut it: what came before is key bytes, b is read anew
      keys.append(held_, 0, held_.size() - 1);
      held_.clear();
      state_ = State::ground;
      return false;
    case CsiState::done:
      break;
  }
  if (s.final == '$' && s.marker == 0) {
    // rxvt's Shift+key, or a mode report ESC [ Ps ; Pm $ y: the byte after '$' tells.
    if (scan.length == held_.size()) return true;
    const bool report = b == 'y';
    if (!report) keys.append(held_, 0, scan.length);
    held_.clear();
    state_ = State::ground;
    return report;
  }
  if (s.marker != 0) {
    take_private_reply(s);
  } else if (s.final == 'R' && answer_outstanding_) {
    take_cursor_answer(position_of(s));
  } else {
    keys += held_;
  }
  held_.clear();
  state_ = State::ground;
  return true;
}

void ReplyReader::take_cursor_answer(std::optional<Position> position) {
  if (!answer_outstanding_) return;
  answer_outstanding_ = false;
  ++cursor_answers_;
  cursor_position_ = position;
}

void ReplyReader::take_private_reply(const ControlSequence& s) {
  // No key has a private marker: the keyboard protocol's flags, device attributes, mode
  // reports.
  if (s.marker != '?') return;
  if (s.final == 'u' && s.intermediate == 0 && s.count >= 1) {
    keyboard_flags_ = s.parameters[0];
  } else if (s.final == 'c' && s.intermediate == 0) {
    attributes_outstanding_ = false;  // whatever it says: the terminal has answered
  } else if (s.final == 'y' && s.intermediate == '$' && !s.misordered && s.count == 2 &&
             s.parameters[0] == reported_mode_) {
    mode_report_ = s.parameters[1];
  }
}

void ReplyReader::keep_string_byte(char b) {
  // Only a DCS that begins with > | (XTVERSION's answer) is kept, and only its first
  // bytes: a string of any other kind, or a longer one, costs no memory.
  if (string_kind_ != 'P') return;
  const std::size_t kept = string_kept_.size();
  if (kept < kVersionMark.size() && b != kVersionMark[kept]) {
    string_kind_ = 0;
  } else if (kept < kVersionMark.size() + kMaxVersionText) {
    string_kept_ += b;
  }
}

void ReplyReader::end_string(std::string_view terminator) {
  if (string_kind_ == 'P' && string_kept_.size() >= kVersionMark.size()) {
    version_answer_.assign("\x1bP");
    version_answer_ += string_kept_;
    version_answer_ += terminator;
  }
  string_kind_ = 0;
  string_kept_.clear();
}

ReplyReader::Clock::time_point ReplyReader::held_until() const {
  return last_arrival_ + (state_ == State::sequence ? Clock::duration(kSequenceHold)
                                                    : Clock::duration(string_stall));
}

void ReplyReader::expire(Clock::time_point now, std::string& keys) {
  if (!holding() || now < held_until()) return;
  if (state_ == State::sequence) keys += held_;  // a beginning is key bytes after all
  clear();
}

void ReplyReader::clear() {
  held_.clear();
  string_escape_ = false;
  string_kind_ = 0;
  string_kept_.clear();
  state_ = State::ground;
}

}  // namespace tweem
