/*
 * Keeps a time that moves only forward, under one mutex, and wakes blocked deadline waits whenever
 * advanceTo() or a pause moves it.
 */
#include "manual_clock.h"

#include <algorithm>

namespace corvane::testing {

SteadyClock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::waitUntil(SteadyClock::time_point until, std::stop_token stop, Wait why) const {
  std::unique_lock lock(mutex_);
  if (why == Wait::Pause) {
    if (stop.stop_requested()) {
      return false;
    }
    // A pause whose end has already passed is recorded with length zero.
    pauses_.push_back(std::chrono::duration_cast<Duration>(std::max(until, now_) - now_));
    now_ = std::max(now_, until);
    moved_.notify_all();
    return true;
  }
  // Returns whether the time was reached, so a stop before then gives false.
  return moved_.wait(lock, stop, [&] { return now_ >= until; });
}

void ManualClock::advance(Duration by) { advanceTo(now() + by); }

void ManualClock::advanceTo(SteadyClock::time_point to) {
  std::lock_guard lock(mutex_);
  now_ = std::max(now_, to);
  moved_.notify_all();
}

std::vector<Duration> ManualClock::pauses() const {
  std::lock_guard lock(mutex_);
  return pauses_;
}

}  // namespace corvane::testing
