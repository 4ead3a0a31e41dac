// A real terminal for the end-to-end tests: a tmux server of the test's own, one pane of
// a given size running a plain shell, driven with send-keys and read with capture-pane.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/vterm_screen.h"

namespace tweem::test {

/// A temporary directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// Runs `command` with /bin/sh and returns its standard output.
std::string run_command(const std::string& command);

/// Reads a whole file; empty when it does not exist.
std::string read_file(const std::filesystem::path& path);

/// Waits until `ready` holds, polling every 20 ms, for at most `timeout`.
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// Quotes a string for the shell.
std::string shell_quote(const std::string& text);

class TmuxPane {
 public:
  /// A pane of `columns` by `rows` running `sh`, with no user configuration, in `home`.
  TmuxPane(int columns, int rows, const std::filesystem::path& home);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  /// Types `line` into the pane, then Enter.
  void type_line(const std::string& line);
  /// tmux send-keys with key names (e.g. "Enter", "F1", "C-c").
  void send_keys(const std::string& keys);
  /// What the pane shows, colours and all, in a terminal emulator of the same size.
  std::unique_ptr<VtermScreen> screen() const;
  /// The pane's cursor (row and column from 1) and whether its mark shows.
  struct Cursor {
    int row = 0;
    int column = 0;
    bool visible = false;
  };
  Cursor cursor() const;
  /// The pane's terminal device: what is written to it shows in the pane.
  std::string tty() const;
  /// Runs a tmux command against this server, returning its output.
  std::string tmux(const std::string& arguments) const;
  int columns() const { return columns_; }
  int rows() const { return rows_; }

 private:
  std::string socket_;
  int columns_;
  int rows_;
};

/// The tweem binary under test.
std::string tweem_binary();

}  // namespace tweem::test
