#pragma once
// Wall-clock time: UTC for stored timestamps, local time for log lines.

#include "util/log.h"
#include "util/timefmt.h"

namespace corvane::platform {

[[nodiscard]] Timestamp utcNow();
/// The current time with the local zone's offset from UTC at that instant.
[[nodiscard]] LocalTime localNow();

}  // namespace corvane::platform
