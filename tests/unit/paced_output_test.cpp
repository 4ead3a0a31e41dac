// The picture in step with the tones, on a real pseudo-terminal and the real tone clock:
// what is drawn after a tone was queued reaches the terminal when that tone starts, not
// when it was drawn; what is drawn with nothing queued goes at once; the wait reads keys
// as they arrive.
#include "console/paced_output.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace tweem {
namespace {

using namespace std::chrono_literals;

struct Arrival {
  std::string bytes;
  ToneTime::time_point at;
};

class PacedOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    terminal_.emplace(slave_);
    tones_.emplace(std::make_unique<SilentOutput>());
    output_.emplace(*terminal_, *tones_);
    reader_ = std::thread([this] { read_all(); });
  }
  void TearDown() override {
    output_.reset();
    tones_.reset();
    terminal_.reset();
    ::close(slave_);  // the reader sees the end
    reader_.join();
    ::close(master_);
  }

  // Everything the terminal got, each read with the moment it arrived.
  std::vector<Arrival> arrivals() {
    const std::lock_guard lock(mutex_);
    return arrivals_;
  }
  std::optional<ToneTime::time_point> arrival_of(char mark) {
    for (const Arrival& a : arrivals()) {
      if (a.bytes.find(mark) != std::string::npos) return a.at;
    }
    return std::nullopt;
  }
  void add(std::string bytes, std::optional<std::uint64_t> tick) { output_->add(bytes, tick); }

  int master_ = -1, slave_ = -1;
  std::optional<Terminal> terminal_;
  std::optional<ToneGenerator> tones_;
  std::optional<PacedOutput> output_;

 private:
  void read_all() {
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      const std::lock_guard lock(mutex_);
      arrivals_.push_back({std::string(buffer, static_cast<std::size_t>(n)), ToneTime::now()});
    }
  }
  std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::thread reader_;
};

// The alert's own order: queue a tone, draw its picture, queue the next (which waits).
TEST_F(PacedOutputTest, EachPictureArrivesWhenItsToneStarts) {
  ConsoleWaiter waiter(*terminal_, *output_, false);
  std::vector<std::pair<char, std::uint64_t>> pictures;
  const char marks[] = {'a', 'b', 'c', 'd'};
  for (const char mark : marks) {
    ASSERT_TRUE(tones_->play_tone(500, 4, waiter));  // 132 Fast ticks, about 227 ms
    const auto start = tones_->latest_start_tick();
    ASSERT_TRUE(start.has_value());
    add(std::string(1, mark), start);
    pictures.emplace_back(mark, *start);
  }
  // As the next play_tone's wait would: the wait writes what falls due meanwhile.
  waiter.wait_until(tones_->tick_time(pictures.back().second) + 50ms);
  std::this_thread::sleep_for(20ms);
  for (const auto& [mark, tick] : pictures) {
    SCOPED_TRACE(mark);
    const auto arrived = arrival_of(mark);
    ASSERT_TRUE(arrived.has_value());
    // Never before the Fast tick in which the wait for its tone's successor ends (the
    // last of the tone before it); the later bound only catches a picture a tone late.
    EXPECT_GE(*arrived, tones_->tick_time(tick - 1));
    EXPECT_LT(*arrived, tones_->tick_time(tick) + 100ms);
  }
  // Each picture in a write of its own: never two states in the same instant.
  for (const Arrival& a : arrivals()) EXPECT_EQ(a.bytes.size(), 1u) << a.bytes;
}

// A caller released in the tick before a held picture's tone takes the picture with it,
// so that no wake-up of its own follows a tick later; one due later stays held.
TEST_F(PacedOutputTest, ReleaseTakesThePictureDueInTheNextTick) {
  ConsoleWaiter waiter(*terminal_, *output_, false);
  const std::uint64_t now = fast_tick_at(ToneTime::now() - tones_->tick_time(0));
  const std::uint64_t release = now + 20;  // some 34 ms on
  add("n", release + 1);
  add("l", release + 2);
  waiter.wait_until(tones_->tick_time(release));
  const bool soon_enough = ToneTime::now() < tones_->tick_time(release + 1);
  std::this_thread::sleep_for(20ms);
  if (!soon_enough) GTEST_SKIP() << "woken a tick late: the picture was due anyway";
  std::string seen;
  for (const Arrival& a : arrivals()) seen += a.bytes;
  EXPECT_EQ(seen, "n");
  EXPECT_TRUE(output_->next_due().has_value());
}

TEST_F(PacedOutputTest, NothingQueuedGoesAtOnceAndAfterWhatIsHeld) {
  const std::uint64_t later = tones_->latest_start_tick().value_or(0) + 50'000;  // a minute on
  add("held", later);
  EXPECT_TRUE(output_->next_due().has_value());
  add("-now", std::nullopt);
  EXPECT_FALSE(output_->next_due().has_value());
  std::this_thread::sleep_for(50ms);
  std::string seen;
  for (const Arrival& a : arrivals()) seen += a.bytes;
  EXPECT_EQ(seen, "held-now");  // in order, in one write
  EXPECT_EQ(arrivals().size(), 1u);
}

TEST_F(PacedOutputTest, LaterPictureNeverOvertakesAnEarlierOne) {
  const std::uint64_t far = fast_tick_at(ToneTime::now() - tones_->tick_time(0)) + 50'000;
  add("first", far);
  add("second", 0);  // due long ago, but drawn after
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(arrivals().empty());
  output_->write_all();
  std::this_thread::sleep_for(30ms);
  std::string seen;
  for (const Arrival& a : arrivals()) seen += a.bytes;
  EXPECT_EQ(seen, "firstsecond");
}

TEST_F(PacedOutputTest, WaitReadsKeysAsTheyArriveAndEndsOnInterrupt) {
  terminal_->enter_raw_mode();  // bytes come one by one, not by lines
  ConsoleWaiter waiter(*terminal_, *output_, true);
  std::thread typist([this] {
    std::this_thread::sleep_for(30ms);
    static_cast<void>(!::write(master_, "x", 1));
  });
  const auto before = ToneTime::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(120ms);
    waiter.interrupt();
  });
  waiter.wait_until(before + 10s);
  const auto waited = ToneTime::now() - before;
  typist.join();
  stopper.join();
  EXPECT_EQ(terminal_->pending_input(), "x");  // read during the wait, not at the end
  EXPECT_LT(waited, 5s);                       // the interrupt ended it
}

}  // namespace
}  // namespace tweem
