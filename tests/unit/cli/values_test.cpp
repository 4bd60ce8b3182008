/*
 * Runs tables of text through three parsers, for numbers cut to an integer, whole 64-bit integers
 * and durations, and through the writer that turns a duration back into text. A row of accepted
 * input asserts success before the value is read; a row of refused input pins the entire message,
 * so a change of wording shows up here. The number parsers differ on purpose in what they take:
 * "1e4" suits the truncating one alone, "1_000" and "0x10" the whole-number one alone. The tests
 * share row types and the two range limits but no state.
 */
#include "cli/values.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane::cli {
namespace {

// This limit has two roles: it is the lowest value parseInt64 accepts, and it is what
// parseTruncatedInteger gives for NaN, both infinities and finite values outside the 64-bit range.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct IntCase {
  const char* text;
  std::int64_t value;
};

// The message is compared whole, including the quoted input.
struct BadCase {
  const char* text;
  const char* message;
};

TEST(TruncatedInteger, ReadsFloatingTextAndCutsTowardZero) {
  // The digits are read as decimal even after leading zeros, so "007" is 7. A hexadecimal form
  // scales by a power of two: "0X1.8P1" is 1.5 * 2 = 3 and "-0x.8p1" is -(0.5 * 2) = -1. A value
  // too small for a double, such as 1e-400, becomes 0 and is no error.
  const IntCase cases[] = {
      {"0", 0},
      {"10000", 10000},
      {"1e4", 10000},
      {"1e3", 1000},
      {"2.9", 2},
      {"-2.9", -2},
      {"-0.5", 0},
      {"+7", 7},
      {".5", 0},
      {"5.", 5},
      {"1.5E2", 150},
      {"0x1p4", 16},
      {"0X1.8P1", 3},
      {"-0x.8p1", -1},
      {"1e-400", 0},
      {"-1e-400", 0},
      {"007", 7},
      {"9.2e18", 9200000000000000000},
      {"Inf", kMin},
      {"-infinity", kMin},
      {"NaN", kMin},
      {"+INF", kMin},
      {"1e19", kMin},
      {"-1e19", kMin},
      {"9223372036854775808", kMin},
      {"-9223372036854775808", kMin},
  };
  for (const IntCase& c : cases) {
    const Result<std::int64_t> r = parseTruncatedInteger(c.text);
    // A failed row ends the test here, before the line below reads a value that is not there.
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.value) << c.text;
  }
}

TEST(TruncatedInteger, RefusesWhatIsNoNumber) {
  // Out of range here means too large for a double, as 1e400 is. 1e19 fits a double but no 64-bit
  // integer, so it succeeds with kMin in the table above.
  const BadCase cases[] = {
      {"abc", "parse \"abc\": invalid syntax"},
      {"", "parse \"\": invalid syntax"},
      {"1_000", "parse \"1_000\": invalid syntax"},
      {"0x10", "parse \"0x10\": invalid syntax"},  // a hexadecimal form needs its exponent
      {"1e", "parse \"1e\": invalid syntax"},
      {".", "parse \".\": invalid syntax"},
      {"1 ", "parse \"1 \": invalid syntax"},
      {"--1", "parse \"--1\": invalid syntax"},
      {"infinit", "parse \"infinit\": invalid syntax"},
      {"1e400", "parse \"1e400\": value out of range"},
      {"-1e400", "parse \"-1e400\": value out of range"},
      {"0x1p2000", "parse \"0x1p2000\": value out of range"},
  };
  for (const BadCase& c : cases) {
    const Result<std::int64_t> r = parseTruncatedInteger(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.message);
    EXPECT_TRUE(r.error().is(ErrorKind::Parse));
  }
}

TEST(Int64, ReadsWholeNumbersWithBasePrefixes) {
  // A leading 0 alone selects octal: "017" and "0_17" are both 1 * 8 + 7 = 15. An underscore may
  // stand between digits or right after a prefix, as in "0X_ff". The sign comes before the prefix,
  // so "-0b1_0" is -2.
  const IntCase cases[] = {
      {"0", 0},
      {"1000000", 1000000},
      {"-42", -42},
      {"+42", 42},
      {"1_000_000", 1000000},
      {"0x1F", 31},
      {"0X_ff", 255},
      {"0o17", 15},
      {"017", 15},
      {"0_17", 15},
      {"0b101", 5},
      {"-0b1_0", -2},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax},
  };
  for (const IntCase& c : cases) {
    const Result<std::int64_t> r = parseInt64(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.value) << c.text;
  }
}

TEST(Int64, RefusesBadDigitsAndValuesBeyondTheRange) {
  // "08" fails because its leading 0 makes it octal. An underscore at either end or a doubled one
  // is a syntax error. The range is lopsided: the magnitude 9223372036854775808 is refused when
  // positive but accepted with a minus sign.
  const BadCase cases[] = {
      {"", "parse \"\": invalid syntax"},
      {"-", "parse \"-\": invalid syntax"},
      {"1e6", "parse \"1e6\": invalid syntax"},
      {"1.0", "parse \"1.0\": invalid syntax"},
      {"08", "parse \"08\": invalid syntax"},
      {"0b2", "parse \"0b2\": invalid syntax"},
      {"0x", "parse \"0x\": invalid syntax"},
      {"_1", "parse \"_1\": invalid syntax"},
      {"1_", "parse \"1_\": invalid syntax"},
      {"1__0", "parse \"1__0\": invalid syntax"},
      {"0_", "parse \"0_\": invalid syntax"},
      {" 1", "parse \" 1\": invalid syntax"},
      {"9223372036854775808", "parse \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", "parse \"-9223372036854775809\": value out of range"},
      {"99999999999999999999", "parse \"99999999999999999999\": value out of range"},
      {"0x1_0000_0000_0000_0000", "parse \"0x1_0000_0000_0000_0000\": value out of range"},
  };
  for (const BadCase& c : cases) {
    const Result<std::int64_t> r = parseInt64(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(DurationValue, ReadsNumberAndUnitPairs) {
  using std::chrono::hours;
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // A number without a unit is accepted for zero, written "0" or "-0". Parts add up:
  // "1h1m1s1ms1us1ns" is 3661 seconds plus 1001001 nanoseconds. Fractions below a nanosecond are
  // cut, so "0.1ns" is 0. The last row reaches the upper limit exactly through a sum of three
  // parts.
  const struct {
    const char* text;
    Duration value;
  } cases[] = {
      {"0", Duration(0)},
      {"-0", Duration(0)},
      {"0s", Duration(0)},
      {"30s", seconds(30)},
      {"90s", seconds(90)},
      {"5m", minutes(5)},
      {"1h30m", minutes(90)},
      {"1.5h", minutes(90)},
      {"2d12h", hours(60)},
      {"1w", hours(168)},
      {"+2ms", milliseconds(2)},
      {"-1.5s", milliseconds(-1500)},
      {".5s", milliseconds(500)},
      {"1.s", seconds(1)},
      {"7us", microseconds(7)},
      {"7\xC2\xB5s", microseconds(7)},  // micro sign
      {"7\xCE\xBCs", microseconds(7)},  // Greek mu
      {"1ns", nanoseconds(1)},
      {"0.1ns", nanoseconds(0)},
      {"1h1m1s1ms1us1ns", nanoseconds(3661001001001)},
      {"1.000000000000000000001s", seconds(1)},
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(kMin)},
      {"2562047h47m16.854775807s", nanoseconds(kMax)},
  };
  for (const auto& c : cases) {
    const Result<Duration> r = parseDuration(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(r->count(), c.value.count()) << c.text;
  }
}

TEST(DurationValue, NamesWhatIsWrong) {
  // The unit takes in a blank before it, hence " s" in the message for "1 s". "00" needs a unit
  // although "0" does not. Overflow is reported as an invalid duration: 15251 weeks are 9223804800
  // seconds, above the limit of about 9223372036.
  const BadCase cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {".s", "time: invalid duration \".s\""},
      {"s", "time: invalid duration \"s\""},
      {"1 s", "time: unknown unit \" s\" in duration \"1 s\""},
      {"2x", "time: unknown unit \"x\" in duration \"2x\""},
      {"1S", "time: unknown unit \"S\" in duration \"1S\""},
      {"1h2", "time: missing unit in duration \"1h2\""},
      {"90", "time: missing unit in duration \"90\""},
      {"00", "time: missing unit in duration \"00\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"15251w", "time: invalid duration \"15251w\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
  };
  for (const BadCase& c : cases) {
    const Result<Duration> r = parseDuration(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

// A flag's default text is made from its settings record's value: it must
// read back as that value, in the unit an administrator would type.
TEST(DurationValue, TheTextOfADefaultReadsBackUnchanged) {
  using namespace std::chrono;
  // The text uses the largest unit that divides the value evenly, never a mix: 90 minutes give
  // "90m", not "1h30m", and 1.5 seconds give "1500ms". Zero is written with a unit, as "0s".
  const struct {
    Duration value;
    const char* text;
  } cases[] = {
      {minutes(5), "5m"},
      {seconds(30), "30s"},
      {minutes(90), "90m"},
      {hours(2), "2h"},
      {milliseconds(1500), "1500ms"},
      {microseconds(7), "7us"},
      {nanoseconds(1), "1ns"},
      {Duration(0), "0s"},
      {seconds(-3), "-3s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(durationText(c.value), c.text);
    const Result<Duration> back = parseDuration(durationText(c.value));
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.value) << c.text;
  }
}

}  // namespace
}  // namespace corvane::cli
