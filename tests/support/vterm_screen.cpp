/*
 * Wraps libvterm so that tests can feed it terminal output and ask what is on the screen. Bytes go
 * in through feed(), which updates libvterm's own cell grid; cell() and text() read that grid on
 * demand, and colour_of() turns its colours into comparable TermColour values. Cursor visibility
 * is the exception: it arrives by callback and is kept in the object. Rows and columns count from
 * 1 here and from 0 in libvterm.
 */
#include "support/vterm_screen.h"

#include <vterm.h>

#include <stdexcept>

namespace tweem::test {

namespace {

TermColour colour_of(const VTermColor& colour, bool foreground) {
  // Tested first because the default marks are flags beside the colour's type: a default colour
  // also counts as indexed or RGB.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return {};
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) return {TermColour::Kind::indexed, colour.indexed.idx};
  return {TermColour::Kind::rgb, (static_cast<std::uint32_t>(colour.rgb.red) << 16) |
                                     (static_cast<std::uint32_t>(colour.rgb.green) << 8) |
                                     colour.rgb.blue};
}

}  // namespace

TermColour text_mode_colour(int colour, bool true_colour) {
  // Text mode has blue in bit 0 and red in bit 2, ANSI the reverse, so 1 (blue) becomes 4 and 4
  // (red) becomes 1.
  static constexpr std::uint32_t ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  static constexpr std::uint32_t rgb[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  if (true_colour) return {TermColour::Kind::rgb, rgb[colour & 15]};
  // Bit 8, brightness, is kept as it is: 9 becomes 8 + 4 = 12.
  return {TermColour::Kind::indexed, (colour & 8) + ansi[colour & 7]};
}

std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes, with 4, 6 and 6 bits of the code point: ▄ (U+2584) becomes E2 96 84.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

int VtermScreen::on_settermprop(int prop, void* value, void* user) {
  // `user` is the pointer given to vterm_screen_set_callbacks, as a static function has no object
  // of its own.
  auto* self = static_cast<VtermScreen*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) {
    self->cursor_visible_ = static_cast<VTermValue*>(value)->boolean != 0;
  }
  return 1;
}

VtermScreen::VtermScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  if (vt_ == nullptr) throw std::runtime_error("vterm_new failed");
  // Without this the bytes of a ▄ would be taken as separate characters.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer and does not copy the struct, so it has to outlive the screen;
  // being static, one serves all instances.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      return on_settermprop(prop, value, user);
    };
    return c;
  }();
  // Set before the reset, so that properties the reset sets are reported too. `this` is registered
  // here, so the object must stay at its address.
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
}

VtermScreen::~VtermScreen() {
  // This frees the screen layer as well; screen_ is owned by vt_.
  vterm_free(vt_);
}

void VtermScreen::feed(std::string_view bytes) {
  // The parser keeps its state between calls, so a sequence may be split across two feeds.
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

TermCell VtermScreen::cell(int row, int column) const {
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
  TermCell out;
  // A cell nothing was written to holds 0 and reads as a space. Combining marks after the first
  // code point are left out.
  out.character = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
  out.foreground = colour_of(c.fg, true);
  out.background = colour_of(c.bg, false);
  out.blink = c.attrs.blink != 0;
  return out;
}

std::string VtermScreen::text(int row, int first, int last) const {
  std::string out;
  // When `last` is below `first` the result is empty; TweemRun::shows relies on this for column 1.
  for (int column = first; column <= last; ++column) out += utf8_of(cell(row, column).character);
  return out;
}

int VtermScreen::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int VtermScreen::cursor_column() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

}  // namespace tweem::test
