// Plays tones through the real output for the end-to-end tests.
//   tone_player alternate N   N tones of 4 Ticks, 500 and 800 Hz by turns, then a rest of
//                             1 Tick; waits until idle, closes, exits 0
//   tone_player forever       the same alternation until SIGTERM, which closes the
//                             generator from another thread and ends by the signal
//   tone_player pick [bell]   prints the name of the output picked (with a bell to ring)
//   tone_player timed N       as alternate, then prints "start K SECONDS" for each tone K:
//                             when it begins by the rules, on CLOCK_MONOTONIC
//   tone_player farewell N    N tones of the alternation, then the farewell's seven calls
//                             (1000 to 550 Hz, 1 Tick each) and at once a stop and the
//                             close, as the program's end does; prints the starts as
//                             timed does, then "stop SECONDS" and "closed SECONDS"
// Prints the output's name first, on a line of its own.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/sound/sound_output.h"
#include "console/tone_generator.h"

namespace {

std::unique_ptr<tweem::SoundOutput> open_output(bool bell) {
  std::function<void()> ring;
  if (bell) ring = [] { (void)!::write(STDOUT_FILENO, "\a", 1); };
  auto output = tweem::open_sound_output(ring);
  std::printf("%s\n", std::string(output->name()).c_str());
  std::fflush(stdout);
  return output;
}

double seconds(tweem::ToneTime::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// Plays the alternation, then for "farewell" the farewell's calls and the end; prints when.
int play_timed(int tones, bool farewell) {
  tweem::ToneGenerator generator(open_output(false));
  std::vector<double> starts;
  auto play = [&](int frequency, float duration) {
    if (!generator.play_tone(frequency, duration)) return false;
    starts.push_back(seconds(generator.tick_time(generator.latest_start_tick().value_or(0))));
    return true;
  };
  for (int i = 0; i < tones; ++i) {
    if (!play(i % 2 ? 800 : 500, 4)) return 2;
  }
  double stop = 0;
  if (farewell) {
    for (float f = 1000; f >= 500; f -= 75) play(static_cast<int>(f + 0.5f), 1);
    stop = seconds(tweem::ToneTime::now());
    generator.stop_tones();
  } else {
    generator.play_tone(0, 1);
    generator.wait_until_idle();
  }
  generator.close();
  const double closed = seconds(tweem::ToneTime::now());
  for (std::size_t k = 0; k < starts.size(); ++k) std::printf("start %zu %.9f\n", k, starts[k]);
  if (farewell) std::printf("stop %.9f\nclosed %.9f\n", stop, closed);
  return 0;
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
  if ((mode == "timed" || mode == "farewell") && argc > 2) {
    return play_timed(std::atoi(argv[2]), mode == "farewell");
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
  std::fprintf(stderr,
               "usage: tone_player alternate N | timed N | farewell N | forever | pick [bell]\n");
  return 2;
}
