#include "alert/alert.h"

namespace tweem {

void draw_panel(Console& console) {
  console.set_colour(0, 1);

  // The frame.
  console.move_cursor(17, 7);
  console.write_text(console.char_text(213));
  console.write_text(console.repeat_text(67, 205));
  console.write_line(console.char_text(184));
  for (int row = 18; row <= 20; ++row) {
    console.move_cursor(row, 7);
    console.write_text(console.char_text(179));
    console.move_cursor(row, 75);
    console.write_line(console.char_text(179));
  }
  console.move_cursor(21, 7);
  console.write_text(console.char_text(212));
  console.write_text(console.repeat_text(67, 205));
  console.write_line(console.char_text(190));

  // The shadow, below and to the right.
  console.set_colour(8, 0);
  console.move_cursor(22, 8);
  console.write_line(console.repeat_text(69, 219));
  for (int row = 17; row <= 21; ++row) {
    console.move_cursor(row, 76);
    console.write_line(console.char_text(219));
  }

  // The three inner lines.
  const Text blank_line(67, ' ');
  console.set_colour(7, 0);
  console.move_cursor(18, 8);
  console.write_line(blank_line);
  console.move_cursor(18, 9);
  console.write_line("Tralliphonix Ver. 4.00 *                       * Vexlorn 08/14/91 ");
  console.move_cursor(19, 8);
  console.write_line(blank_line);
  console.move_cursor(20, 8);
  console.write_line(blank_line);
  console.move_cursor(20, 9);
  console.write_line("       The Transfer is            ****      /       to Continue.. ");

  // The two key names of the prompt.
  console.set_colour(4, 0);
  console.move_cursor(20, 48);
  console.write_line("Enter");
  console.move_cursor(20, 54);
  console.write_line("Return");
}

}  // namespace tweem
