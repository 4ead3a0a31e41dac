// A device that takes frames as fast as they come (ALSA's null device, a file capture) is
// written up to the tone clock and never ahead: it needs feeding only at the pace, and
// what sounded up to a stop must still reach it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "console/sound/alsa_output.h"
#include "support/tmux.h"

namespace tweem {
namespace {

using namespace std::chrono_literals;

constexpr double kFramesPerTick = 2048.0 * 48000 / 1193180;
constexpr std::uint16_t k500Hz = 2386;

// Starts a 500 Hz tone at tick 0, as the tone clock's first service does.
void start_tone(AlsaOutput& out) {
  const ToneChange on{0, k500Hz};
  out.foresee(std::span(&on, 1), ToneTime::now());
  out.play(std::span(&on, 1), 1);
}

TEST(SoundCapture, IsFedAtThePaceBeforeDuringAndAfterItsTones) {
  const std::unique_ptr<AlsaOutput> out = AlsaOutput::open("null");
  ASSERT_NE(out, nullptr) << "ALSA's null device did not open";
  const auto interval = [&] { return out->service_interval().value_or(0ns); };
  // Nothing is kept written ahead, so nothing can run dry between services.
  EXPECT_GE(interval(), 20ms) << "before its first tone";
  start_tone(*out);
  EXPECT_GE(interval(), 20ms) << "while it plays";
  out->silence(10);
  EXPECT_GE(interval(), 20ms) << "after a stop";
}

TEST(SoundCapture, AStopWritesWhatSoundedSinceTheLastService) {
  test::TempDir dir;
  const std::filesystem::path raw = dir / "heard.raw";
  {
    const std::string device = "file:FILE=" + raw.string() + ",FORMAT=raw";
    const std::unique_ptr<AlsaOutput> out = AlsaOutput::open(device.c_str());
    ASSERT_NE(out, nullptr) << device;
    start_tone(*out);  // written up to tick 1
    out->silence(99);  // the stop comes before another service: sounding up to tick 100
  }
  const auto frames = static_cast<double>(std::filesystem::file_size(raw)) / 2;
  EXPECT_NEAR(frames, 100 * kFramesPerTick, 2.0);
}

}  // namespace
}  // namespace tweem
