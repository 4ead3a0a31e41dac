// A real terminal emulator (libvterm) that the tests feed the program's output into, to
// read back what a terminal would show: every cell's character, colours and blink, and
// the cursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace tweem::test {

/// A colour as the terminal holds it: one of the 256 indexed colours, 24-bit, or the
/// terminal's default.
struct TermColour {
  enum class Kind { default_colour, indexed, rgb } kind = Kind::default_colour;
  std::uint32_t value = 0;  // the index, or 0xRRGGBB
  friend bool operator==(const TermColour&, const TermColour&) = default;
};

struct TermCell {
  char32_t character = ' ';
  TermColour foreground;
  TermColour background;
  bool blink = false;
};

class VtermScreen {
 public:
  VtermScreen(int rows, int columns);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void feed(std::string_view bytes);
  /// Row and column count from 1.
  TermCell cell(int row, int column) const;
  /// The characters of a row, columns `first`..`last`, as UTF-8.
  std::string text(int row, int first, int last) const;
  std::string text(int row) const { return text(row, 1, columns_); }
  int cursor_row() const;
  int cursor_column() const;
  bool cursor_visible() const { return cursor_visible_; }

 private:
  static int on_settermprop(int prop, void* value, void* user);
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_;
  int columns_;
  bool cursor_visible_ = true;
};

/// How a terminal holds text-mode colour `colour` (0..15) as tweem sends it: an index of
/// the 16-colour palette, or the standard 24-bit value.
TermColour text_mode_colour(int colour, bool true_colour);

/// UTF-8 of one code point.
std::string utf8_of(char32_t code_point);

}  // namespace tweem::test
