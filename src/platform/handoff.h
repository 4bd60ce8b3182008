#pragma once
// Hand-over of work between a reading thread and worker threads, and the
// one-slot box that keeps the first failure of a parallel phase.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/cancel.h"
#include "util/error.h"

namespace corvane {

/// A queue without buffer: put() returns only once a worker has taken the
/// item, or the handle has ended (then false). take() waits for an item, the
/// queue's close, or the handle's end (then nullopt). Any number of threads
/// may put and take at once; items are taken in the order they were placed.
template <typename T>
class HandOff {
 public:
  /// False when the handle ended (or the queue was closed) before a taker
  /// took the item; the item is then dropped.
  [[nodiscard]] bool put(T item, const Cancel& cancel) {
    const std::stop_token stop = cancel.token();
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) {
      return false;
    }
    // Another putter may still be waiting for its item to be taken.
    if (!changed_.wait(lock, stop, [this] { return !slot_ || closed_; }) || closed_) {
      return false;
    }
    return place(lock, std::move(item), stop);
  }

  enum class Offered { Taken, NoTaker, Ended };

  /// put() when a taker is waiting at this moment: Taken, or Ended as put()
  /// gives false. When no taker waits, NoTaker at once, and the item stays
  /// with the caller (who may start one more taker).
  [[nodiscard]] Offered offer(T& item, const Cancel& cancel) {
    const std::stop_token stop = cancel.token();
    std::unique_lock lock(mutex_);
    if (stop.stop_requested() || closed_) {
      return Offered::Ended;
    }
    if (waiting_ == 0 || slot_) {
      return Offered::NoTaker;
    }
    return place(lock, std::move(item), stop) ? Offered::Taken : Offered::Ended;
  }

  /// An item already waiting is taken even when the queue was closed, but
  /// never under a handle that has ended.
  [[nodiscard]] std::optional<T> take(const Cancel& cancel) {
    const std::stop_token stop = cancel.token();
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) {
      return std::nullopt;
    }
    ++waiting_;
    const bool woken = changed_.wait(lock, stop, [this] { return slot_.has_value() || closed_; });
    --waiting_;
    if (!woken || !slot_) {
      return std::nullopt;
    }
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++taken_;
    changed_.notify_all();
    return item;
  }

  /// No more items; takers waiting now or later get nullopt, putters false.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  // Under the lock, with the slot free: places the item and waits until it
  // is taken or the handle ends.
  bool place(std::unique_lock<std::mutex>& lock, T item, const std::stop_token& stop) {
    slot_.emplace(std::move(item));
    const std::uint64_t mine = taken_;
    changed_.notify_all();
    if (changed_.wait(lock, stop, [this, mine] { return taken_ > mine; })) {
      return true;
    }
    // Nobody took it in time: withdraw it so no taker sees work whose putter
    // has given up.
    slot_.reset();
    changed_.notify_all();
    return false;
  }

  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<T> slot_;
  std::uint64_t taken_ = 0;  // items taken so far; a putter waits for it to pass its own
  int waiting_ = 0;          // takers waiting for an item
  bool closed_ = false;
};

/// Holds the first failure offered to it; later ones are dropped. Safe to use
/// from several threads.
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
