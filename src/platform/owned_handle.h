#pragma once
// An owned system handle (a file descriptor on POSIX, a HANDLE on Windows),
// closed when its owner goes. It names no system header, so the platform's
// public headers can hold one.

#include <cstdint>
#include <utility>

namespace corvane::platform {

/// Closes a handle with the platform's call: true on success, the reason
/// left in errno (POSIX) or GetLastError (Windows). Never retried: on Linux a
/// descriptor is gone even when close(2) fails with EINTR.
bool closeSystemHandle(std::intptr_t handle);

class OwnedHandle {
 public:
  /// No handle: -1 is neither a descriptor nor a HANDLE that CreateFile returns.
  static constexpr std::intptr_t kNone = -1;

  OwnedHandle() = default;
  explicit OwnedHandle(std::intptr_t handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  [[nodiscard]] std::intptr_t get() const { return handle_; }
  [[nodiscard]] explicit operator bool() const { return handle_ != kNone; }
  /// Closes the handle if held, ignoring a failure.
  void reset() { (void)close(); }
  /// Closes the handle if held: false when the system reports a failure (see
  /// closeSystemHandle); the handle is given up either way.
  [[nodiscard]] bool close() {
    if (handle_ == kNone) {
      return true;
    }
    return closeSystemHandle(std::exchange(handle_, kNone));
  }

 private:
  std::intptr_t handle_ = kNone;
};

}  // namespace corvane::platform
