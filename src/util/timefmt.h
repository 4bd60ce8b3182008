#pragma once
// Points in time that reach back to year 1, and their RFC 3339 texts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

/// A point in time in UTC: seconds since 1970-01-01T00:00:00Z and nanoseconds.
/// The default value is the zero time, 0001-01-01T00:00:00Z.
struct Timestamp {
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

  std::int64_t unixSeconds = kZeroUnixSeconds;
  std::int32_t nanos = 0;  ///< 0..999'999'999

  [[nodiscard]] bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
  [[nodiscard]] static Timestamp fromSystem(std::chrono::system_clock::time_point t);
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

/// "2025-03-01T10:20:30.1234567Z": UTC with Z, up to nine fraction digits with
/// trailing zeros removed, no fraction when it is zero.
[[nodiscard]] std::string formatRfc3339Nano(Timestamp t);

/// "2025-03-01T12:20:30+02:00": whole seconds, shown at the given offset from
/// UTC in seconds; an offset of 0 is written as Z.
[[nodiscard]] std::string formatRfc3339Seconds(Timestamp t, int offsetSeconds);

/// Reads an RFC 3339 timestamp with any zone offset (Z, +hh:mm, -hh:mm) and an
/// optional fraction of up to nine digits. Years 0000 to 9999.
[[nodiscard]] std::optional<Timestamp> parseRfc3339(std::string_view s);

}  // namespace corvane
