#pragma once
// Hand-over of work between a reading thread and worker threads, and the
// one-slot box that keeps the first failure of a parallel phase.

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/cancel.h"
#include "util/error.h"

namespace corvane {

/// A queue without buffer: put() returns only once a worker has taken the
/// item, or the handle has ended (then false). take() waits for an item, the
/// queue's close, or the handle's end (then nullopt).
template <typename T>
class HandOff {
 public:
  [[nodiscard]] bool put(T item, const Cancel& cancel);
  [[nodiscard]] std::optional<T> take(const Cancel& cancel);
  /// No more items; takers waiting now or later get nullopt.
  void close();
  // Implemented in handoff_impl.h by the platform layer.
 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<T> slot_;
  bool taken_ = false;
  bool closed_ = false;
};

/// Holds the first failure offered to it; later ones are dropped.
class ErrorBox {
 public:
  /// True when the box was empty and took the failure.
  bool offer(Error e) {
    std::lock_guard lock(mutex_);
    if (error_) {
      return false;
    }
    error_ = std::move(e);
    return true;
  }
  [[nodiscard]] std::optional<Error> get() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Error> error_;
};

}  // namespace corvane
