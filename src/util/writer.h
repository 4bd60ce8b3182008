#pragma once
// Text sinks: standard output and standard error, or a string in tests.

#include <mutex>
#include <string>
#include <string_view>

namespace corvane {

/// Receives text. A write either succeeds whole or is lost; output streams of
/// a console program have nobody to report their own failures to.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(std::string_view text) = 0;
};

/// Collects what is written; safe to use from several threads.
class StringWriter final : public Writer {
 public:
  void write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
  }
  [[nodiscard]] std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace corvane
