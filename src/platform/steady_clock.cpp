// The real clock on the standard library alone: a condition variable that
// wakes at the time or at the stop request. No signals, no polling.
#include "platform/steady_clock.h"

#include <condition_variable>
#include <mutex>

namespace corvane {

namespace {

class RealClock final : public Clock {
 public:
  [[nodiscard]] SteadyClock::time_point now() const override { return SteadyClock::now(); }

  [[nodiscard]] bool waitUntil(SteadyClock::time_point until, std::stop_token stop,
                               Wait /*why*/) const override {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, until, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

const Clock& steadyClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace corvane
