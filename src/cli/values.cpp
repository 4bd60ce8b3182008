/*
 * Turns the text of flag values into numbers and durations, and durations back into text. All
 * three parsers strip one sign first, build or check an unsigned magnitude, and apply the sign at
 * the end, while errors quote the whole original text. Integers and durations are accumulated
 * against the limit 2^63, one more than the largest positive result, because the most negative
 * 64-bit value needs that magnitude. Truncated numbers go through a double instead.
 */
#include "cli/values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "util/format.h"
#include "util/strings.h"

namespace corvane::cli {

namespace {

// Wide enough for a whole part of up to 2^63 times the nanoseconds of a week, so parseDuration()
// can multiply first and check the limit afterwards.
__extension__ typedef unsigned __int128 Uint128;

constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

Error invalidSyntax(std::string_view text) {
  return errorf(ErrorKind::Parse, "parse %q: invalid syntax", text);
}

Error outOfRange(std::string_view text) {
  return errorf(ErrorKind::Parse, "parse %q: value out of range", text);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int digitValue(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'Z') {
    return c - 'A' + 10;
  }
  // Larger than every base in use, so the caller's test against the base also rejects characters
  // that are no digits.
  return 99;
}

// The parts of a floating-point text that decide between overflow and
// underflow when the value does not fit a double.
struct FloatShape {
  bool hex = false;
  // Power of the base (10, or 2 for hex) of the leading significant digit,
  // roughly; only its sign matters.
  long magnitude = 0;
};

// Checks the syntax of a floating-point text without sign. Returns false for
// anything but a decimal or hexadecimal number (words are handled apart).
bool checkFloatSyntax(std::string_view s, FloatShape& shape) {
  std::size_t i = 0;
  shape.hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (shape.hex) {
    i = 2;
  }
  const auto isMantissaDigit = [&](char c) { return shape.hex ? isHexDigit(c) : isDigit(c); };
  long intSignificant = 0;    // integer digits after leading zeros
  long fracLeadingZeros = 0;  // zeros after the point before the first other digit
  bool seenNonZero = false;
  std::size_t digits = 0;
  for (; i < s.size() && isMantissaDigit(s[i]); ++i, ++digits) {
    // Leading zeros do not count: 007 has one significant digit, 100 has three.
    if (s[i] != '0' || seenNonZero) {
      seenNonZero = true;
      ++intSignificant;
    }
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && isMantissaDigit(s[i]); ++i, ++digits) {
      if (s[i] != '0') {
        seenNonZero = true;
      } else if (!seenNonZero) {
        ++fracLeadingZeros;
      }
    }
  }
  // Rejects a lone point, an empty text and a second sign, but lets "5." and ".5" pass.
  if (digits == 0) {
    return false;
  }
  long exponent = 0;
  const bool hasExponent =
      i < s.size() && (shape.hex ? (s[i] == 'p' || s[i] == 'P') : (s[i] == 'e' || s[i] == 'E'));
  if (hasExponent) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negative = s[i] == '-';
      ++i;
    }
    const std::size_t start = i;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Stops the exponent from growing before it could overflow, while the loop still consumes
      // the remaining digits so that the syntax check covers them. Its sign and rough size are all
      // that matter by then.
      if (exponent < 1'000'000'000) {
        exponent = exponent * 10 + (s[i] - '0');
      }
    }
    if (i == start) {
      return false;
    }
    if (negative) {
      exponent = -exponent;
    }
  } else if (shape.hex) {
    return false;  // a hexadecimal floating form needs its binary exponent
  }
  const long digitBits = shape.hex ? 4 : 1;
  // For 1e400 this is 400 + 1 = 401, an overflow; for 1e-400 it is -399, an underflow. With
  // 0.001e-400 the two zeros after the point give -400 - 3 = -403. A hexadecimal digit counts as 4
  // because its exponent is a power of two.
  shape.magnitude = intSignificant > 0 ? exponent + intSignificant * digitBits
                                       : exponent - (fracLeadingZeros + 1) * digitBits;
  return i == s.size();
}

}  // namespace

Result<std::int64_t> parseTruncatedInteger(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Infinities, NaN and values that fit a double but not 64 bits all yield this smallest integer
  // rather than an error; 1e19 is such a value. Only a number too large for a double, such as
  // 1e400, fails as out of range.
  constexpr std::int64_t kOutside = std::numeric_limits<std::int64_t>::min();
  const std::string word = toLowerAscii(s);
  if (word == "inf" || word == "infinity" || word == "nan") {
    return kOutside;
  }
  FloatShape shape;
  if (!checkFloatSyntax(s, shape)) {
    return fail(invalidSyntax(text));
  }
  // std::from_chars takes no 0x prefix even in hex format, so it is skipped here after
  // checkFloatSyntax() has seen it.
  const char* first = s.data() + (shape.hex ? 2 : 0);
  const char* last = s.data() + s.size();
  double value = 0;
  const auto [end, ec] = std::from_chars(
      first, last, value, shape.hex ? std::chars_format::hex : std::chars_format::general);
  // The error code is the same for too large and too small, so the magnitude from the syntax check
  // has to tell them apart.
  if (ec == std::errc::result_out_of_range) {
    if (shape.magnitude > 0) {
      return fail(outOfRange(text));
    }
    value = 0;  // too small for a double: zero once cut toward zero anyway
  } else if (ec != std::errc() || end != last) {
    return fail(invalidSyntax(text));
  }
  if (negative) {
    value = -value;
  }
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The largest 64-bit integer has no exact double, so the upper test is against 2^63 itself, with
  // >=. The lower bound -2^63 is exact and allowed. The cast below is undefined for values outside
  // this range; inside it, it drops the fraction, so -2.9 becomes -2.
  if (std::isnan(value) || value >= kLimit || value < -kLimit) {
    return kOutside;
  }
  return static_cast<std::int64_t>(value);
}

Result<std::int64_t> parseInt64(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  // A leading zero that marks octal is itself a digit: "0_7" and "00" are fine.
  bool zeroDigit = false;
  // A single "0" stays decimal. With more characters a leading zero selects the base: 010 is octal
  // 8, 0x1F is 31, and 08 fails because 8 is no octal digit.
  if (s.size() >= 2 && s[0] == '0') {
    prefixed = true;
    switch (s[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      default:
        base = 8;
        zeroDigit = true;
    }
    s.remove_prefix(zeroDigit ? 1 : 2);
  }
  // An underscore must follow a digit or the base prefix and precede a digit.
  bool afterDigitOrPrefix = prefixed;
  bool lastUnderscore = false;
  // The octal zero is already counted, while a bare "0x" has no digit and is rejected after the
  // loop.
  std::size_t digits = zeroDigit ? 1 : 0;
  std::uint64_t magnitude = 0;
  bool tooLarge = false;
  for (const char c : s) {
    if (c == '_') {
      // Rejects "_1" and "1__2"; "0x_1F" passes because the prefix counts as a predecessor.
      if (!afterDigitOrPrefix) {
        return fail(invalidSyntax(text));
      }
      afterDigitOrPrefix = false;
      lastUnderscore = true;
      continue;
    }
    const int d = digitValue(c);
    if (d >= base) {
      return fail(invalidSyntax(text));
    }
    afterDigitOrPrefix = true;
    lastUnderscore = false;
    ++digits;
    const auto digit = static_cast<std::uint64_t>(d);
    const auto radix = static_cast<std::uint64_t>(base);
    // Tests before multiplying that magnitude * radix + digit stays within 2^63. In decimal,
    // 922337203685477580 may still take an 8 but not a 9. After an overflow the loop goes on
    // without adding, so a bad character further along is still reported as a syntax error.
    if (tooLarge || magnitude > (kTwoTo63 - digit) / radix) {
      tooLarge = true;
    } else {
      magnitude = magnitude * radix + digit;
    }
  }
  if (digits == 0 || lastUnderscore) {
    return fail(invalidSyntax(text));
  }
  if (tooLarge || magnitude > (negative ? kTwoTo63 : kTwoTo63 - 1)) {
    return fail(outOfRange(text));
  }
  if (negative) {
    // 2^63 has no positive 64-bit counterpart to negate, so the smallest value is returned
    // directly.
    return magnitude == kTwoTo63 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

namespace {

// Zero means an unknown unit, which is unambiguous because no real unit has that length.
std::uint64_t unitNanoseconds(std::string_view unit) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (unit == "ns") {
    return 1;
  }
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
    return 1'000;
  }
  if (unit == "ms") {
    return 1'000'000;
  }
  if (unit == "s") {
    return kSecond;
  }
  if (unit == "m") {
    return 60 * kSecond;
  }
  if (unit == "h") {
    return 3600 * kSecond;
  }
  if (unit == "d") {
    return 24 * 3600 * kSecond;
  }
  if (unit == "w") {
    return 7 * 24 * 3600 * kSecond;
  }
  return 0;
}

}  // namespace

Result<Duration> parseDuration(std::string_view text) {
  const auto invalid = [&] {
    return fail(ErrorKind::Parse, "time: invalid duration " + quote(text));
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a plain zero, with or without a sign, may omit its unit; "00" goes on to the missing unit
  // error.
  if (s == "0") {
    return Duration(0);
  }
  if (s.empty()) {
    return invalid();
  }
  std::uint64_t total = 0;
  while (!s.empty()) {
    // The whole part; it must not reach 2^63 on its own.
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (whole > (kTwoTo63 - static_cast<std::uint64_t>(s[i] - '0')) / 10) {
        return invalid();
      }
      whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    const bool hasWhole = i > 0;
    // The fraction; digits beyond what 64 bits can scale add nothing.
    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    bool hasFraction = false;
    if (i < s.size() && s[i] == '.') {
      for (++i; i < s.size() && isDigit(s[i]); ++i) {
        hasFraction = true;
        // Keeps at most 18 fraction digits: the last step takes scale from 10^17 to 10^18, and
        // further digits are read but ignored.
        if (scale <= std::numeric_limits<std::uint64_t>::max() / 10 / 10) {
          fraction = fraction * 10 + static_cast<std::uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
    }
    if (!hasWhole && !hasFraction) {
      return invalid();
    }
    std::size_t unitEnd = i;
    // A unit runs up to the next digit or point, which is how "1h30m" splits into "1h" and "30m".
    while (unitEnd < s.size() && s[unitEnd] != '.' && !isDigit(s[unitEnd])) {
      ++unitEnd;
    }
    const std::string_view unitText = s.substr(i, unitEnd - i);
    if (unitText.empty()) {
      return fail(ErrorKind::Parse, "time: missing unit in duration " + quote(text));
    }
    const std::uint64_t unit = unitNanoseconds(unitText);
    if (unit == 0) {
      return fail(ErrorKind::Parse,
                  "time: unknown unit " + quote(unitText) + " in duration " + quote(text));
    }
    // For 1.5h the whole part gives 3600 s and the fraction 5 * 3600 s / 10 = 1800 s. The division
    // drops anything below a nanosecond.
    const Uint128 value =
        static_cast<Uint128>(whole) * unit + static_cast<Uint128>(fraction) * unit / scale;
    // A sum of exactly 2^63 passes here, since it is valid with a minus sign; the check after the
    // loop refuses it without one.
    if (value > kTwoTo63 || total + value > kTwoTo63) {
      return invalid();
    }
    total += static_cast<std::uint64_t>(value);
    s.remove_prefix(unitEnd);
  }
  if (negative) {
    return Duration(total == kTwoTo63 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(total));
  }
  if (total > kTwoTo63 - 1) {
    return invalid();
  }
  return Duration(static_cast<std::int64_t>(total));
}

std::string durationText(Duration d) {
  using namespace std::chrono;
  struct Unit {
    Duration length;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{hours(1), "h"},
                                    {minutes(1), "m"},
                                    {seconds(1), "s"},
                                    {milliseconds(1), "ms"},
                                    {microseconds(1), "us"}};
  // Zero is divisible by every unit and would otherwise come out as "0h".
  if (d == Duration(0)) {
    return "0s";
  }
  for (const Unit& u : kUnits) {
    // Picks the largest unit that divides the duration exactly, so the text is a single whole
    // number: 90 minutes give "90m", 90 seconds "90s" and 1.5 seconds "1500ms".
    if (d % u.length == Duration(0)) {
      return std::to_string(d / u.length) + u.name;
    }
  }
  return std::to_string(d.count()) + "ns";
}

}  // namespace corvane::cli
