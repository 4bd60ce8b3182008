#pragma once
// A small value that one or more threads change and another reads whole,
// such as the figures of a phase that a progress display shows.

#include <mutex>
#include <utility>

namespace corvane {

/// Thread safe. Changes and snapshots are short: each holds the lock only
/// for the call.
template <typename T>
class SharedValue {
 public:
  /// Calls change(T&) under the lock.
  template <typename F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    std::forward<F>(change)(value_);
  }

  [[nodiscard]] T snapshot() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace corvane
