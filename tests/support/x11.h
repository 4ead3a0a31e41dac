// A desktop of the test's own for running a real terminal emulator: an X server with no
// screen (Xvfb) on a free display, a private session bus with a real notification daemon
// on it and a recorder of the notifications it is sent, and screenshots read as pixels.
// Every process is started in a process group of its own and ended with it, on every way
// out; each dies with the test process too, should that be killed. Header only: the test
// that uses it is the only one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/tmux.h"

extern char** environ;

namespace tweem::test {

struct BackgroundOptions {
  std::vector<std::string> argv;
  /// Standard output and error go here.
  std::filesystem::path log;
  /// "NAME=value" entries set over the test's own environment; "NAME" alone removes it.
  std::vector<std::string> environment;
  /// When not empty, the program's file descriptor 3 is this file, opened for writing.
  std::filesystem::path fd3;
  std::filesystem::path directory;
};

/// A program running in the background in a process group of its own, with no standard
/// input; ended, group and all, when this goes.
class Background {
 public:
  explicit Background(const BackgroundOptions& options);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool started() const { return pid_ > 0; }
  /// Whether it still runs (reaps it when it has ended).
  bool running();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

/// Ends the process group `group`: SIGTERM, then SIGKILL if it is still there after a
/// moment.
void end_process_group(pid_t group);

/// Xvfb on the first free display, a session bus, dunst as the notification daemon and
/// dbus-monitor recording every call made to it.
class Desktop {
 public:
  /// Starts everything and waits until each part is ready; ready() says whether all were.
  explicit Desktop(const std::filesystem::path& directory, int width = 1280, int height = 800);

  /// Empty when all parts came up; else what did not, with its log.
  const std::string& failure() const { return failure_; }
  /// ":N"
  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }
  /// DISPLAY and the bus, for programs run on this desktop.
  std::vector<std::string> environment() const;
  /// Everything the recorder saw, as dbus-monitor prints it.
  std::string notification_calls() const;
  /// Runs `command` (a shell command line) on this desktop, its output returned; it is
  /// given `timeout_seconds` at most.
  std::string run(const std::string& command, int timeout_seconds = 10) const;

 private:
  std::filesystem::path directory_;
  std::string failure_;
  std::string display_;
  std::string bus_address_;
  // Declared in the order they start: they end in the reverse order.
  std::optional<Background> x_server_;
  std::optional<Background> bus_;
  std::optional<Background> recorder_;
  std::optional<Background> daemon_;
};

/// A screenshot: width by height pixels, three bytes (red, green, blue) each.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  /// The pixels of the rectangle whose brightest channel is above `threshold`: those of
  /// text and lines on a dark background.
  int lit_pixels(int x, int y, int w, int h, int threshold = 64) const;
  /// Whether the rectangle is the same, pixel for pixel, in both.
  bool same_region(const Picture& other, int x, int y, int w, int h) const;
};

/// A binary PPM (P6, maxval 255) read; none when the file is not one.
std::optional<Picture> read_ppm(const std::filesystem::path& path);

/// A screenshot of one window of `desktop`, none when it could not be taken.
std::optional<Picture> screenshot(const Desktop& desktop, const std::string& window,
                                  const std::filesystem::path& path);

// ---- Definitions ----

namespace x11_detail {

// The test's environment with `changes` made ("NAME=value" sets, "NAME" removes).
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const std::string& change : changes) {
    const std::size_t equals = change.find('=');
    if (equals == std::string::npos) {
      variables.erase(change);
    } else {
      variables[change.substr(0, equals)] = change.substr(equals + 1);
    }
  }
  std::vector<std::string> block;
  for (const auto& [name, value] : variables) block.push_back(name + "=" + value);
  return block;
}

inline std::string first_line(const std::filesystem::path& path) {
  const std::string text = read_file(path);
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

}  // namespace x11_detail

inline Background::Background(const BackgroundOptions& options) {
  // Everything the child needs is made before the fork.
  std::vector<std::string> environment = x11_detail::environment_with(options.environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = options.argv;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ != 0) {
    if (pid_ > 0) setpgid(pid_, pid_);  // in the parent too, so that no kill comes first
    return;
  }
  setpgid(0, 0);
  // Killed with the test, should the test itself be killed (a time-out of the runner).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  const int input = open("/dev/null", O_RDONLY);
  const int log = open(options.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (input < 0 || log < 0) _exit(127);
  dup2(input, 0);
  dup2(log, 1);
  dup2(log, 2);
  if (!options.fd3.empty()) {
    const int fd3 = open(options.fd3.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd3 < 0) _exit(127);
    if (fd3 != 3) {
      dup2(fd3, 3);
      close(fd3);
    }
  }
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(127);
  execvpe(argv[0], argv.data(), envp.data());
  dprintf(2, "cannot run %s: %s\n", argv[0], std::strerror(errno));
  _exit(127);
}

inline Background::~Background() {
  if (pid_ <= 0) return;
  end_process_group(pid_);
  if (!reaped_) waitpid(pid_, nullptr, 0);
}

inline bool Background::running() {
  if (pid_ <= 0 || reaped_) return false;
  if (waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

inline void end_process_group(pid_t group) {
  if (group <= 0 || kill(-group, SIGTERM) != 0) return;
  // A group is gone when no process of it is left to signal; its leader may be a zombie
  // still, which is no longer in the group.
  const bool ended = wait_until(
      [group] {
        waitpid(group, nullptr, WNOHANG);
        return kill(-group, 0) != 0;
      },
      std::chrono::seconds(2));
  if (!ended) kill(-group, SIGKILL);
}

inline Desktop::Desktop(const std::filesystem::path& directory, int width, int height)
    : directory_(directory) {
  const auto fail = [this](const std::string& what, const std::filesystem::path& log) {
    failure_ = what + "; its log (" + log.string() + "):\n" + read_file(log);
  };

  // -displayfd: the server takes the first free display and writes its number when it is
  // ready for clients.
  const std::filesystem::path x_log = directory / "xvfb.log";
  x_server_.emplace(
      BackgroundOptions{.argv = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24"},
                        .log = x_log,
                        .fd3 = directory / "display"});
  if (!wait_until(
          [&] {
            return !x11_detail::first_line(directory / "display").empty() || !x_server_->running();
          },
          std::chrono::seconds(15)) ||
      x11_detail::first_line(directory / "display").empty()) {
    fail("Xvfb did not start", x_log);
    return;
  }
  display_ = ":" + x11_detail::first_line(directory / "display");

  const std::filesystem::path bus_log = directory / "bus.log";
  bus_.emplace(
      BackgroundOptions{.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=3",
                                 "--address=unix:path=" + (directory / "bus").string()},
                        .log = bus_log,
                        .fd3 = directory / "bus.address"});
  if (!wait_until(
          [&] {
            return !x11_detail::first_line(directory / "bus.address").empty() || !bus_->running();
          },
          std::chrono::seconds(10)) ||
      x11_detail::first_line(directory / "bus.address").empty()) {
    fail("the session bus did not start", bus_log);
    return;
  }
  bus_address_ = x11_detail::first_line(directory / "bus.address");

  // The recorder first, so that it sees the daemon's first call.
  const std::filesystem::path recorder_log = directory / "notifications.log";
  recorder_.emplace(
      BackgroundOptions{.argv = {"dbus-monitor", "--address", bus_address_,
                                 "type='method_call',interface='org.freedesktop.Notifications'"},
                        .log = recorder_log});
  // Once it is a monitor, it is told that it lost its name.
  if (!wait_until([&] { return read_file(recorder_log).find("NameLost") != std::string::npos; },
                  std::chrono::seconds(10))) {
    fail("dbus-monitor did not start", recorder_log);
    return;
  }

  const std::filesystem::path daemon_log = directory / "dunst.log";
  std::ofstream(directory / "dunstrc") << "[global]\n";
  daemon_.emplace(BackgroundOptions{.argv = {"dunst", "-config", (directory / "dunstrc").string()},
                                    .log = daemon_log,
                                    .environment = environment()});
  const std::string owned =
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications";
  if (!wait_until([&] { return run(owned).find("boolean true") != std::string::npos; },
                  std::chrono::seconds(10))) {
    fail("dunst did not take the notifications' name", daemon_log);
    return;
  }
}

inline std::vector<std::string> Desktop::environment() const {
  return {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + bus_address_};
}

inline std::string Desktop::notification_calls() const {
  return read_file(directory_ / "notifications.log");
}

inline std::string Desktop::run(const std::string& command, int timeout_seconds) const {
  return run_command("DISPLAY=" + shell_quote(display_) +
                     " DBUS_SESSION_BUS_ADDRESS=" + shell_quote(bus_address_) + " timeout -k 2 " +
                     std::to_string(timeout_seconds) + " sh -c " + shell_quote(command) +
                     " 2>/dev/null");
}

inline int Picture::lit_pixels(int x, int y, int w, int h, int threshold) const {
  int lit = 0;
  for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
    for (int column = std::max(x, 0); column < std::min(x + w, width); ++column) {
      const std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(row) * width + column) * 3];
      if (std::max({pixel[0], pixel[1], pixel[2]}) > threshold) ++lit;
    }
  }
  return lit;
}

inline bool Picture::same_region(const Picture& other, int x, int y, int w, int h) const {
  if (width != other.width || height != other.height) return false;
  for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
    const std::size_t from = (static_cast<std::size_t>(row) * width + std::max(x, 0)) * 3;
    const std::size_t length =
        static_cast<std::size_t>(std::min(x + w, width) - std::max(x, 0)) * 3;
    if (std::memcmp(&rgb[from], &other.rgb[from], length) != 0) return false;
  }
  return true;
}

inline std::optional<Picture> read_ppm(const std::filesystem::path& path) {
  const std::string data = read_file(path);
  std::size_t at = 0;
  // The header: P6, width, height and maxval, each after white space or a comment.
  const auto number = [&]() -> long {
    while (at < data.size()) {
      if (data[at] == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
        ++at;
      } else {
        break;
      }
    }
    long value = 0;
    const std::size_t start = at;
    while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])) && at - start < 6)
      value = value * 10 + (data[at++] - '0');
    return at == start ? -1 : value;
  };
  if (data.compare(0, 2, "P6") != 0) return std::nullopt;
  at = 2;
  Picture picture;
  picture.width = static_cast<int>(number());
  picture.height = static_cast<int>(number());
  const long maxval = number();
  if (picture.width <= 0 || picture.height <= 0 || maxval != 255 || at >= data.size()) {
    return std::nullopt;
  }
  ++at;  // the one white space before the pixels
  const std::size_t size = static_cast<std::size_t>(picture.width) * picture.height * 3;
  if (data.size() - at < size) return std::nullopt;
  picture.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + size));
  return picture;
}

inline std::optional<Picture> screenshot(const Desktop& desktop, const std::string& window,
                                         const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  desktop.run("import -window " + shell_quote(window) +
              " -depth 8 ppm:" + shell_quote(path.string()));
  return read_ppm(path);
}

}  // namespace tweem::test
