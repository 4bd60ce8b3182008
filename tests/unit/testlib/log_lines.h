#pragma once
// Loggers in tests run on a clock that always reads the zero time, so the
// lines they write can be built exactly.

#include <string>
#include <vector>

#include "util/log.h"

namespace corvane::testing {

inline LocalTime fixedTime() { return {}; }

/// The info lines a logger on fixedTime writes for these messages.
inline std::string logLines(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) {
    out += Logger::formatLine(fixedTime(), LogLevel::Info, m);
  }
  return out;
}

}  // namespace corvane::testing
