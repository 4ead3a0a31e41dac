#include "console/signal_watch.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace tweem {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  for (const int signal : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&set, signal);
  return set;
}

// Ends the process by `signal`, as if it had not been caught.
[[noreturn]] void end_by(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // SIGQUIT or SIGTERM with a default action cannot return; should it, leave anyway.
  std::_Exit(128 + signal);
}

}  // namespace

struct SignalWatch::State {
  std::mutex lock;
  Actions actions;
  bool active = false;  // false once the watch has ended
};

SignalWatch::SignalWatch() : state_(std::make_shared<State>()) {
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

SignalWatch::~SignalWatch() {
  stop();
}

void SignalWatch::stop() {
  std::lock_guard guard(state_->lock);
  state_->active = false;
  state_->actions = {};
}

void SignalWatch::start(Actions actions) {
  {
    std::lock_guard guard(state_->lock);
    state_->actions = std::move(actions);
    state_->active = true;
  }
  // The thread keeps the state alive on its own and waits until the process ends. A
  // thread that cannot be had is a shortage like any other.
  std::thread watcher;
  try {
    watcher = std::thread([state = state_] { watch(*state); });
  } catch (const std::system_error&) {
    throw std::bad_alloc();
  }
  watcher.detach();
}

void SignalWatch::watch(State& state) {
  const sigset_t set = watched_signals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    std::lock_guard guard(state.lock);
    const bool active = state.active;
    switch (signal) {
      case SIGTSTP:
        if (active && state.actions.suspend) state.actions.suspend();
        // Stops the whole process here; a SIGCONT lets it go on, and is then taken too.
        ::raise(SIGSTOP);
        break;
      case SIGCONT:
        if (active && state.actions.resume) state.actions.resume();
        break;
      case SIGWINCH:
        if (active && state.actions.resize) state.actions.resize();
        break;
      default:
        if (active && state.actions.end) state.actions.end();
        end_by(signal);
    }
  }
}

}  // namespace tweem
