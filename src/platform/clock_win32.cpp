// Win32 side of clock.h: the local offset is what the system's time zone rules
// give for this very instant.
#include "platform/clock.h"

#include <chrono>
#include <windows.h>

namespace corvane::platform {

Timestamp utcNow() { return Timestamp::fromSystem(std::chrono::system_clock::now()); }

namespace {

std::int64_t fileTimeTicks(const SYSTEMTIME& st) {
  FILETIME ft{};
  ::SystemTimeToFileTime(&st, &ft);
  return (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

LocalTime localNow() {
  LocalTime out;
  out.time = utcNow();
  // 100 ns ticks since 1601-01-01.
  const std::int64_t ticks = (out.time.unixSeconds + 11644473600LL) * 10'000'000LL;
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (::FileTimeToSystemTime(&ft, &utc) != 0 &&
      ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) != 0) {
    out.offsetSeconds =
        static_cast<int>((fileTimeTicks(local) - fileTimeTicks(utc)) / 10'000'000LL);
  }
  return out;
}

}  // namespace corvane::platform
