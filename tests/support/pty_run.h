// A program on a pseudo-terminal whose other end is the test: it sees every byte the
// program writes and answers the start queries as a terminal of a chosen kind would, each
// once, in the order they were asked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/sync.h"
#include "support/tmux.h"

namespace tweem::test {

struct PtyOptions {
  int columns = 80;
  int rows = 25;
  /// The program to run; tweem when empty.
  std::string program;
  /// The answer to the cursor query `ESC [ 6 n`; none: the terminal never answers.
  std::optional<std::string> cursor_answer = "\x1b[10;1R";
  /// The answer to the keyboard protocol query `ESC [ ? u`; none: the terminal does not
  /// speak that protocol and ignores the query.
  std::optional<std::string> keyboard_answer;
  /// The answer to XTVERSION `ESC [ > 0 q`; none: the terminal ignores it (VTE, the
  /// Linux console).
  std::optional<std::string> version_answer;
  /// The answer to DECRQM of bell-urgency mode `ESC [ ? 1042 $ p`; none: ignored.
  std::optional<std::string> mode_answer;
  /// The answer to primary device attributes `ESC [ c`, which every terminal gives;
  /// none: a terminal that answers nothing at all.
  std::optional<std::string> attributes_answer = "\x1b[?62;22c";
  /// When not empty, standard output goes to this file; the terminal stays the program's
  /// controlling terminal.
  std::string stdout_path;
  /// "NAME=value" entries beside HOME (a fresh directory with sound to a null device)
  /// and TERM=xterm, which an entry of the same name replaces.
  std::vector<std::string> environment;
};

class PtyProgram {
 public:
  explicit PtyProgram(const PtyOptions& options);
  ~PtyProgram();  // kills the program if it still runs
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const TempDir& home() const { return home_; }

  /// Writes `bytes` as typed keys.
  void type(const std::string& bytes);
  void signal(int number) const;
  /// Reads until `text` is in what the program wrote after `from` (an offset into
  /// output()), or `timeout` passes.
  bool wait_for_output(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::size_t from = 0);
  /// Reads, answering, until the program ends; its wait status, none on a time-out.
  std::optional<int> exit_status(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Types more than the device holds: writes as the program reads, reading what it
  /// writes meanwhile so that neither side waits on the other. False if it stopped reading.
  bool type_at_length(const std::string& bytes,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Reads what the program wrote within `timeout`, answering; false once the terminal
  /// is closed.
  bool read_some(std::chrono::milliseconds timeout);
  /// Until the program stops (SIGTSTP took effect), reading meanwhile.
  bool stopped(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  const std::string& output() const { return output_; }
  /// The same, with the length it had reached after each read and when.
  const StampedOutput& stamped() const { return stamped_; }

 private:
  void answer_queries();

  PtyOptions options_;
  TempDir home_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
  StampedOutput stamped_;
  std::size_t answered_to_ = 0;  // queries before this offset are answered
};

/// Whether a wait status is a normal exit with status 0.
bool exited_with_zero(std::optional<int> status);

}  // namespace tweem::test
