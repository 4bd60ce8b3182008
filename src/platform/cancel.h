#pragma once
// Cancellation handles: passed down every call chain that runs client commands.
// A handle can be cancelled, can carry a deadline, and can be derived; a derived
// handle ends when its parent ends, when it is cancelled itself, or at its own
// deadline. Child processes started under a handle are killed when it ends.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/steady_clock.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane {

/// Copies share one state; the state (and its deadline timer) is released when
/// the last copy is gone. A derived handle keeps its parent's state alive. All
/// members are safe to call from several threads.
///
/// A handle with a deadline runs one timer thread that sleeps until the
/// deadline or until the handle ends, whichever comes first; releasing the last
/// copy stops and joins it.
///
/// Deadlines and sleeps are measured on the root's clock, which every derived
/// handle shares: the steady clock, or a test's own.
class Cancel {
 public:
  /// A handle that is never cancelled and has no deadline. Each call gives a
  /// fresh root, so cancelling one never touches another.
  [[nodiscard]] static Cancel background();
  /// The same on the clock given, which must outlive every handle of the root.
  [[nodiscard]] static Cancel background(const Clock& clock);

  /// A derived handle that ends with this one or when cancelled itself.
  [[nodiscard]] Cancel withCancel() const;
  /// A derived handle that also ends at the deadline (the earlier of its own
  /// and any inherited one). A deadline already passed ends it at once.
  [[nodiscard]] Cancel withDeadline(SteadyClock::time_point deadline) const;
  /// withDeadline(now + timeout); a timeout too large to represent means no
  /// deadline of its own.
  [[nodiscard]] Cancel withTimeout(Duration timeout) const;

  /// Ends this handle and every handle derived from it, reason Cancelled.
  /// Does nothing when the handle has already ended.
  void cancel() const;
  /// cancel() with a reason of the caller's: status() of this handle and of
  /// every handle derived from it then returns `reason` (an interrupt, a
  /// failed write to a standard stream).
  void cancel(Error reason) const;

  [[nodiscard]] bool done() const;
  /// ok() while the handle runs; once it ended an Error of kind Cancelled
  /// ("operation cancelled"), DeadlinePassed ("deadline exceeded") or the
  /// reason given to cancel(Error). A handle ended by its parent reports the
  /// parent's reason.
  [[nodiscard]] Status status() const;
  /// True when the handle ended because a deadline (its own or inherited) passed.
  [[nodiscard]] bool deadlinePassed() const;
  /// The effective deadline (its own or the earliest inherited), if any.
  [[nodiscard]] std::optional<SteadyClock::time_point> deadline() const;

  /// Requested to stop when the handle ends; for stop_callback and
  /// condition_variable_any waits. By the time a stop callback runs, status()
  /// already reports the reason.
  [[nodiscard]] std::stop_token token() const;

  /// A one-shot timer raced against the handle: ok() when the interval passed
  /// first, the handle's status when it ended first (also when it had already
  /// ended). No busy waiting. A pause of the clock's (Clock::Wait::Pause).
  [[nodiscard]] Status sleepFor(Duration interval) const;

  /// The clock this handle's deadlines and sleeps are measured on.
  [[nodiscard]] const Clock& clock() const;

 private:
  struct State;
  explicit Cancel(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace corvane
