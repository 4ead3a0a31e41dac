// Signals from outside are taken by a thread of their own, never by a handler that
// interrupts the program, so that what they call for can be done in full and in order:
//   SIGTERM, SIGHUP, SIGINT, SIGQUIT  put everything back, then end by the same signal;
//   SIGTSTP                           put the terminal back, stop; on continuing, take
//                                     it again;
//   SIGCONT                           (also after a SIGSTOP) take the terminal again;
//   SIGWINCH                          the terminal changed: draw everything again.
#pragma once

#include <functional>
#include <memory>

namespace tweem {

class SignalWatch {
 public:
  struct Actions {
    std::function<void()> end;      // before ending by the signal
    std::function<void()> suspend;  // before stopping
    std::function<void()> resume;   // after continuing
    std::function<void()> resize;
  };

  /// Blocks the watched signals in the calling thread, so in every thread started after
  /// it; a signal arriving now waits until start(). Ignores SIGPIPE, so that writing to a
  /// reader that has gone is an error, not an end.
  SignalWatch();
  ~SignalWatch();  // stop()
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  /// Starts the watching thread. Throws std::bad_alloc when no thread can be had.
  void start(Actions actions);
  /// Stops calling the actions, waiting for one in progress to end; a later ending
  /// signal ends the process at once. Idempotent.
  void stop();

  struct State;

 private:
  [[noreturn]] static void watch(State& state);
  std::shared_ptr<State> state_;
};

}  // namespace tweem
