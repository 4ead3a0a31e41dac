// The key poll in a loop, for the end-to-end tests. Run in a terminal, it sets the terminal
// up as the program does (raw mode, the cursor query, the kitty keyboard mode where the
// terminal has it), then writes each non-empty Key Text as hex, one line each, to OUTPUT,
// until COUNT keys have come or the input has ended; then it puts the terminal back.
// OUTPUT.ready appears once the terminal is set up and keys may be sent.
//
// Usage: key_probe OUTPUT COUNT
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "console/keyboard.h"
#include "console/terminal.h"

namespace {

std::string hex(const tweem::Text& text) {
  std::string out;
  for (unsigned char b : text) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, out.empty() ? "%02x" : " %02x", b);
    out += buffer;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: key_probe OUTPUT COUNT\n");
    return 2;
  }
  const std::string output = argv[1];
  const int count = std::atoi(argv[2]);

  tweem::Terminal terminal;
  terminal.enter_raw_mode();
  terminal.query_cursor(std::chrono::milliseconds(500));
  tweem::Keyboard keyboard(terminal, ::isatty(STDIN_FILENO) != 0);
  terminal.write(keyboard.push_sequence());
  std::ofstream(output + ".ready") << "ready\n";

  std::ofstream keys(output, std::ios::app);
  for (int seen = 0; seen < count;) {
    const auto key = keyboard.poll_key();
    if (!key) break;
    if (!key->empty()) {
      keys << hex(*key) << '\n' << std::flush;
      ++seen;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the alert polls once a pass
  }
  terminal.write(keyboard.pop_sequence());
  terminal.restore_mode();
  return 0;
}
