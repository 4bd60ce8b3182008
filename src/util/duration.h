#pragma once
// Durations are signed 64-bit nanosecond counts everywhere in the program.

#include <chrono>
#include <string>

namespace corvane {

using Duration = std::chrono::nanoseconds;

/// The duration as messages show it: 30s, 1m30s, 5m0s, 1h0m0s, 2.5s, 500ms,
/// 1.5µs, 0s; leading zero units left out, a fraction of seconds only when needed.
[[nodiscard]] std::string formatDuration(Duration d);

}  // namespace corvane
