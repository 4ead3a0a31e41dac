// tweem: a full-screen alert that a long job has finished.
#include <new>

#include "alert/alert.h"

int main() {
  try {
    tweem::Console console;  // the start steps
    try {
      tweem::Alert alert(console);
      alert.draw_panel();
      while (alert.run_alert_cycle().empty()) {
      }
      alert.play_farewell();
    } catch (const std::bad_alloc&) {
      console.fatal_error(tweem::kOutOfMemory, nullptr);
    }
  } catch (const tweem::ProgramEnded& ended) {
    return ended.status;
  } catch (const std::bad_alloc&) {
    // Not even the console could be set up: the report is all there is to give.
    return tweem::report_without_console(tweem::kOutOfMemory);
  }
}
