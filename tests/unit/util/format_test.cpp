/*
 * Pins down the exact text of quoting, formatting, error wrapping and durations, mostly through
 * tables of input and expected output. Quoting is also tested as a round trip through
 * unquotePrefix(), and small helper functions show how TRY passes a value on or returns early with
 * the error.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include "util/duration.h"

namespace corvane {
namespace {

TEST(Quote, EscapesLikeTheMessagesShowThem) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"(C:\work\revs.txt)", R"("C:\\work\\revs.txt")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable non-ASCII kept
      {"bad\xff", R"("bad\xff")"},
      {"\xe2\x82", R"("\xe2\x82")"},  // truncated sequence: each byte escaped
      {"\xc2\xa0", R"("\u00a0")"},    // no-break space is not printable
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote(c.in), c.want) << c.in;
  }
}

// The depot path list keeps depot paths with blanks in quote()'s form, so reading
// one back must give every byte of the path again.
TEST(Unquote, ReadsBackWhatQuoteWrote) {
  // The last text is invalid UTF-8 in several ways: a stray 0xff, a cut-off 0xc3, an encoded
  // surrogate and an overlong zero. Each byte must survive.
  std::vector<std::string> texts = {
      "",
      "plain",
      "dir one",
      "say \"hi\" \\ back\\",
      "\t\n\r\v\f\a\b\x01\x7f",
      "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x8b \xef\xbb\xbf \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
      "bad \xff\xc3 \xed\xa0\x80 \xc0\x80"};
  // All 256 byte values in rising order, the zero byte included; from 0x80 up no two neighbours
  // form a valid sequence.
  std::string every;
  for (int b = 0; b < 256; ++b) {
    every += static_cast<char>(b);
  }
  texts.push_back(every);
  for (const std::string& text : texts) {
    const std::string quoted = quote(text);
    // The text after the closing quote must be left alone, and length must count the quoted form,
    // both quotes included, rather than the decoded text.
    const std::optional<Unquoted> back = unquotePrefix(quoted + " rest");
    ASSERT_TRUE(back) << quoted;
    EXPECT_EQ(back->text, text) << quoted;
    EXPECT_EQ(back->length, quoted.size());
  }
  // Hand-written forms: either case of hex digits, raw bytes inside.
  EXPECT_EQ(unquotePrefix("\"\\u00E9\\x4A\\U0001F600\\t\tx\"")->text,
            "\xc3\xa9J\xf0\x9f\x98\x80\t\tx");
  // Covers a missing opening or closing quote, an unfinished or unknown escape, too few hex
  // digits, a surrogate, and a value above U+10FFFF.
  for (const char* bad : {"", "x\"", "\"open", "\"a\\", R"("\q")", R"("\x4")", R"("\ud800")",
                          R"("\U00110000")", R"("\u12")"}) {
    EXPECT_FALSE(unquotePrefix(bad)) << bad;
  }
}

TEST(Format, FillsVerbsInOrder) {
  EXPECT_EQ(format("Wrote %d depot paths to %s\n", 3, "out.txt"),
            "Wrote 3 depot paths to out.txt\n");
  EXPECT_EQ(format("input line %d is not a depot revision: %q", std::int64_t{7}, "x y"),
            "input line 7 is not a depot revision: \"x y\"");
  EXPECT_EQ(format("100%% of %s", "it"), "100% of it");
  EXPECT_EQ(format("%s and %s", "one"), "one and %!s(MISSING)");
  // The smallest value has no positive counterpart in 64 bits, so negating it before printing
  // would overflow.
  EXPECT_EQ(format("%d", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(Errorf, WrapsTheErrorOfPercentW) {
  const Error lower(ErrorKind::NotFound, "open x: No such file or directory");
  const Error e = errorf("discover missing revisions: %w", lower);
  EXPECT_EQ(e.text(), "discover missing revisions: open x: No such file or directory");
  EXPECT_TRUE(e.is(ErrorKind::NotFound));
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->text(), lower.text());

  // The wrapped error may stand mid-message and still gives the result its kind; the empty last
  // argument leaves the trailing ": ".
  const Error mid =
      errorf("dv %s: %w: %s", "pull -lsh", Error(ErrorKind::DeadlinePassed, "deadline"), "");
  EXPECT_EQ(mid.text(), "dv pull -lsh: deadline: ");
  EXPECT_TRUE(mid.is(ErrorKind::DeadlinePassed));
  EXPECT_FALSE(mid.is(ErrorKind::NotFound));

  // Without %w there is no cause, and the kind comes from the first argument.
  const Error plain = errorf(ErrorKind::Parse, "bad %q", "v");
  EXPECT_TRUE(plain.is(ErrorKind::Parse));
  EXPECT_EQ(plain.cause(), nullptr);
}

Result<int> half(int v) {
  if (v % 2 != 0) {
    return fail(ErrorKind::Parse, "odd");
  }
  return v / 2;
}

Result<int> quarter(int v) {
  // quarter(8) goes 8, 4, 2; quarter(6) gets 3 from the first half() and fails in the second.
  const int h = TRY(half(v));
  return TRY(half(h));
}

Status checkEven(int v) {
  // Used as a statement, TRY drops the value and still returns the failure, here from a
  // Result<int> into a Status.
  TRY(half(v));
  return ok();
}

TEST(Try, PropagatesTheFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().text(), "odd");
  EXPECT_TRUE(checkEven(2).has_value());
  EXPECT_FALSE(checkEven(3).has_value());
}

TEST(FormatDuration, ReadsLikeTheMessages) {
  using std::chrono::nanoseconds;
  struct Case {
    std::int64_t ns;
    const char* want;
  };
  // Once minutes appear, zero seconds are written too: 300 s is "5m0s". The largest count is
  // 9223372036.854775807 s, or 2562047 hours with 2836.85 s left, hence 47m16.85; the smallest
  // lies one nanosecond further from zero, so its digits end in 808.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1'500, "1.5\xc2\xb5s"},
      {500'000'000, "500ms"},
      {1'000'000'000, "1s"},
      {2'500'000'000, "2.5s"},
      {30'000'000'000, "30s"},
      {90'000'000'000, "1m30s"},
      {300'000'000'000, "5m0s"},
      {3'600'000'000'000, "1h0m0s"},
      {-90'000'000'000, "-1m30s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatDuration(nanoseconds(c.ns)), c.want) << c.ns;
  }
}

}  // namespace
}  // namespace corvane
