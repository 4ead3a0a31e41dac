// Text: a counted string of glyph bytes (code page 437), possibly empty.
// Texts are values: copying one gives the copy its own bytes.
#pragma once

#include <string>

namespace tweem {

using Text = std::string;

/// The glyph code (0..255) of the byte at index i.
inline int glyph_at(const Text& text, std::size_t i) {
  return static_cast<unsigned char>(text[i]);
}

}  // namespace tweem
