// Signals from outside (SIGTERM, SIGHUP, SIGINT, SIGQUIT): they are taken by a thread of
// their own, never by a handler interrupting the program, so that putting the terminal
// back and closing the sound device can be done in full, in order, and then the process
// ends by the same signal.
#pragma once

#include <functional>
#include <memory>

namespace tweem {

class SignalWatch {
 public:
  /// Blocks the watched signals in the calling thread, so in every thread started after
  /// it; a signal arriving now waits until start(). Ignores SIGPIPE, so that writing to a
  /// reader that has gone is an error, not an end.
  SignalWatch();
  /// Stops calling the restore; a later signal ends the process at once.
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  /// Starts the watching thread. On a watched signal it calls `restore`, then ends the
  /// process by that signal.
  void start(std::function<void()> restore);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tweem
