#pragma once
// A clock that moves only when told: a handle's deadline passes when the test
// moves the time to it, and a pause (a poll interval, the follow wait) passes
// at once, moving the time by its length. Give it to the root handle:
//
//   ManualClock clock;
//   const Cancel root = Cancel::background(clock);
//   const Cancel limited = root.withTimeout(5min);
//   clock.advance(5min);  // limited ends now, with "deadline exceeded"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/steady_clock.h"
#include "util/duration.h"

namespace corvane::testing {

class ManualClock final : public Clock {
 public:
  ManualClock() = default;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  [[nodiscard]] SteadyClock::time_point now() const override;
  /// A deadline waits until the time reaches it; a pause records its length,
  /// moves the time to its end and returns at once, unless stop was already
  /// requested.
  [[nodiscard]] bool waitUntil(SteadyClock::time_point until, std::stop_token stop,
                               Wait why) const override;

  void advance(Duration by);
  /// Moves the time forward to `to`; an earlier time changes nothing.
  void advanceTo(SteadyClock::time_point to);

  /// The length of every pause taken so far, in order.
  [[nodiscard]] std::vector<Duration> pauses() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any moved_;
  // Far from the epoch, so that nothing a test subtracts goes below it.
  mutable SteadyClock::time_point now_ = SteadyClock::time_point{} + std::chrono::hours(24 * 365);
  mutable std::vector<Duration> pauses_;
};

}  // namespace corvane::testing
