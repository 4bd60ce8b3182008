/*
 * Null and INVALID_HANDLE_VALUE are both held as null, so one test tells whether there is a handle
 * to close. Moving leaves the source null, so two owners never close the same handle.
 */
#pragma once
// Win32 only: an owned HANDLE, closed when its owner goes.

#include <windows.h>

#include <utility>

namespace corvane::platform::win32 {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    // Without this test a self-move would close the handle and keep null.
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) {
      ::CloseHandle(h_);
      h_ = nullptr;
    }
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace corvane::platform::win32
