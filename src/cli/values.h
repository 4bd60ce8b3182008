#pragma once
// Conversion of flag values from text: the integer, 64-bit integer and
// duration kinds. Each failure is a Parse error whose text quotes the input.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/duration.h"
#include "util/error.h"

namespace corvane::cli {

/// A floating-point number cut toward zero: decimal with optional fraction and
/// exponent, hexadecimal with a "p" exponent (0x1p4), Inf, Infinity or NaN in
/// any letter case, each with an optional sign. A value outside the signed
/// 64-bit range, an infinity or NaN gives INT64_MIN, which range checks refuse.
/// Fails with `parse "x": invalid syntax`, or `parse "x": value out of range`
/// for a finite text beyond the range of a double; a value too small for a
/// double (1e-400) reads as 0.
[[nodiscard]] Result<std::int64_t> parseTruncatedInteger(std::string_view text);

/// A whole number with optional sign, in decimal or with a base prefix ("0x",
/// "0o" or a leading "0", "0b"), underscores allowed between digits and after
/// a prefix. Fails with `parse "x": invalid syntax` or `parse "x": value out
/// of range`.
[[nodiscard]] Result<std::int64_t> parseInt64(std::string_view text);

/// An optional sign, then "0" or one or more number-and-unit pairs (90s,
/// 1h30m, 1.5h, 2d12h). Units ns, us, µs, μs, ms, s, m, h, d (24h), w (7d).
/// Fails with "time: invalid duration "x"", "time: unknown unit "u" in
/// duration "x"" or "time: missing unit in duration "x"". A total beyond
/// signed 64-bit nanoseconds is invalid.
[[nodiscard]] Result<Duration> parseDuration(std::string_view text);

/// A duration as a flag's value is typed: the count of its largest whole unit
/// among h, m, s, ms, us and ns ("5m", "30s", "1500ms", "0s"), which
/// parseDuration reads back unchanged. For a flag's default text.
[[nodiscard]] std::string durationText(Duration d);

}  // namespace corvane::cli
