// tweem: a full-screen alert that a long job has finished.
#include <new>
#include <optional>

#include "alert/alert.h"

namespace {

// The functions below are never inlined, so that memory running out in one is reported at
// the place just after its call in main: addr2line names that line.

// The start steps. The console reports what runs out in its own steps; this catches
// what ran out before it could.
[[gnu::noinline]] void set_up(std::optional<tweem::Console>& console) {
  try {
    console.emplace();
  } catch (const std::bad_alloc&) {
    throw tweem::ProgramEnded{
        tweem::report_without_console(tweem::kOutOfMemory, __builtin_return_address(0))};
  }
}

// One part of the alert; the console reports its own refusals.
template <typename Part>
[[gnu::noinline]] void run_part(tweem::Console& console, Part part) {
  try {
    part();
  } catch (const std::bad_alloc&) {
    console.fatal_error(tweem::kOutOfMemory, __builtin_return_address(0));
  }
}

}  // namespace

int main() {
  tweem::keep_library_messages_off_the_terminal();
  try {
    std::optional<tweem::Console> console;
    set_up(console);
    tweem::Alert alert(*console);
    run_part(*console, [&] { alert.draw_panel(); });
    run_part(*console, [&] {
      while (alert.run_alert_cycle().empty()) {
      }
    });
    run_part(*console, [&] { alert.play_farewell(); });
  } catch (const tweem::ProgramEnded& ended) {
    return ended.status;
  }
}
