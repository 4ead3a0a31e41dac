/*
 * Runs tweem from a generated shell script inside a tmux pane. The constructor writes the sound
 * setup and the script into a temporary directory, then types the command that starts it; the
 * script leaves its results there as files. The other methods poll those files, the process list
 * or the pane's screen.
 */
#include "support/tweem_run.h"

#include <fstream>

namespace tweem::test {

std::string existing_line(int row, int columns) {
  // The letter depends on the column alone: after "row7:" (5 characters) comes 'f', as in column 6
  // of the other rows.
  std::string line = "row" + std::to_string(row) + ":";
  while (static_cast<int>(line.size()) < columns) line += static_cast<char>('a' + line.size() % 26);
  return line;
}

TweemRun::TweemRun(const RunOptions& options) {
  // ALSA's default device writes what tweem plays into a WAV file, as fast as it comes.
  std::ofstream(dir_ / ".asoundrc") << "pcm.!default { type file slave.pcm { type null } file \""
                                    << wav_path().string() << "\" format \"wav\" }\n";
  // The directory is the pane's HOME, which is where ALSA looks for .asoundrc, so that file is
  // written first.
  pane_.emplace(options.columns, options.rows, dir_.path());
  std::string script = "stty -g > before\n";
  for (int row = 1; row <= options.rows; ++row) {
    // printf in the script turns \033 into the escape character. No newline follows the text, so
    // filling the last row does not scroll.
    script += "printf '\\033[" + std::to_string(row) + ";1H%s' " +
              shell_quote(existing_line(row, options.columns)) + "\n";
  }
  script += "printf '\\033[" + std::to_string(options.cursor_row) + ";1H'\n";
  script += options.before + "\n";
  script += shell_quote(tweem_binary()) + " " + options.redirect + "\n";
  // $? is saved before `after` can change it. The closing sleep replaces the script's shell, so no
  // prompt is drawn over the final screen.
  script += "echo $? > status\n" + options.after + "\nstty -g > after\nexec sleep 600\n";
  std::ofstream(dir_ / "script.sh") << script;
  pane_->type_line("cd " + shell_quote(dir_.path().string()) + " && sh script.sh");
}

bool TweemRun::ended(std::chrono::milliseconds timeout) {
  // The shell creates the file empty before stty fills it, so content, not existence, marks the
  // end.
  return wait_until([&] { return !settings_after().empty(); }, timeout);
}

std::string TweemRun::settings_now() {
  std::string tty = pane_->tmux("display-message -p '#{pane_tty}'");
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  // stty reports on its standard input, here the pane's device.
  return run_command("stty -g < " + shell_quote(tty));
}

std::optional<std::string> TweemRun::pid() {
  const std::string shell = pane_->tmux("display-message -p '#{pane_pid}'");
  std::string pid;
  wait_until([&] {
    // Two levels down: the pane's shell runs the script's sh, whose child is tweem.
    pid = run_command("pgrep -P \"$(pgrep -P " + std::to_string(std::stoi(shell)) +
                      " -x sh)\" -x tweem");
    return !pid.empty();
  });
  if (pid.empty()) return std::nullopt;
  return pid.substr(0, pid.find('\n'));
}

bool TweemRun::shows(int row, int column, const std::string& text,
                     std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        const auto screen = pane_->screen();
        // The offset is in bytes, not columns: a ▄ before `column` counts three.
        const std::string before = screen->text(row, 1, column - 1);
        return screen->text(row).compare(before.size(), text.size(), text) == 0;
      },
      timeout);
}

}  // namespace tweem::test
