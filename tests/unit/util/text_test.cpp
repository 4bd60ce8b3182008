/*
 * Covers two sets of free functions: those that trim and split text, and those that turn a
 * Timestamp into RFC 3339 text and back. The string results are views, so they point into the
 * input and copy nothing. Times are UTC seconds since 1970 plus nanoseconds, with any offset
 * passed in separately.
 */
#include <gtest/gtest.h>

#include "util/strings.h"
#include "util/timefmt.h"

namespace corvane {
namespace {

using Fields = std::vector<std::string_view>;

TEST(Strings, TrimAndFieldsKnowUnicodeSpaces) {
  // C2 A0 is the no-break space and E3 80 80 the ideographic space, both multi-byte in UTF-8; the
  // ASCII variant below leaves the first in place.
  EXPECT_EQ(trimUnicode("\xc2\xa0 //a#1 \t\r\n\xe3\x80\x80"), "//a#1");
  EXPECT_EQ(trimUnicode("\xff //a \xff"), "\xff //a \xff");  // invalid bytes are not space
  EXPECT_EQ(trimAscii("\xc2\xa0x "), "\xc2\xa0x");
  EXPECT_EQ(fieldsUnicode("\t//a/... \xc2\x85//b/...\v\r"), (Fields{"//a/...", "//b/..."}));
  EXPECT_EQ(fieldsAscii("  ... name  depot \r"), (Fields{"...", "name", "depot"}));
  EXPECT_TRUE(fieldsUnicode(" \t ").empty());
  // Unlike the fields functions, which treat a run of spaces as one gap, split keeps the empty
  // piece between two separators.
  EXPECT_EQ(split("a\n\nb", '\n'), (Fields{"a", "", "b"}));
}

TEST(Rfc3339, FormatsStoredAndLoggedTimes) {
  // A default Timestamp is the start of year 1, not the Unix epoch.
  Timestamp zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(formatRfc3339Nano(zero), "0001-01-01T00:00:00Z");

  Timestamp t{1740824430, 123456700};  // 2025-03-01T10:20:30.1234567Z
  // Trailing zeros of the fraction go, and a zero fraction loses its dot as well.
  EXPECT_EQ(formatRfc3339Nano(t), "2025-03-01T10:20:30.1234567Z");
  EXPECT_EQ(formatRfc3339Nano({1740824430, 0}), "2025-03-01T10:20:30Z");
  EXPECT_EQ(formatRfc3339Seconds(t, 7200), "2025-03-01T12:20:30+02:00");
  // The offset is -12600 seconds, so 10:20:30 becomes 06:50:30.
  EXPECT_EQ(formatRfc3339Seconds(t, -(3 * 3600 + 1800)), "2025-03-01T06:50:30-03:30");
  EXPECT_EQ(formatRfc3339Seconds(t, 0), "2025-03-01T10:20:30Z");
  // The last second of four-digit years, and the first past them.
  EXPECT_EQ(formatRfc3339Seconds({253402300799, 0}, 0), "9999-12-31T23:59:59Z");
  EXPECT_EQ(formatRfc3339Seconds({253402300800, 0}, 0), "10000-01-01T00:00:00Z");
  EXPECT_EQ(formatRfc3339Nano({946684799, 0}), "1999-12-31T23:59:59Z");
}

TEST(Rfc3339, ParsesAnyOffset) {
  EXPECT_EQ(parseRfc3339("2025-03-01T12:20:30.1234567+02:00"), (Timestamp{1740824430, 123456700}));
  EXPECT_EQ(parseRfc3339("0001-01-01T00:00:00Z"), Timestamp{});
  // Digits past the ninth are dropped, not rejected.
  EXPECT_EQ(parseRfc3339("2024-02-29T00:00:00.123456789123Z"), (Timestamp{1709164800, 123456789}));
  for (const char* bad :
       {"", "2025-03-01", "2025-03-01T10:20:30", "2025-02-30T00:00:00Z", "2025-03-01T10:20:30.Z",
        "2025-03-01T10:20:30+0200", "2025-03-01 10:20:30Z", "2025-03-01T10:20:30Zjunk"}) {
    EXPECT_FALSE(parseRfc3339(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace corvane
