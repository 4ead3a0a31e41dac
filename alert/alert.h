// The alert sequence: the panel, the alert cycle and the farewell, drawn and sounded
// through the console's operations with literal positions, colours, texts and tones.
#pragma once

#include "console/console.h"

namespace tweem {

class Alert {
 public:
  explicit Alert(Console& console) : console_(console) {}

  /// Paints the framed box with its shadow over rows 17 to 22, with the title line, the
  /// empty bar line and the message line. Leaves the colour at 4,0 and the cursor at
  /// row 21, column 1.
  void draw_panel();

  /// One pass: the 500 Hz tone and the rightward wipe of the bar, the 800 Hz tone and the
  /// leftward wipe, the blinking name and "COMPLETE!!", the date and time, one key poll.
  /// Returns the key (empty when none was pressed).
  Text run_alert_cycle();

  /// The thank-you line and the falling run of tones, then the end of the program.
  [[noreturn]] void play_farewell();

 private:
  Console& console_;
  // The alert's own variables, kept for the whole run.
  Text upper_half_;
  Text lower_half_;
  float sweep_column_ = 0;
  Text last_key_;
  float farewell_frequency_ = 0;
};

}  // namespace tweem
