#include "console/tone_generator.h"

#include <exception>
#include <new>
#include <system_error>
#include <vector>

namespace tweem {
namespace {

// Beyond what the output said it may have rendered: a service's own corrections move it.
constexpr auto kForesightMargin = std::chrono::milliseconds(10);

}  // namespace

ToneGenerator::ToneGenerator(std::unique_ptr<SoundOutput> output)
    : ToneGenerator(std::move(output), nullptr) {}

ToneGenerator::ToneGenerator(std::function<std::unique_ptr<SoundOutput>()> open_output)
    : ToneGenerator(nullptr, std::move(open_output)) {}

ToneGenerator::ToneGenerator(std::unique_ptr<SoundOutput> output,
                             std::function<std::unique_ptr<SoundOutput>()> open_output)
    : origin_(ToneTime::now()),
      output_(output ? std::move(output) : std::make_unique<SilentOutput>()),
      open_output_(std::move(open_output)),
      opening_(static_cast<bool>(open_output_)) {
  try {
    clock_ = std::thread(&ToneGenerator::run_clock, this);
  } catch (const std::system_error&) {
    throw std::bad_alloc();  // no thread, no tone queue
  }
}

ToneGenerator::~ToneGenerator() {
  close();
}

bool ToneGenerator::play_tone(int frequency, float duration) {
  return play(frequency, duration, nullptr);
}

bool ToneGenerator::play_tone(int frequency, float duration, ToneWaiter& waiter) {
  return play(frequency, duration, &waiter);
}

bool ToneGenerator::play(int frequency, float duration, ToneWaiter* waiter) {
  const DurationPlan plan = plan_duration(duration);
  switch (plan.action) {
    case DurationPlan::Action::refuse:
      return false;
    case DurationPlan::Action::stop:
      stop_tones();
      return true;
    case DurationPlan::Action::nothing:
      return true;
    case DurationPlan::Action::queue:
      break;
  }
  std::unique_lock lock(mutex_);
  if (opening_) {
    // The first tone waits for the sound output, so that it is heard from its start.
    if (!opening_deadline_) opening_deadline_ = ToneTime::now() + kMostOutputWait;
    wait_for(lock, waiter, *opening_deadline_, [this] { return !opening_; });
  }
  tones_.advance_to(current_tick());
  // Only this caller queues, so the rules alone say when the wait ends.
  const std::uint64_t due = tones_.release_tick();
  const bool waits = tones_.must_wait();
  if (const std::optional<std::uint16_t> divisor = tone_divisor(frequency); divisor && waits) {
    // Its tone will follow the queue: the output may render it ahead already. It is told
    // at once only where the output may render up to the tone's start before it would
    // be told anyway.
    pending_ = QueuedTone{*divisor, tone_length(plan.units)};
    if (!rendered_until_ ||
        tick_time(tones_.next_start_tick()) <= *rendered_until_ + kForesightMargin) {
      reschedule_ = true;
      clock_wake_.notify_one();
    }
  }
  for (;;) {
    if (closed_) {
      pending_.reset();
      return tone_divisor(frequency).has_value();
    }
    if (suspended_) {
      // Nothing sounds while the program is stopped; the queue is empty once it goes on.
      if (!waiter) {
        waiters_.wait(lock, [this] { return !suspended_ || closed_; });
        continue;
      }
      waiter_ = waiter;
      lock.unlock();
      waiter->wait_until(ToneTime::now() + std::chrono::seconds(1));
      lock.lock();
      waiter_ = nullptr;
      continue;
    }
    tones_.advance_to(current_tick());
    // A wait that polled without pause would have ended in the due tick. Woken later
    // than that (a busy machine), the caller goes on rather than waiting out the next
    // tone too: the waiting tone has started meanwhile, so the queue is as it would be.
    if (!tones_.must_wait() || tones_.now() >= due) break;
    if (!waiter) {
      waiters_.wait_until(lock, tick_time(due));
      continue;
    }
    // Registered before the lock is let go, so that a stop in between interrupts it.
    waiter_ = waiter;
    lock.unlock();
    waiter->wait_until(tick_time(due));
    lock.lock();
    waiter_ = nullptr;
  }
  last_release_ = due;
  const bool foreseen = pending_.has_value();
  pending_.reset();
  const bool was_running = tones_.running();
  const std::uint64_t start = tones_.next_start_tick();
  if (!tones_.queue(frequency, plan.units)) return false;
  latest_start_ = start;
  // The clock's first tick is the next one; and a tone the output did not foresee may
  // make what it rendered ahead wrong.
  if (!was_running || !foreseen) {
    reschedule_ = true;
    clock_wake_.notify_one();
  }
  return true;
}

template <typename Ready>
void ToneGenerator::wait_for(std::unique_lock<std::mutex>& lock, ToneWaiter* waiter,
                             ToneTime::time_point deadline, Ready ready) {
  while (!ready() && !closed_ && ToneTime::now() < deadline) {
    if (!waiter) {
      waiters_.wait_until(lock, deadline);
      continue;
    }
    // Registered before the lock is let go, so that whatever ends the wait interrupts it.
    waiter_ = waiter;
    lock.unlock();
    waiter->wait_until(deadline);
    lock.lock();
    waiter_ = nullptr;
  }
}

void ToneGenerator::stop_tones() {
  const std::lock_guard output_lock(output_mutex_);
  std::uint64_t tick;
  std::vector<ToneChange> sounded;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    tick = stop_now(sounded);
    reschedule_ = true;
  }
  clock_wake_.notify_one();
  waiters_.notify_all();
  silence_output(sounded, tick);
}

void ToneGenerator::suspend() {
  {
    const std::lock_guard lock(mutex_);
    suspended_ = true;  // before the stop, so that the caller it releases sees it
    pending_.reset();
  }
  stop_tones();
}

void ToneGenerator::resume() {
  const std::lock_guard lock(mutex_);
  suspended_ = false;
  waiters_.notify_all();
  if (waiter_) waiter_->interrupt();
}

std::uint64_t ToneGenerator::stop_now(std::vector<ToneChange>& sounded) {
  tones_.advance_to(current_tick());
  // What sounded since the clock last served the output is still heard, up to now.
  tones_.take_changes(sounded);
  tones_.stop();
  latest_start_.reset();
  foreseen_ = {tones_.now() + 1, 0};  // the output is told: off from the end of this tick
  if (waiter_) waiter_->interrupt();
  return tones_.now();
}

void ToneGenerator::silence_output(std::span<const ToneChange> sounded, std::uint64_t tick) {
  output_->play(sounded, tick + 1);
  output_->silence(tick);
}

void ToneGenerator::wait_until_idle() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return;
    tones_.advance_to(current_tick());
    if (!tones_.running()) return;
    waiters_.wait_until(lock, tick_time(tones_.idle_tick()));
  }
}

void ToneGenerator::close() {
  const std::lock_guard once(close_mutex_);
  {
    const std::lock_guard output_lock(output_mutex_);
    if (!output_) return;  // closed already
    std::uint64_t tick;
    std::vector<ToneChange> sounded;
    {
      // Closed first, so that no waiter released by the stop queues anything.
      const std::lock_guard lock(mutex_);
      closed_ = true;
      tick = stop_now(sounded);
    }
    clock_wake_.notify_one();
    waiters_.notify_all();
    silence_output(sounded, tick);
  }
  if (clock_.joinable()) clock_.join();
  const std::lock_guard output_lock(output_mutex_);
  output_.reset();
}

std::uint64_t ToneGenerator::last_release_tick() const {
  const std::lock_guard lock(mutex_);
  return last_release_;
}

std::optional<std::uint64_t> ToneGenerator::latest_start_tick() const {
  const std::lock_guard lock(mutex_);
  return latest_start_;
}

void ToneGenerator::open_output() {
  std::unique_ptr<SoundOutput> opened;
  try {
    opened = open_output_();
  } catch (const std::exception&) {
    // No memory for it, or whatever else: the tones stay silent.
  }
  open_output_ = nullptr;
  const std::lock_guard output_lock(output_mutex_);
  const std::lock_guard lock(mutex_);
  opening_ = false;
  waiters_.notify_all();
  if (waiter_) waiter_->interrupt();
  if (!opened || closed_) return;  // closed meanwhile: the output goes unused
  // Its first service gives it the whole timeline so far (the changes kept meanwhile):
  // a capture to a file keeps every tone; a card joins where the tones are.
  output_ = std::move(opened);
}

void ToneGenerator::run_clock() {
  if (open_output_) open_output();
  std::vector<ToneChange> changes, ahead, timeline;
  for (;;) {
    ToneTime::time_point served;
    std::optional<std::chrono::nanoseconds> interval;
    std::optional<ToneTime::time_point> rendered_until;
    {
      std::unique_lock output_lock(output_mutex_);
      std::unique_lock lock(mutex_);
      if (closed_) return;
      // Cleared as the service reads the rules: news that comes while it runs calls for
      // the next service at once.
      reschedule_ = false;
      tones_.advance_to(current_tick());
      tones_.take_changes(changes);
      const std::uint64_t final_until = tones_.now() + 1;  // this tick can no longer change
      // The timeline since the last service, then as the rules foresee it from now on.
      // A caller held by a suspension queues nothing until the program goes on.
      tones_.project(suspended_ ? std::nullopt : pending_, ahead);
      timeline.assign(1, foreseen_);
      timeline.insert(timeline.end(), changes.begin(), changes.end());
      timeline.insert(timeline.end(), ahead.begin() + 1, ahead.end());
      foreseen_ = ahead.front();
      lock.unlock();
      output_->foresee(timeline, origin_);
      output_->play(changes, final_until);
      served = ToneTime::now();
      // A stream output is fed at its own pace and places each change by its tick; the
      // others are switched at each change's tick.
      interval = output_->service_interval();
      rendered_until = output_->rendered_until();
    }
    output_->after_play();
    std::unique_lock lock(mutex_);
    rendered_until_ = rendered_until;
    std::optional<ToneTime::time_point> wake;
    if (interval) {
      wake = served + *interval;
    } else if (const std::optional<std::uint64_t> change = tones_.next_change()) {
      wake = tick_time(*change);
    }
    const auto woken = [this] { return closed_ || reschedule_; };
    if (wake) {
      clock_wake_.wait_until(lock, *wake, woken);
    } else {
      clock_wake_.wait(lock, woken);  // idle: nothing happens until a tone is queued
    }
  }
}

}  // namespace tweem
