#pragma once
// The threads of a parallel phase: the path generation's workers, the
// discovery's workers, a scan's two stream readers.

#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/cancel.h"
#include "platform/handoff.h"
#include "util/error.h"

namespace corvane {

/// Threads that share a cancellation scope derived from the caller's handle.
/// The first failure a thread reports is kept and cancels the scope, so the
/// others stop (their clients are killed); later failures are dropped. The
/// pool's end cancels the scope and joins every thread, on every way out of
/// the phase that owns it.
///
/// start(), join() and the destructor belong to the owning thread; scope(),
/// fail() and firstFailure() may be used from any thread.
class WorkerPool {
 public:
  explicit WorkerPool(const Cancel& parent);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  [[nodiscard]] const Cancel& scope() const { return scope_; }

  /// Starts one more thread running work. What it returns, or memory it
  /// cannot have, goes to fail(). When the thread itself cannot be started
  /// (a process or memory limit), nothing runs and that failure is returned,
  /// kind Resource with the system's reason ("Resource temporarily
  /// unavailable"), for the caller to name the thread and decide.
  [[nodiscard]] Status start(std::function<Status()> work);

  /// Keeps the failure if it is the first, and then cancels the scope.
  void fail(Error e);

  /// Waits until every thread started so far has ended; the scope runs on.
  void join();

  /// The threads started so far.
  [[nodiscard]] std::size_t size() const { return threads_.size(); }
  [[nodiscard]] std::optional<Error> firstFailure() const { return first_.get(); }

 private:
  Cancel scope_;
  ErrorBox first_;
  std::vector<std::thread> threads_;
};

}  // namespace corvane
