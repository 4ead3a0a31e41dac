// Key Texts as the tests write and show them.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "console/text.h"

namespace tweem::test {

/// The Key Text of a key with no character code: glyph 0, then its scan code.
inline Text extended_key(int scan) {
  return Text{'\0', static_cast<char>(scan)};
}

/// Bytes as hexadecimal pairs ("1b 5b 41 "), so that a failing comparison shows them;
/// "(empty)" for none.
inline std::string hex(const std::string& bytes) {
  std::string out;
  for (const unsigned char b : bytes) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02x ", b);
    out += buffer;
  }
  return out.empty() ? "(empty)" : out;
}

inline std::string hex(const char* bytes) {
  return hex(std::string(bytes));
}

/// A key poll's result the same way; "(end)" for the end of the input.
inline std::string hex(const std::optional<Text>& text) {
  return text ? hex(*text) : "(end)";
}

}  // namespace tweem::test
