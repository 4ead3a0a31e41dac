// The code page 437 table checked against tables that are not the program's own: the C
// library's CP437 converter for the printable bytes, and the glyphs that the PC showed for
// the control bytes, written out here.
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cstring>
#include <optional>

#include "console/cp437.h"

namespace tweem {
namespace {

// The code point the system's converter gives for one byte of code page 437.
std::optional<char32_t> system_cp437(unsigned char byte) {
  const iconv_t convert = iconv_open("UTF-32LE", "CP437");
  if (convert == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* in_at = in;
  char* out_at = reinterpret_cast<char*>(out);
  std::size_t in_left = 1, out_left = sizeof out;
  const std::size_t done = iconv(convert, &in_at, &in_left, &out_at, &out_left);
  iconv_close(convert);
  if (done == static_cast<std::size_t>(-1) || out_left != 4) return std::nullopt;
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

TEST(Cp437TableTest, PrintableBytesShowWhatTheSystemsConverterSays) {
  ASSERT_TRUE(system_cp437('A').has_value()) << "no CP437 converter in the C library";
  for (int code = 32; code <= 254; ++code) {
    if (code == 127) continue;  // a control byte to the converter, a glyph on screen
    SCOPED_TRACE(code);
    EXPECT_EQ(cp437::code_points[code], system_cp437(static_cast<unsigned char>(code)));
  }
}

TEST(Cp437TableTest, ControlBytesShowThePcGlyphsAndTheBlanksAreBlank) {
  // What the PC's character generator drew for 1..31 and 127.
  const std::u32string controls = U"☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  ASSERT_EQ(controls.size(), 31u);
  for (int code = 1; code <= 31; ++code) {
    EXPECT_EQ(cp437::code_points[code], controls[static_cast<std::size_t>(code - 1)]) << code;
  }
  EXPECT_EQ(cp437::code_points[127], U'⌂');
  EXPECT_EQ(cp437::code_points[0], U' ');
  EXPECT_EQ(cp437::code_points[255], U' ');
}

TEST(Cp437TableTest, Utf8OfEachGlyphIsItsCodePoint) {
  for (int code = 0; code <= 255; ++code) {
    const std::string_view bytes = cp437::utf8(static_cast<std::uint8_t>(code));
    // Decoded by hand: one to three bytes for everything code page 437 shows.
    char32_t decoded = 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() == 1) {
      decoded = b(0);
    } else if (bytes.size() == 2) {
      decoded = (b(0) & 0x1f) << 6 | (b(1) & 0x3f);
    } else if (bytes.size() == 3) {
      decoded = (b(0) & 0x0f) << 12 | (b(1) & 0x3f) << 6 | (b(2) & 0x3f);
    }
    EXPECT_EQ(decoded, cp437::code_points[code]) << code;
  }
}

}  // namespace
}  // namespace tweem
