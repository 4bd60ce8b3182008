#pragma once
// The run's leveled logger: one whole line per call, written under a lock, in
// the form  time="2025-03-01T12:20:30+02:00" level=info msg="Batch 1 queued ..."

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "util/format.h"
#include "util/timefmt.h"
#include "util/writer.h"

namespace corvane {

enum class LogLevel { Debug, Info, Warning };

/// The local time of a log line: the instant and the zone's offset from UTC.
struct LocalTime {
  Timestamp time;
  int offsetSeconds = 0;
};

/// Thread safe: lines from different threads never interleave.
class Logger {
 public:
  using Clock = std::function<LocalTime()>;

  Logger(Writer& out, LogLevel level, Clock clock)
      : out_(&out), level_(level), clock_(std::move(clock)) {}

  [[nodiscard]] bool enabled(LogLevel level) const { return level >= level_; }

  /// Lines below the logger's level are dropped before they are formatted.
  template <typename... Args>
  void debugf(std::string_view fmt, const Args&... args) {
    logf(LogLevel::Debug, fmt, args...);
  }
  template <typename... Args>
  void infof(std::string_view fmt, const Args&... args) {
    logf(LogLevel::Info, fmt, args...);
  }
  template <typename... Args>
  void warnf(std::string_view fmt, const Args&... args) {
    logf(LogLevel::Warning, fmt, args...);
  }
  template <typename... Args>
  void logf(LogLevel level, std::string_view fmt, const Args&... args) {
    if (enabled(level)) {
      log(level, format(fmt, args...));
    }
  }

  void log(LogLevel level, std::string_view message);

  /// The whole line for a message, its line feed included.
  [[nodiscard]] static std::string formatLine(LocalTime when, LogLevel level,
                                              std::string_view message);

 private:
  Writer* out_;
  LogLevel level_;
  Clock clock_;
  std::mutex mutex_;
};

}  // namespace corvane
