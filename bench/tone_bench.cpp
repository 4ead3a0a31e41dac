// How the tone generator keeps time, and what it costs.
//   tone_bench [seconds] [output]
// output: "null" (default: ALSA's default PCM made a null device through a temporary
// HOME, so the sound-card path runs on any machine), "default" (the output the program
// would pick here) or "silent".
// Prints, per pace (the alert cycle's 4 Ticks and the farewell's 1 Tick, both queued
// back to back): how late play_tone's releases come against the start of their ideal
// Fast tick (p50, p99, max in microseconds) and the process's CPU time per second.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/sound/sound_output.h"
#include "console/tone_generator.h"

namespace {

using namespace std::chrono;
using tweem::ToneGenerator;
using tweem::ToneTime;

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

void run(ToneGenerator& tones, float ticks, double seconds, const char* label) {
  std::vector<double> lateness_us;
  // Two tones fill the queue; from then on every call waits for a release.
  tones.play_tone(500, ticks);
  tones.play_tone(800, ticks);
  const double cpu_start = cpu_ms();
  const auto start = ToneTime::now();
  const auto end = start + duration_cast<nanoseconds>(duration<double>(seconds));
  for (int i = 0; ToneTime::now() < end; ++i) {
    tones.play_tone(i % 2 ? 800 : 500, ticks);
    const auto returned = ToneTime::now();
    lateness_us.push_back(
        duration_cast<nanoseconds>(returned - tones.tick_time(tones.last_release_tick())).count() /
        1e3);
  }
  const double elapsed = duration<double>(ToneTime::now() - start).count();
  const double cpu = cpu_ms() - cpu_start;
  tones.stop_tones();
  std::printf("%-26s releases %5zu  lateness us: p50 %7.1f  p99 %7.1f  max %7.1f  CPU %.2f ms/s\n",
              label, lateness_us.size(), percentile(lateness_us, 0.50),
              percentile(lateness_us, 0.99), percentile(lateness_us, 1.0), cpu / elapsed);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const std::string output = argc > 2 ? argv[2] : "null";
  std::filesystem::path home;
  if (output == "null") {
    home = std::filesystem::temp_directory_path() / ("tone_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    std::ofstream(home / ".asoundrc") << "pcm.!default { type null }\n";
    setenv("HOME", home.c_str(), 1);
  }
  std::unique_ptr<tweem::SoundOutput> sound =
      output == "silent" ? std::make_unique<tweem::SilentOutput>() : tweem::open_sound_output({});
  std::printf("output: %s, %.0f s per pace\n", std::string(sound->name()).c_str(), seconds);
  {
    ToneGenerator tones(std::move(sound));
    run(tones, 4, seconds, "alert cycle (4 Ticks)");
    run(tones, 1, seconds, "farewell pace (1 Tick)");
    // Idle: only the stream is fed.
    const double cpu_start = cpu_ms();
    const auto start = ToneTime::now();
    std::this_thread::sleep_for(duration<double>(std::min(seconds, 3.0)));
    std::printf("%-26s CPU %.2f ms/s\n", "idle",
                (cpu_ms() - cpu_start) / duration<double>(ToneTime::now() - start).count());
  }
  // What merely waking up costs here, for scale: a thread that does nothing but sleep
  // on a condition variable until the next 25 ms deadline (the sound card's feed rate).
  {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    const double cpu_start = cpu_ms();
    const auto start = ToneTime::now();
    auto wake = start;
    while (wake - start < duration<double>(std::min(seconds, 3.0))) {
      wake += milliseconds(25);
      never.wait_until(lock, wake, [] { return false; });
    }
    std::printf("%-26s CPU %.2f ms/s\n", "bare 40 Hz wake-ups",
                (cpu_ms() - cpu_start) / duration<double>(ToneTime::now() - start).count());
  }
  if (!home.empty()) std::filesystem::remove_all(home);
  return 0;
}
