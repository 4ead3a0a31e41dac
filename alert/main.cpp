// tweem: a full-screen alert that a long job has finished.
#include <new>

#include "alert/alert.h"

int main() {
  try {
    tweem::Console console;
    tweem::draw_panel(console);
    console.end_program();
  } catch (const tweem::ProgramEnded& ended) {
    return ended.status;
  }
}
