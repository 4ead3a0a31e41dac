#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tweem {

namespace {

// Enough for an answer and keys typed around it; the rest waits in the device.
constexpr std::size_t kStartReadLimit = 4096;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number of at most five digits at `i`; none on no digit or too many.
std::optional<int> read_number(std::string_view bytes, std::size_t& i) {
  const std::size_t start = i;
  int value = 0;
  while (i < bytes.size() && is_digit(bytes[i])) {
    if (i - start == 5) return std::nullopt;
    value = value * 10 + (bytes[i] - '0');
    ++i;
  }
  if (i == start) return std::nullopt;
  return value;
}

// The kitty keyboard protocol's answer to its query: ESC [ ? flags u.
struct FlagsAnswer {
  int flags = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::optional<FlagsAnswer> find_flags_answer(std::string_view bytes) {
  for (std::size_t at = bytes.find("\x1b[?"); at != std::string_view::npos;
       at = bytes.find("\x1b[?", at + 1)) {
    std::size_t i = at + 3;
    const auto flags = read_number(bytes, i);
    if (flags && i < bytes.size() && bytes[i] == 'u') return FlagsAnswer{*flags, at, i + 1};
  }
  return std::nullopt;
}

}  // namespace

std::optional<CursorAnswer> find_cursor_answer(std::string_view bytes) {
  for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    const auto row = read_number(bytes, i);
    if (!row || i >= bytes.size() || bytes[i] != ';') continue;
    ++i;
    const auto column = read_number(bytes, i);
    if (!column || i >= bytes.size() || bytes[i] != 'R') continue;
    if (*row < 1 || *column < 1) continue;
    return CursorAnswer{{*row, *column}, at, i + 1};
  }
  return std::nullopt;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else {
      return;  // the reader has gone: nothing more can be shown there
    }
  }
}

namespace {

int find_terminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (::isatty(STDOUT_FILENO)) return STDOUT_FILENO;
  if (::isatty(STDIN_FILENO)) return STDIN_FILENO;
  return -1;
}

}  // namespace

Terminal::Terminal() : Terminal(find_terminal()) {
  owns_fd_ = fd_ > STDERR_FILENO;
}

Terminal::Terminal(int fd) : fd_(fd) {
  winsize size{};
  if (fd_ >= 0 && ::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    width_ = size.ws_col;
    // The scrolling view needs a row above the last one: a one-row terminal is taken as
    // two rows, the second of which it does not show.
    height_ = std::max<int>(size.ws_row, 2);
  }
  // Learning what the terminal can show is not configuration: COLORTERM is how
  // terminals announce 24-bit colour.
  const char* colour_term = std::getenv("COLORTERM");
  true_colour_ = colour_term != nullptr &&
                 (std::strcmp(colour_term, "truecolor") == 0 || std::strcmp(colour_term, "24bit") == 0);
}

Terminal::~Terminal() {
  restore_mode();
  if (owns_fd_) ::close(fd_);
}

void Terminal::enter_raw_mode() {
  if (fd_ < 0 || raw_ || ::tcgetattr(fd_, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_iflag &= ~(BRKINT    // a break condition is no signal
                   | ICRNL   // Enter stays 13, Ctrl+J stays 10
                   | INLCR | IGNCR
                   | INPCK | ISTRIP  // all eight bits of every byte
                   | IXON);  // Ctrl+S and Ctrl+Q are keys, not flow control
  raw.c_oflag &= ~OPOST;     // bytes go out exactly as written
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~(ECHO      // keys are not shown
                   | ICANON  // keys arrive one by one, not by lines
                   | IEXTEN  // Ctrl+V is a key
                   | ISIG);  // Ctrl+C and Ctrl+\ are keys, not signals
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed ahead must stay in the queue.
  if (::tcsetattr(fd_, TCSANOW, &raw) == 0) {
    raw_ = true;
    raw_settings_ = raw;
  }
}

void Terminal::apply_saved_mode() const {
  if (raw_) ::tcsetattr(fd_, TCSANOW, &saved_);
}

void Terminal::apply_raw_mode() const {
  if (raw_) ::tcsetattr(fd_, TCSANOW, &raw_settings_);
}

void Terminal::restore_mode() {
  if (!raw_) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  raw_ = false;
}

std::optional<Position> Terminal::query_cursor(std::chrono::milliseconds deadline) {
  if (fd_ < 0) return std::nullopt;
  // The keyboard protocol query goes first: a terminal that knows it answers before the
  // cursor answer, one that does not answers only the cursor query.
  write("\x1b[?u\x1b[6n");
  answer_outstanding_ = true;
  const auto until = std::chrono::steady_clock::now() + deadline;
  const std::size_t scan_from = pending_input_.size();
  while (pending_input_.size() - scan_from < kStartReadLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_input(left)) break;
    const std::string_view scanned = std::string_view(pending_input_).substr(scan_from);
    const auto answer = find_cursor_answer(scanned);
    if (!answer) continue;
    const auto flags = find_flags_answer(scanned.substr(0, answer->begin));
    pending_input_.erase(scan_from + answer->begin, answer->end - answer->begin);
    if (flags) {
      keyboard_flags_ = flags->flags;
      pending_input_.erase(scan_from + flags->begin, flags->end - flags->begin);
    }
    answer_outstanding_ = false;
    return answer->position;
  }
  return std::nullopt;
}

bool Terminal::read_input(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return ready == 0;
  char buffer[256];
  ssize_t n;
  do {
    n = ::read(fd_, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  pending_input_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

void Terminal::discard_input() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
  pending_input_.clear();
}

void Terminal::write(std::string_view bytes) {
  if (fd_ < 0 || bytes.empty()) return;
  std::lock_guard lock(output_lock_);
  write_all(fd_, bytes);
}

}  // namespace tweem
