// The bar as a terminal shows it, read by read: on every pass it turns all ▄ and then all
// ▀, each state written a tone apart, never both in one write (the picture changes with
// its tone). Read on a pseudo-terminal that stamps every read, through libvterm.
#include <gtest/gtest.h>

#include <thread>

#include "support/pty_run.h"
#include "support/sync.h"

namespace tweem::test {
namespace {

using namespace std::chrono_literals;

TEST(SweepTest, EveryPassShowsBothBarStatesEachForItsTone) {
  PtyProgram run({});
  ASSERT_TRUE(run.wait_for_output("COMPLETE!!"));
  // About eight passes, read as they come.
  const auto until = std::chrono::steady_clock::now() + 3600ms;
  while (std::chrono::steady_clock::now() < until) run.wait_for_output("\x01", 50ms);
  run.type("\r");
  ASSERT_TRUE(exited_with_zero(run.exit_status()));

  const std::vector<BarFlip> flips = bar_flips(run.stamped());
  ASSERT_GE(flips.size(), 12u) << "both states on every pass";
  for (std::size_t i = 1; i < flips.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(flips[i].lower, flips[i - 1].lower) << "a state was never shown";
  }
  // A tone is 132 Fast ticks (227 ms): the states come that far apart, taken over the
  // run (a single gap may be stretched or shrunk by a busy machine).
  const double mean_ms =
      std::chrono::duration<double, std::milli>(flips.back().at - flips.front().at).count() /
      static_cast<double>(flips.size() - 1);
  EXPECT_GT(mean_ms, 180.0);
  EXPECT_LT(mean_ms, 280.0);
}

}  // namespace
}  // namespace tweem::test
