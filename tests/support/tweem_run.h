// One run of the real tweem in a tmux pane over a screen full of text, with its sound
// captured through ALSA into a WAV file, its exit status and the terminal's settings
// before and after.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/tmux.h"

namespace tweem::test {

/// What was on the screen before tweem ran: a line of its own in every row.
std::string existing_line(int row, int columns);

struct RunOptions {
  int columns = 80;
  int rows = 25;
  int cursor_row = 10;   // where the cursor stands when tweem starts
  std::string before;    // a shell command run just before tweem
  std::string redirect;  // shell redirections for tweem, e.g. "</dev/null"
  std::string after;     // a shell command run after tweem, its status taken
};

class TweemRun {
 public:
  explicit TweemRun(const RunOptions& options);

  TmuxPane& pane() { return *pane_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path wav_path() const { return dir_ / "sound.wav"; }

  /// Waits until tweem has ended (and the settings after it were read).
  bool ended(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  /// The exit status as the shell saw it, with its line end: "0\n".
  std::string status() const { return read_file(dir_ / "status"); }
  std::string settings_before() const { return read_file(dir_ / "before"); }
  std::string settings_after() const { return read_file(dir_ / "after"); }
  /// The pane terminal's settings now, read from outside (`stty -g`).
  std::string settings_now();
  /// The pid of the running tweem.
  std::optional<std::string> pid();
  /// Waits until the first pass has ended: "COMPLETE!!" shows on the message line.
  bool alerting() { return shows(20, 32, "COMPLETE!!"); }
  /// Waits until row `row` of the pane shows `text` from column `column`.
  bool shows(int row, int column, const std::string& text,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  TempDir dir_;
  std::optional<TmuxPane> pane_;
};

}  // namespace tweem::test
