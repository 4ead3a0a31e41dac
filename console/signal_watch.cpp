#include "console/signal_watch.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <thread>

namespace tweem {

namespace {

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&set, signal);
  return set;
}

}  // namespace

struct SignalWatch::State {
  std::mutex lock;
  std::function<void()> restore;  // empty once the watch has ended
};

SignalWatch::SignalWatch() : state_(std::make_shared<State>()) {
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

SignalWatch::~SignalWatch() {
  std::lock_guard guard(state_->lock);
  state_->restore = nullptr;
}

void SignalWatch::start(std::function<void()> restore) {
  state_->restore = std::move(restore);
  // The thread keeps the state alive on its own and waits until the process ends.
  std::thread([state = state_] {
    const sigset_t set = watched_signals();
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    {
      std::lock_guard guard(state->lock);
      if (state->restore) state->restore();
    }
    // End by the same signal, as if it had not been caught.
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
  }).detach();
}

}  // namespace tweem
