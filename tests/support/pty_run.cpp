/*
 * Starts a program on a pseudo-terminal and plays the terminal at its other end. Bytes from the
 * program come in through read_some, which appends them to output_, stamps them and lets
 * answer_queries reply to what they ask. The functions that wait for something call it as they
 * wait, since a program blocked on a full terminal or an unanswered query would not get any
 * further. Once exit_status has reaped the child, status_ holds the result and the destructor no
 * longer signals it.
 */
#include "support/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace tweem::test {

PtyProgram::PtyProgram(const PtyOptions& options) : options_(options) {
  std::ofstream(home_ / ".asoundrc") << "pcm.!default { type null }\n";
  std::vector<std::string> env = {"HOME=" + home_.path().string(), "TERM=xterm"};
  // An entry of the options replaces the default of the same name.
  for (const std::string& entry : options.environment) {
    // The name keeps its '=', so "TERM=dumb" removes "TERM=xterm" but would leave an entry such as
    // "TERMINFO=x" alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& old) { return old.starts_with(name); });
    env.push_back(entry);
  }
  const std::string program = options.program.empty() ? tweem_binary() : options.program;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = static_cast<unsigned short>(options.rows);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    if (!options.stdout_path.empty()) {
      const int out = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
      close(out);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
}

PtyProgram::~PtyProgram() {
  // A status means the child was already reaped, and its pid may by now belong to another process.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtyProgram::type(const std::string& bytes) {
  std::string_view left = bytes;
  while (!left.empty()) {
    // The device may take only part of the bytes, so the rest is offered again; an error drops
    // what is left.
    const ssize_t n = write(master_, left.data(), left.size());
    if (n <= 0) return;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtyProgram::signal(int number) const {
  kill(pid_, number);
}

bool PtyProgram::wait_for_output(const std::string& text, std::chrono::milliseconds timeout,
                                 std::size_t from) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The search covers all output since `from` after each read, so text split over two reads is
  // still found.
  while (output_.find(text, from) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(left)) return false;
  }
  return true;
}

std::optional<int> PtyProgram::exit_status(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    read_some(std::chrono::milliseconds(20));
  }
  // What it wrote last is still in the terminal.
  while (read_some(std::chrono::milliseconds(0))) {
  }
  return status_;
}

bool PtyProgram::stopped(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status)) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    read_some(std::chrono::milliseconds(20));
  }
}

bool PtyProgram::type_at_length(const std::string& bytes, std::chrono::milliseconds timeout) {
  // With O_NONBLOCK a write to a full device takes what fits instead of blocking, which leaves the
  // loop free to read; the old flags come back at the end because type() relies on blocking
  // writes.
  const int flags = fcntl(master_, F_GETFL);
  fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::size_t sent = 0;
  while (sent < bytes.size() && std::chrono::steady_clock::now() < until) {
    pollfd p{master_, POLLIN | POLLOUT, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    if ((p.revents & POLLIN) && !read_some(std::chrono::milliseconds(0))) break;
    if (p.revents & POLLOUT) {
      const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (p.revents & (POLLHUP | POLLERR)) break;
  }
  fcntl(master_, F_SETFL, flags);
  return sent == bytes.size();
}

bool PtyProgram::read_some(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  // Nothing to read means true for a positive timeout, as the terminal is still open, but false
  // for 0, which ends the drain loop in exit_status.
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return timeout.count() > 0;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output_.append(buffer, static_cast<std::size_t>(n));
  stamped_.add({buffer, static_cast<std::size_t>(n)}, std::chrono::steady_clock::now());
  answer_queries();
  return true;
}

// The earliest query past answered_to_ is handled first, whatever its place in the table. The
// offset moves only past a whole query, so one split over two reads is found once the rest
// arrives.
void PtyProgram::answer_queries() {
  struct Query {
    std::string_view asked;
    const std::optional<std::string>& answer;
  };
  const Query queries[] = {
      {"\x1b[>0q", options_.version_answer},  {"\x1b[?1042$p", options_.mode_answer},
      {"\x1b[?u", options_.keyboard_answer},  {"\x1b[6n", options_.cursor_answer},
      {"\x1b[c", options_.attributes_answer},
  };
  // Queries are answered in the order they were asked, each once.
  for (;;) {
    const Query* next = nullptr;
    std::size_t next_at = std::string::npos;
    for (const Query& query : queries) {
      const std::size_t at = output_.find(query.asked, answered_to_);
      if (at < next_at) next = &query, next_at = at;
    }
    if (next == nullptr) return;
    // A query without an answer is passed over too, or the loop would find it again for ever.
    if (next->answer) type(*next->answer);
    answered_to_ = next_at + next->asked.size();
  }
}

bool exited_with_zero(std::optional<int> status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

}  // namespace tweem::test
