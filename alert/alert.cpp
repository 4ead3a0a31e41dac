#include "alert/alert.h"

#include <cmath>

namespace tweem {

namespace {

// Positions and frequencies are counted with single-precision reals and taken to the
// nearest whole number, ties to even.
int nearest(float value) {
  return static_cast<int>(std::nearbyint(value));
}

}  // namespace

void Alert::draw_panel() {
  Console& c = console_;
  c.set_colour(0, 1);

  // The frame.
  c.move_cursor(17, 7);
  c.write_text(c.char_text(213));
  c.write_text(c.repeat_text(67, 205));
  c.write_line(c.char_text(184));
  for (int row = 18; row <= 20; ++row) {
    c.move_cursor(row, 7);
    c.write_text(c.char_text(179));
    c.move_cursor(row, 75);
    c.write_line(c.char_text(179));
  }
  c.move_cursor(21, 7);
  c.write_text(c.char_text(212));
  c.write_text(c.repeat_text(67, 205));
  c.write_line(c.char_text(190));

  // The shadow, below and to the right.
  c.set_colour(8, 0);
  c.move_cursor(22, 8);
  c.write_line(c.repeat_text(69, 219));
  for (int row = 17; row <= 21; ++row) {
    c.move_cursor(row, 76);
    c.write_line(c.char_text(219));
  }

  // The three inner lines.
  const Text blank_line(67, ' ');
  c.set_colour(7, 0);
  c.move_cursor(18, 8);
  c.write_line(blank_line);
  c.move_cursor(18, 9);
  c.write_line("Tralliphonix Ver. 4.00 *                       * Vexlorn 08/14/91 ");
  c.move_cursor(19, 8);
  c.write_line(blank_line);
  c.move_cursor(20, 8);
  c.write_line(blank_line);
  c.move_cursor(20, 9);
  c.write_line("       The Transfer is            ****      /       to Continue.. ");

  // The two key names of the prompt.
  c.set_colour(4, 0);
  c.move_cursor(20, 48);
  c.write_line("Enter");
  c.move_cursor(20, 54);
  c.write_line("Return");
}

Text Alert::run_alert_cycle() {
  Console& c = console_;
  c.play_tone(500, 4);
  c.set_colour(2, 0);
  upper_half_ = c.char_text(223);
  lower_half_ = c.char_text(220);

  // Each step writes ▄ at the sweep column and ▀ just right of it; nothing is erased
  // behind, so the bar turns from one half to the other.
  for (sweep_column_ = 9; !(sweep_column_ > 73); sweep_column_ += 1) {
    c.move_cursor(19, nearest(sweep_column_));
    c.write_text(lower_half_);
    c.write_line(upper_half_);
  }

  c.play_tone(800, 4);
  for (sweep_column_ = 72; !(sweep_column_ < 8); sweep_column_ += -1) {
    c.move_cursor(19, nearest(sweep_column_));
    c.write_text(lower_half_);
    c.write_line(upper_half_);
  }

  c.set_colour(20, 0);
  c.move_cursor(20, 32);
  c.write_line("COMPLETE!!");
  c.move_cursor(20, 9);
  c.write_line("TWEEM");

  c.set_colour(14, 0);
  c.move_cursor(18, 34);
  c.write_line(c.date_text());
  c.move_cursor(18, 47);
  c.write_line(c.time_text());

  last_key_ = c.poll_key();
  return last_key_;
}

void Alert::play_farewell() {
  Console& c = console_;
  c.move_cursor(19, 8);
  c.set_colour(2, 1);
  c.write_line("         ********    Thank you for using TWEEM    ********         ");
  // 1000, 925, ... 550 Hz: seven tones; 475 is below the limit.
  for (farewell_frequency_ = 1000; !(farewell_frequency_ < 500); farewell_frequency_ += -75) {
    c.play_tone(nearest(farewell_frequency_), 1);
  }
  c.end_program();
}

}  // namespace tweem
