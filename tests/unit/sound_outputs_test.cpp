// The outputs other than the sound card, and the choice among them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/sound/bell_output.h"
#include "console/sound/speaker_output.h"

namespace tweem {
namespace {

// ---- the choice ----------------------------------------------------------------------

class Named final : public SoundOutput {
 public:
  // Stands in for an opened device: its name is all a test can tell it by, and playing does
  // nothing. The view that name() returns lasts only as long as the object.
  explicit Named(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void play(std::span<const ToneChange>, std::uint64_t) override {}
  void silence(std::uint64_t) override {}

 private:
  std::string name_;
};

struct PickCase {
  bool card, speaker, terminal;
  const char* picked;
};

class Pick : public ::testing::TestWithParam<PickCase> {};

TEST_P(Pick, TakesTheFirstThatOpens) {
  const PickCase c = GetParam();
  std::vector<std::string> tried;
  // Makes an opener that notes its name when it is called, not when it is made, so `tried` shows
  // the order of the attempts. `opens` and `name` are captured by value because the closure
  // outlives this call.
  auto opener = [&](bool opens, const char* name) {
    return [&tried, opens, name]() -> std::unique_ptr<SoundOutput> {
      tried.push_back(name);
      return opens ? std::make_unique<Named>(name) : nullptr;
    };
  };
  const SoundOpeners openers{opener(c.card, "card"), opener(c.speaker, "speaker")};
  std::function<void()> ring;
  // Left empty without a terminal: an empty function is how the choice learns that there is no
  // bell to ring.
  if (c.terminal) ring = [] {};
  const std::unique_ptr<SoundOutput> output = pick_sound_output(openers, ring);
  // Read without a null check: even with nothing to open, an output named "silent" is expected.
  EXPECT_EQ(output->name(), c.picked);
  EXPECT_EQ(tried.front(), "card");
  if (c.card) {
    EXPECT_EQ(tried.size(), 1u) << "opened once, nothing more tried";
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, Pick,
                         ::testing::Values(PickCase{true, true, true, "card"},
                                           PickCase{false, true, true, "speaker"},
                                           PickCase{false, false, true, "bell"},
                                           PickCase{false, false, false, "silent"},
                                           PickCase{true, false, false, "card"}));

// ---- the bell ------------------------------------------------------------------------

struct BellCase {
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<ToneChange> changes;
  std::vector<int> rings;  // indices of the changes that ring
};

class Bell : public ::testing::TestWithParam<BellCase> {};

TEST_P(Bell, RingsAtToneStartsAtMostOncePer400Ms) {
  const BellCase& c = GetParam();
  std::vector<int> rings;
  int at = 0;
  // The callback reads `at` by reference, so the loop must count with this same variable for a
  // ring to be booked to the change being played.
  BellOutput bell([&] { rings.push_back(at); });
  for (at = 0; at < static_cast<int>(c.changes.size()); ++at) {
    // Each change is handed over alone, and after_play follows before `at` moves on, so a ring
    // from either call gets the same index.
    bell.play(std::span(&c.changes[at], 1), c.changes[at].tick + 1);
    bell.after_play();
  }
  EXPECT_EQ(rings, c.rings);
}

// A Fast tick is 2048 / 1193180 s, about 1.716 ms. From tick 1 to 234 is 233 ticks, 399.9 ms, so
// no ring; tick 235 is 401.6 ms after the first and rings. It is measured from the last ring, not
// from the tone that stayed silent.
INSTANTIATE_TEST_SUITE_P(
    Tones, Bell,
    ::testing::Values(
        // The alert cycle: 500 and 800 Hz of 132 Fast ticks; a ring every other tone.
        BellCase{"alert_cycle",
                 {{1, 2386}, {133, 1491}, {265, 2386}, {397, 1491}, {529, 2386}},
                 {0, 2, 4}},
        BellCase{"gap_233_is_under_400_ms", {{1, 2386}, {234, 1491}, {235, 2386}}, {0, 2}},
        BellCase{"rests_and_offs_are_silent", {{1, kRestDivisor}, {300, 0}, {600, 2386}}, {2}},
        // The farewell's seven tones of 33 ticks all start within 400 ms of the first.
        BellCase{"farewell",
                 {{1, 1193},
                  {34, 1289},
                  {67, 1403},
                  {100, 1539},
                  {133, 1704},
                  {166, 1909},
                  {199, 2169},
                  {232, 0}},
                 {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the speaker ---------------------------------------------------------------------

TEST(PcspkrValue, GivesTheDivisorBackThroughTheDriversDivision) {
  // The alert's divisors all come back exactly.
  for (const std::uint16_t divisor : {2386, 1491, 1193, 1289, 1403, 1539, 1704, 1909, 2169}) {
    const int value = pcspkr_value(divisor);
    // The integer division drops the fraction: for 1491 a value of 800 gives 1491.48, which comes
    // back as 1491.
    EXPECT_EQ(1193182 / value, divisor) << "divisor " << divisor;
  }
  // Every divisor comes back as nearly as a whole value allows.
  for (int divisor = 60; divisor <= 65535; ++divisor) {
    const int value = pcspkr_value(static_cast<std::uint16_t>(divisor));
    const auto miss = [&](int v) { return std::abs(1193182 / v - divisor); };
    // Ties pass, since neighbouring values can give one divisor: 19885 and 19886 both give 60.
    // Large divisors cannot come back exactly: for 65535, 18 gives 66287 and 19 gives 62799, so 18
    // is nearer.
    ASSERT_LE(miss(value), miss(value + 1)) << "divisor " << divisor;
    ASSERT_LE(miss(value), miss(value - 1)) << "divisor " << divisor;
  }
}

}  // namespace
}  // namespace tweem
