// Code page 437: the glyph each byte shows, as a Unicode code point and as UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tweem::cp437 {

/// The code point shown for each glyph byte. 0 and 255 show as a blank; 1..31 and 127
/// are the graphic glyphs (☺ ☻ ♥ … ⌂), not control characters.
extern const std::array<char32_t, 256> code_points;

/// The UTF-8 bytes of glyph `code`, for writing to a terminal.
std::string_view utf8(std::uint8_t code);

/// The glyph byte that shows `code_point`, if code page 437 has one (blank-like 0 and
/// 255 are never given: a space maps to 32).
std::optional<std::uint8_t> from_code_point(char32_t code_point);

}  // namespace tweem::cp437
