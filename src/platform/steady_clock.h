#pragma once
// The time that deadlines and pauses are measured in. Cancellation handles
// read it and wait on it; a test gives its root handle a clock of its own, so
// a deadline or a poll interval passes when the test says so, not when real
// time has run out.

#include <chrono>
#include <stop_token>

namespace corvane {

using SteadyClock = std::chrono::steady_clock;

/// Safe to call from several threads; outlives every handle that uses it.
class Clock {
 public:
  /// Why the caller waits: a test clock may let a pause pass at once but hold
  /// a deadline until the test moves the time.
  enum class Wait {
    Deadline,  ///< a handle's deadline timer
    Pause,     ///< a pause the program takes on purpose (a poll interval)
  };

  virtual ~Clock() = default;
  [[nodiscard]] virtual SteadyClock::time_point now() const = 0;
  /// Blocks until now() reaches `until` or `stop` is requested, whichever
  /// comes first; true when the time came first. No busy waiting.
  [[nodiscard]] virtual bool waitUntil(SteadyClock::time_point until, std::stop_token stop,
                                       Wait why) const = 0;
};

/// std::chrono::steady_clock and real waits.
[[nodiscard]] const Clock& steadyClock();

}  // namespace corvane
