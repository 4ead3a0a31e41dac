/*
 * Splits a control sequence in one pass from left to right, without copying or keeping state
 * between calls. Digits build up a value that is stored at each separator and at whatever ends the
 * sequence. Every exit reports how many bytes were taken, so a caller can tell a complete sequence
 * from one that ran out or was cut.
 */
#include "console/csi.h"

#include <algorithm>

namespace tweem {
namespace {

constexpr int kParameterCap = 99'999'999;  // larger numbers mean nothing; keeps ints sane

bool is_marker(char b) {
  return b >= 0x3C && b <= 0x3F;
}
bool is_parameter_byte(char b) {
  return b >= 0x30 && b <= 0x3F;
}
bool is_intermediate(char b) {
  return b >= 0x20 && b <= 0x2F;
}
bool is_final(char b) {
  return b >= 0x40 && b <= 0x7E;
}

}  // namespace

CsiScan scan_control_sequence(std::string_view bytes) {
  CsiScan result;
  ControlSequence& s = result.sequence;
  std::size_t i = 2;  // after ESC [
  if (i < bytes.size() && is_marker(bytes[i])) s.marker = bytes[i++];
  int value = 0;
  bool in_parameter = false;  // a parameter has begun and is not stored yet
  bool sub_parameter = false;
  auto store = [&] {
    // Parameters past the array's end are dropped but still counted, so count can exceed the
    // array's size and must not be used alone as an index bound.
    if (s.count < s.parameters.size()) s.parameters[s.count] = value;
    ++s.count, value = 0, sub_parameter = false, in_parameter = false;
  };
  for (; i < bytes.size(); ++i) {
    const char b = bytes[i];
    if (is_final(b)) {
      if (in_parameter) store();
      s.final = b;
      result.state = CsiState::done;
      result.length = i + 1;
      return result;
    }
    if (is_parameter_byte(b) && s.intermediate == 0) {
      in_parameter = true;
      if (b >= '0' && b <= '9') {
        // Capping at each digit keeps the next step within int: 99999999 * 10 + 9 is 999999999.
        // Digits after a colon are skipped, so 4:3 stores 4.
        if (!sub_parameter) value = std::min(value * 10 + (b - '0'), kParameterCap);
      } else if (b == ':') {
        sub_parameter = true;
      } else if (b == ';') {
        store();
        in_parameter = true;  // "1;" has begun a second, empty parameter
      } else {
        s.misordered = true;  // a marker after the first byte
      }
    } else if (is_parameter_byte(b)) {
      s.misordered = true;
    } else if (is_intermediate(b)) {
      // With a marker, as in ESC [ ? 25 $ y, the '$' is an ordinary intermediate and the scan runs
      // on to the y.
      if (b == '$' && s.marker == 0 && s.intermediate == 0) {
        if (in_parameter) store();
        s.final = b;
        result.state = CsiState::done;
        result.length = i + 1;
        return result;
      }
      s.intermediate = b;
    } else {
      if (in_parameter) store();
      result.state = CsiState::broken;
      // The offending byte is left out of the length, so the caller can read it again as the start
      // of something else.
      result.length = i;
      return result;
    }
  }
  if (in_parameter) store();
  result.state = CsiState::unfinished;
  result.length = bytes.size();
  return result;
}

}  // namespace tweem
