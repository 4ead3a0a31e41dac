/*
 * Runs shell commands for the tests and drives a tmux server through them. A TmuxPane names a
 * socket of its own, and its methods build argument strings for tmux(), which hands them to
 * run_command() and returns what was printed. Since commands go through a shell, text that must
 * arrive intact passes shell_quote() first. To read the pane back, screen() replays a capture into
 * a VtermScreen of the same size.
 */
#include "support/tmux.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tweem::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tweem-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the path is taken from the buffer
  // after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure instead of throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // A command that could not be started gives the same empty string as one that printed nothing.
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    // The time is checked after `ready` has failed, so the condition is tried at least once even
    // with a zero timeout.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes: close them, add an escaped quote, open them
      // again. it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string tweem_binary() {
  return TWEEM_BINARY;
}

TmuxPane::TmuxPane(int columns, int rows, const fs::path& home) : columns_(columns), rows_(rows) {
  static std::atomic<int> counter{0};
  // The pid keeps test processes running side by side apart, the counter the panes within one
  // process.
  socket_ = "tweem-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  // A plain shell with a short prompt; the pane's terminal is tmux's own.
  std::string shell = "env -i HOME=" + shell_quote(home.string()) +
                      " PATH=/usr/local/bin:/usr/bin:/bin PS1='$ ' TERM=screen";
  // A sanitizer's settings reach the program under test.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // env -i has emptied the environment, so a variable that is set has to be named again on the
    // command line.
    if (const char* value = std::getenv(name))
      shell += " " + std::string(name) + "=" + shell_quote(value);
  }
  shell += " sh";
  // The whole command is quoted again, though HOME's value already is: the shell that starts tmux
  // strips one layer.
  tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
       " " + shell_quote(shell));
  // The status line would take a row from the pane.
  tmux("set-option -g status off");
  // tmux sizes a detached session's window from these.
  tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  wait_until([this] { return tmux("capture-pane -p").find('$') != std::string::npos; });
}

TmuxPane::~TmuxPane() {
  tmux("kill-server");
}

std::string TmuxPane::tmux(const std::string& arguments) const {
  return run_command("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

void TmuxPane::type_line(const std::string& line) {
  // With -l the text is sent as characters, so a line reading "Enter" is typed out; the real Enter
  // needs a call without it.
  tmux("send-keys -l " + shell_quote(line));
  tmux("send-keys Enter");
}

void TmuxPane::send_keys(const std::string& keys) {
  // Left unquoted so that the shell splits "C-c Enter" into two keys.
  tmux("send-keys " + keys);
}

std::unique_ptr<VtermScreen> TmuxPane::screen() const {
  auto screen = std::make_unique<VtermScreen>(rows_, columns_);
  // -e keeps the colour sequences and -N the trailing spaces, which may carry a background colour.
  const std::string captured = tmux("capture-pane -p -e -N");
  std::istringstream lines(captured);
  std::string line;
  // capture-pane carries the colours from one line to the next, so they are never reset
  // between lines.
  for (int row = 1; row <= rows_ && std::getline(lines, line); ++row) {
    // Placing the cursor for each row avoids line feeds, which could scroll the screen after the
    // last row.
    screen->feed("\x1b[" + std::to_string(row) + ";1H");
    screen->feed(line);
  }
  return screen;
}

std::string TmuxPane::tty() const {
  std::string tty = tmux("display-message -p '#{pane_tty}'");
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  return tty;
}

TmuxPane::Cursor TmuxPane::cursor() const {
  std::istringstream fields(tmux("display-message -p '#{cursor_y} #{cursor_x} #{cursor_flag}'"));
  Cursor cursor;
  int flag = 0;
  fields >> cursor.row >> cursor.column >> flag;
  // tmux counts from 0: a cursor_y of 9 is row 10.
  ++cursor.row;
  ++cursor.column;
  cursor.visible = flag != 0;
  return cursor;
}

}  // namespace tweem::test
