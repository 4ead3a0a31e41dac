// A refused call while a tone sounds, through the program's own console: a 500 Hz tone,
// then a 40-Tick 800 Hz tone (about 2.3 s), then a colour out of range. The console
// reports the error and waits at its exit prompt; the tone must be cut before that.
#include "console/console.h"

int main() {
  try {
    tweem::Console console;
    console.play_tone(500, 4);
    console.play_tone(800, 40);  // returns as the 500 Hz tone ends
    console.set_colour(99, 0);
  } catch (const tweem::ProgramEnded& ended) {
    return ended.status;
  }
  return 1;
}
