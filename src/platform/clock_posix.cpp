// POSIX side of clock.h: the local zone comes from localtime_r.
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace corvane::platform {

Timestamp utcNow() { return Timestamp::fromSystem(std::chrono::system_clock::now()); }

LocalTime localNow() {
  LocalTime out;
  out.time = utcNow();
  const auto seconds = static_cast<std::time_t>(out.time.unixSeconds);
  std::tm local{};
  if (::localtime_r(&seconds, &local) != nullptr) {
    out.offsetSeconds = static_cast<int>(local.tm_gmtoff);
  }
  return out;
}

}  // namespace corvane::platform
