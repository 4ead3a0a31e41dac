#include "console/paced_output.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace tweem {

// ---- the held output -------------------------------------------------------------------

void PacedOutput::add(std::string& bytes, std::optional<std::uint64_t> tick) {
  if (!tick) {
    // Nothing queued to wait for: everything held goes now, and this after it.
    if (!bytes.empty()) held_.push_back({0, std::move(bytes)});
    bytes.clear();
    write_first(held_.size());
    return;
  }
  if (!bytes.empty()) {
    // Never before what is held already: the picture's order is kept.
    const std::uint64_t due = held_.empty() ? *tick : std::max(*tick, held_.back().tick);
    if (!held_.empty() && held_.back().tick == due) {
      held_.back().bytes += bytes;  // the same moment: one write
    } else {
      held_.push_back({due, std::move(bytes)});
    }
    bytes.clear();
  }
  write_due();
}

void PacedOutput::write_due(unsigned ticks_early) {
  const ToneTime::time_point now = ToneTime::now();
  std::size_t due = 0;
  const auto goes_now = [&](std::uint64_t tick) {
    return tones_.tick_time(tick - std::min<std::uint64_t>(tick, ticks_early)) <= now;
  };
  while (due < held_.size() && goes_now(held_[due].tick)) ++due;
  write_first(due);
}

void PacedOutput::write_all() {
  write_first(held_.size());
}

std::optional<ToneTime::time_point> PacedOutput::next_due() const {
  if (held_.empty()) return std::nullopt;
  return tones_.tick_time(held_.front().tick);
}

void PacedOutput::write_first(std::size_t count) {
  if (count == 0) return;
  if (count == 1) {
    terminal_.write(held_.front().bytes);
    held_.pop_front();
    return;
  }
  out_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    out_ += held_.front().bytes;
    held_.pop_front();
  }
  terminal_.write(out_);
}

// ---- the wait ----------------------------------------------------------------------------

namespace {

// Held input beyond this waits in the device for the key poll: a flood of bytes never
// piles up in memory.
constexpr std::size_t kReadAheadLimit = 4096;

timespec timespec_of(ToneTime::duration span) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

ConsoleWaiter::ConsoleWaiter(Terminal& terminal, PacedOutput& output, bool read_keys)
    : terminal_(terminal),
      output_(output),
      read_keys_(read_keys && terminal.present()),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw std::bad_alloc();
}

ConsoleWaiter::~ConsoleWaiter() {
  ::close(wake_fd_);
}

void ConsoleWaiter::wait_until(ToneTime::time_point deadline) {
  bool reading = read_keys_;
  for (;;) {
    const ToneTime::time_point now = ToneTime::now();
    if (now >= deadline) {
      // Released in the last Fast tick of a tone: the picture of the tone that follows
      // goes out now, with the caller, rather than at a wake-up of its own a tick later.
      output_.write_due(1);
      return;
    }
    output_.write_due();
    ToneTime::time_point until = deadline;
    if (const auto due = output_.next_due()) until = std::min(until, *due);
    reading = reading && terminal_.pending_input().size() < kReadAheadLimit;
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {reading ? terminal_.fd() : -1, POLLIN, 0}};
    const timespec timeout = timespec_of(until - now);
    const int ready = ::ppoll(fds, 2, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) return;  // the generator's own check goes on
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      static_cast<void>(::read(wake_fd_, &count, sizeof count));
      return;
    }
    if (fds[1].revents & POLLIN) {
      // The end of the terminal's input is for the key poll to find.
      if (!terminal_.read_input(std::chrono::milliseconds(0))) reading = false;
    } else if (fds[1].revents != 0) {
      reading = false;  // hung up: nothing more will come
    }
  }
}

void ConsoleWaiter::interrupt() {
  const std::uint64_t one = 1;
  static_cast<void>(::write(wake_fd_, &one, sizeof one));
}

}  // namespace tweem
