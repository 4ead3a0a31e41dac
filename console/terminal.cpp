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

// Key bytes typed ahead that the cursor query gathers at most; the rest waits in the
// device.
constexpr std::size_t kStartKeysLimit = 4096;

// The mode start_queries() asks about: xterm's bell urgency.
constexpr int kBellUrgencyMode = 1042;

// What the keys and the screen need, asked wherever standard output goes; nothing more is
// asked when the answers would not be used.
constexpr std::string_view kCursorQueries =
    "\x1b[?u"   // the kitty keyboard protocol's flags, answered before the position
    "\x1b[6n";  // the cursor position

}  // namespace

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
  true_colour_ = colour_term != nullptr && (std::strcmp(colour_term, "truecolor") == 0 ||
                                            std::strcmp(colour_term, "24bit") == 0);
}

Terminal::~Terminal() {
  restore_mode();
  if (owns_fd_) ::close(fd_);
}

void Terminal::enter_raw_mode() {
  if (fd_ < 0 || raw_ || ::tcgetattr(fd_, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_iflag &= ~(BRKINT                            // a break condition is no signal
                   | ICRNL                           // Enter stays 13, Ctrl+J stays 10
                   | INLCR | IGNCR | INPCK | ISTRIP  // all eight bits of every byte
                   | IXON);                          // Ctrl+S and Ctrl+Q are keys, not flow control
  raw.c_oflag &= ~OPOST;                             // bytes go out exactly as written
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

std::optional<Position> Terminal::query_cursor(std::chrono::milliseconds deadline,
                                               StartQueries queries) {
  if (fd_ < 0) return std::nullopt;
  const bool all = queries == StartQueries::all;
  // One write, one round trip: a terminal answers in order, so the answer to the last
  // query sent tells that every answer that is coming has come.
  if (all) {
    write(start_queries());
    replies_.expect_mode_report(kBellUrgencyMode);
    replies_.expect_device_attributes();
  } else {
    write(kCursorQueries);
  }
  replies_.expect_cursor_answer();
  const auto waiting = [&] {
    return all ? replies_.device_attributes_outstanding() : replies_.cursor_answer_outstanding();
  };
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (waiting() && pending_input_.size() < kStartKeysLimit) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_input(left)) break;
  }
  // What came later is dropped: the keyboard mode and what is written for the terminal
  // are settled at start.
  keyboard_flags_ = replies_.keyboard_flags();
  const std::optional<int> bell_urgency = replies_.mode_report();
  answers_ = Answers{
      .xtversion = xtversion_text(replies_.version_answer()),
      .bell_urgency = bell_urgency ? mode_state(*bell_urgency) : ModeState::unknown,
      .keyboard_protocol = keyboard_flags_.has_value(),
  };
  if (replies_.cursor_answer_outstanding()) return std::nullopt;
  return replies_.cursor_position();
}

bool Terminal::read_input(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  using Clock = std::chrono::steady_clock;
  // A held beginning is given up at its moment, whatever the caller's timeout.
  if (replies_.holding()) {
    const auto until_given_up =
        std::chrono::ceil<std::chrono::milliseconds>(replies_.held_until() - Clock::now());
    const auto capped = std::max(until_given_up, std::chrono::milliseconds(0));
    if (timeout.count() < 0 || capped < timeout) timeout = capped;
  }
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return false;
  if (ready == 0) {
    give_up_held(Clock::now());
    return true;
  }
  char buffer[4096];
  ssize_t n;
  do {
    n = ::read(fd_, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  const auto arrived = Clock::now();
  // What came more than the hold before this read is settled first, as it stood.
  give_up_held(arrived);
  if (bytes_read_ > 0 && arrived - replies_.last_arrival() >= kSequenceHold) {
    settled_ = pending_input_.size();
  }
  bytes_read_ += static_cast<std::size_t>(n);
  replies_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), arrived, pending_input_);
  return true;
}

void Terminal::give_up_held(std::chrono::steady_clock::time_point now) {
  const bool held = replies_.holding();
  replies_.expire(now, pending_input_);
  if (held && !replies_.holding()) settled_ = pending_input_.size();
}

void Terminal::discard_input() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
  pending_input_.clear();
  replies_.clear();
  settled_ = 0;
}

void Terminal::write(std::string_view bytes) {
  if (fd_ < 0 || bytes.empty()) return;
  std::lock_guard lock(output_lock_);
  write_all(fd_, bytes);
}

}  // namespace tweem
