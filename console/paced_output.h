// The screen in step with the sound. The alert draws a tone's picture right after
// queueing the tone, while the tone before it still sounds (its screen work takes
// microseconds); written at once, the picture would run a whole tone ahead of what is
// heard. So what is drawn after a tone was queued is held until that tone starts to sound,
// and written then. Output drawn while nothing is queued goes out at once.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "console/terminal.h"
#include "console/tone_generator.h"

namespace tweem {

/// The held output: stretches of terminal bytes, each with the Fast tick it waits for,
/// written in order, each when its tick has begun. Used on the main thread only; every
/// write goes through the terminal's locked write.
class PacedOutput {
 public:
  PacedOutput(Terminal& terminal, const ToneGenerator& tones)
      : terminal_(terminal), tones_(tones) {}

  /// Holds `bytes` until Fast tick `tick` begins; writes them (after everything held) at
  /// once when there is no tick or it has begun. Takes the bytes' buffer.
  void add(std::string& bytes, std::optional<std::uint64_t> tick);
  /// Writes, in one write, every stretch whose tick has begun, or begins within
  /// `ticks_early` Fast ticks.
  void write_due(unsigned ticks_early = 0);
  /// Writes everything held, due or not: for the end, a report, a wait of unknown length.
  void write_all();
  /// When the next held stretch is due; none when nothing is held.
  std::optional<ToneTime::time_point> next_due() const;

 private:
  struct Stretch {
    std::uint64_t tick;
    std::string bytes;
  };
  void write_first(std::size_t count);

  Terminal& terminal_;
  const ToneGenerator& tones_;
  std::deque<Stretch> held_;  // two at most: the alert runs at most one tone ahead
  std::string out_;           // one write's bytes, kept for its room
};

/// How the main thread waits inside play_tone: it sleeps until the rules release it, and
/// meanwhile writes held output at its tick and reads the keyboard as soon as bytes arrive
/// (so a key's arrival is known to within a wake-up, not a pass).
///
/// Threads: wait_until() runs on the main thread only. interrupt() is called by the tone
/// generator from any thread (a stop from the signal watcher, a close) with its lock held;
/// it only writes to an eventfd and never blocks.
class ConsoleWaiter final : public ToneWaiter {
 public:
  /// `read_keys`: standard input is the terminal, so its bytes are keys to read ahead.
  /// Throws std::bad_alloc when no eventfd can be had.
  ConsoleWaiter(Terminal& terminal, PacedOutput& output, bool read_keys);
  ~ConsoleWaiter() override;
  ConsoleWaiter(const ConsoleWaiter&) = delete;
  ConsoleWaiter& operator=(const ConsoleWaiter&) = delete;

  void wait_until(ToneTime::time_point deadline) override;
  void interrupt() override;

 private:
  Terminal& terminal_;
  PacedOutput& output_;
  bool read_keys_;
  int wake_fd_ = -1;
};

}  // namespace tweem
