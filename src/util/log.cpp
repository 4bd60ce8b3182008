/*
 * Filters messages by level, formats each as one line and hands it to the writer in a single call
 * under the mutex.
 */
#include "util/log.h"

namespace corvane {

namespace {

std::string_view levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
  }
  return "info";
}

// True at the first byte outside a small plain set, so one space is enough to quote the whole
// message.
bool needsQuoting(std::string_view text) {
  for (const char c : text) {
    const bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' ||
                      c == '+';
    if (!bare) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string Logger::formatLine(LocalTime when, LogLevel level, std::string_view message) {
  std::string line = "time=\"";
  line += formatRfc3339Seconds(when.time, when.offsetSeconds);
  line += "\" level=";
  line += levelName(level);
  if (!message.empty()) {
    line += " msg=";
    if (needsQuoting(message)) {
      // Quoting turns line feeds into escapes, so a message cannot split its log line.
      line += quote(message);
    } else {
      line += message;
    }
  }
  line += '\n';
  return line;
}

void Logger::log(LogLevel level, std::string_view message) {
  // Needed for direct callers, since logf has already tested the level; it also avoids taking the
  // lock.
  if (!enabled(level)) {
    return;
  }
  // The time is taken under the lock too, so lines appear in time order.
  std::lock_guard lock(mutex_);
  out_->write(formatLine(clock_(), level, message));
}

}  // namespace corvane
