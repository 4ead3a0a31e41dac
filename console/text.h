// Text: a counted string of glyph bytes (code page 437), possibly empty.
// Texts are values: copying one gives the copy its own bytes.
#pragma once

#include <optional>
#include <string>

namespace tweem {

using Text = std::string;

/// The glyph code (0..255) of the byte at index i.
inline int glyph_at(const Text& text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

/// A Text of the one glyph `code`; none for a code outside 0..255.
inline std::optional<Text> one_glyph_text(int code) {
  if (code < 0 || code > 255) return std::nullopt;
  return Text(1, static_cast<char>(code));
}

/// A Text of `count` glyphs of the code's low eight bits; none for a negative count.
inline std::optional<Text> repeated_glyph_text(int count, int code) {
  if (count < 0) return std::nullopt;
  return Text(static_cast<std::size_t>(count), static_cast<char>(code & 0xFF));
}

}  // namespace tweem
