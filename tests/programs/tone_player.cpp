// Plays tones through the real output for the end-to-end tests.
//   tone_player alternate N   N tones of 4 Ticks, 500 and 800 Hz by turns, then a rest of
//                             1 Tick; waits until idle, closes, exits 0
//   tone_player forever       the same alternation until SIGTERM, which closes the
//                             generator from another thread and ends by the signal
//   tone_player pick [bell]   prints the name of the output picked (with a bell to ring)
// Prints the output's name first, on a line of its own.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "console/sound/sound_output.h"
#include "console/tone_clock.h"

namespace {

std::unique_ptr<tweem::SoundOutput> open_output(bool bell) {
  std::function<void()> ring;
  if (bell) ring = [] { (void)!::write(STDOUT_FILENO, "\a", 1); };
  auto output = tweem::open_sound_output(ring);
  std::printf("%s\n", std::string(output->name()).c_str());
  std::fflush(stdout);
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pick") {
    open_output(argc > 2 && std::strcmp(argv[2], "bell") == 0);
    return 0;
  }
  if (mode == "alternate" && argc > 2) {
    tweem::ToneGenerator tones(open_output(false));
    for (int i = 0, n = std::atoi(argv[2]); i < n; ++i) {
      if (!tones.play_tone(i % 2 ? 800 : 500, 4)) return 2;
    }
    tones.play_tone(0, 1);
    tones.wait_until_idle();
    tones.close();
    return 0;
  }
  if (mode == "forever") {
    // SIGTERM is taken by a thread of its own, as the program's frame does.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    tweem::ToneGenerator tones(open_output(false));
    std::thread watcher([&] {
      int signal = 0;
      sigwait(&set, &signal);
      tones.close();  // main is blocked in play_tone meanwhile
      ::signal(SIGTERM, SIG_DFL);
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      raise(SIGTERM);
    });
    for (int i = 0;; ++i) tones.play_tone(i % 2 ? 800 : 500, 4);
  }
  std::fprintf(stderr, "usage: tone_player alternate N | forever | pick [bell]\n");
  return 2;
}
