// A refused call while a tone sounds, through the program's own console: a 500 Hz tone,
// then a 40-Tick 800 Hz tone (about 2.3 s), then, 300 ms into that tone, a colour out of range. The
// console reports the error and waits at its exit prompt; the tone must be cut before that.
#include <thread>

#include "console/console.h"

int main() {
  try {
    tweem::Console console;
    console.play_tone(500, 4);
    console.play_tone(800, 40);  // returns as the 500 Hz tone ends
    // The 800 Hz tone sounds for a while first: a sound card opened on the tone clock's
    // thread is surely playing by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    console.set_colour(99, 0);
  } catch (const tweem::ProgramEnded& ended) {
    return ended.status;
  }
  return 1;
}
