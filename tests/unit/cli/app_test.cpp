/*
 * Checks App::parse from outside, through its result, the text it writes and the variables its
 * flags are bound to. parseWith builds a new parser over a new set of values for each argument
 * list, so no case sees what another left behind. Most tests are tables of argument lists run
 * through it, going from defaults and value forms to failures and then to the order in which
 * version, help, conversion and errors act. The last test registers its own parser, because
 * required flags would make the other tables fail.
 */
#include "cli/app.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvane::cli {
namespace {

using std::chrono::seconds;

// One flag of each kind, with the short forms the program uses.
struct Values {
  // The start values differ from what an empty command line must give, so the defaults test shows
  // that the parser writes to the variables even when no flag is given: "unset" becomes "", true
  // becomes false and -1 becomes 10.
  std::string input = "unset";
  std::string port = "unset";
  bool resume = true;
  std::int64_t count = -1;
  std::int64_t big = -1;
  Duration wait{-1};
};

// Read the outcome before the values: when parsing failed, a test can rely on the error and the
// written text, not on what the flags hold.
struct Parsed {
  Result<Outcome> outcome;
  std::string written;
  Values v;
};

// The flags are bound to the local v, so v and out must outlive the call to parse. The caller gets
// a copy of v taken after parsing, when the values are final.
Parsed parseWith(const std::vector<std::string>& args) {
  Values v;
  StringWriter out;
  App app("tool", "A tool.", out);
  app.setHelpShort('h');
  app.setVersion("tool, version v1", 'V');
  app.textFlag("input", "Input file", v.input);
  app.textFlag("dvport", "Port", v.port).shortName('p');
  app.switchFlag("resume", "Resume", v.resume);
  // Defaults are given as text in the syntax a user would type, so "10" and "30s" are expected
  // back as the number 10 and as 30 seconds.
  app.integerFlag("count", "Count", v.count).defaultValue("10");
  app.int64Flag("big", "Big", v.big).defaultValue("1000000");
  app.durationFlag("wait", "Wait", v.wait).defaultValue("30s");
  Result<Outcome> r = app.parse(args);
  return {std::move(r), out.text(), v};
}

// An empty argument list is a success that lets the program run on, and it writes nothing. Text
// flags without a default end up empty, and a switch ends up off.
TEST(Parse, GivesDefaultsForFlagsNotGiven) {
  const Parsed p = parseWith({});
  ASSERT_TRUE(p.outcome) << p.outcome.error().text();
  EXPECT_EQ(*p.outcome, Outcome::Proceed);
  EXPECT_EQ(p.written, "");
  EXPECT_EQ(p.v.input, "");
  EXPECT_EQ(p.v.port, "");
  EXPECT_FALSE(p.v.resume);
  EXPECT_EQ(p.v.count, 10);
  EXPECT_EQ(p.v.big, 1000000);
  EXPECT_EQ(p.v.wait, seconds(30));
}

// A long flag's value starts after the first equals sign, so "--input=a=b" gives "a=b". A short
// flag takes the rest of its argument as it stands, so "-p=x" gives "=x". A lone "-" is accepted
// as a separate value, while "-x" has to be attached with an equals sign.
TEST(Parse, ReadsValuesInEveryForm) {
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string port;
  } cases[] = {
      {{"--input", "a"}, "a", ""},  {{"--input=a"}, "a", ""},
      {{"--input=a=b"}, "a=b", ""}, {{"--input="}, "", ""},
      {{"--input", ""}, "", ""},    {{"--input", "-"}, "-", ""},
      {{"--input=-x"}, "-x", ""},   {{"-pHOST:1666"}, "", "HOST:1666"},
      {{"-p", "HOST"}, "", "HOST"}, {{"-p-"}, "", "-"},
      {{"-p=x"}, "", "=x"},         {{"--dvport", "x", "--input", "y", "--"}, "y", "x"},
  };
  for (const auto& c : cases) {
    const Parsed p = parseWith(c.args);
    ASSERT_TRUE(p.outcome) << c.args[0] << ": " << p.outcome.error().text();
    EXPECT_EQ(p.v.input, c.input) << c.args[0];
    EXPECT_EQ(p.v.port, c.port) << c.args[0];
  }
}

// "1e3" is read as a decimal number and gives 1000, "0x_10" is hexadecimal 10 and gives 16, and
// 1h30m is 60 + 30 = 90 minutes.
TEST(Parse, ConvertsEachKind) {
  const Parsed p = parseWith({"--resume", "--count", "1e3", "--big=0x_10", "--wait=1h30m"});
  ASSERT_TRUE(p.outcome) << p.outcome.error().text();
  EXPECT_TRUE(p.v.resume);
  EXPECT_EQ(p.v.count, 1000);
  EXPECT_EQ(p.v.big, 16);
  EXPECT_EQ(p.v.wait, std::chrono::minutes(90));

  // Numbers are cut toward zero, so -2.9 gives -2 and not -3. The equals sign is needed here,
  // since a separate argument that begins with a dash is not taken as a value.
  const Parsed negative = parseWith({"--count=-2.9", "--no-resume"});
  ASSERT_TRUE(negative.outcome) << negative.outcome.error().text();
  EXPECT_EQ(negative.v.count, -2);
  EXPECT_FALSE(negative.v.resume);
}

struct FailCase {
  std::vector<std::string> args;
  const char* message;
};

// Long names match exactly, so another case or a shortened name is unknown, and "--no-" works for
// a switch but not for a text flag. In "-hx" the h is accepted and the x is reported; a short flag
// beyond ASCII is reported as a whole character, not as its first byte. 9223372036854775808 is one
// more than a 64-bit signed integer holds.
TEST(Parse, ReportsEachReadingAndConversionFailure) {
  const FailCase cases[] = {
      {{"--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus=1"}, "unknown long flag '--bogus'"},
      {{"--Input=a"}, "unknown long flag '--Input'"},
      {{"--inp=a"}, "unknown long flag '--inp'"},
      {{"--no-input"}, "unknown long flag '--no-input'"},
      {{"--no-version"}, "unknown long flag '--no-version'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-hx"}, "unknown short flag '-x'"},
      {{"-\xC3\xA9"}, "unknown short flag '-\xC3\xA9'"},
      {{"--input"}, "expected argument for flag '--input'"},
      {{"-p"}, "expected argument for flag '-p'"},
      {{"--count", "-1"}, "expected argument for flag '--count'"},
      {{"--input", "--"}, "expected argument for flag '--input'"},
      {{"--input", "--resume"}, "expected argument for flag '--input'"},
      {{"--resume=x"}, "unexpected x"},
      {{"--no-resume=x"}, "unexpected x"},
      {{"foo"}, "unexpected foo"},
      {{"-"}, "unexpected -"},
      {{"--", "--input"}, "unexpected --input"},
      {{"--", "@missing"}, "unexpected @missing"},
      {{"@"}, "expected @ file to expand arguments from"},
      {{"--input", "@"}, "expected @ file to expand arguments from"},
      {{"--count=abc"}, "parse \"abc\": invalid syntax"},
      {{"--big=1.5"}, "parse \"1.5\": invalid syntax"},
      {{"--big=9223372036854775808"}, "parse \"9223372036854775808\": value out of range"},
      {{"--wait=2x"}, "time: unknown unit \"x\" in duration \"2x\""},
      {{"--wait=90"}, "time: missing unit in duration \"90\""},
      {{"--input=a", "--input=b"}, "flag 'input' cannot be repeated"},
      {{"-pa", "--dvport", "b"}, "flag 'dvport' cannot be repeated"},
      {{"--resume", "--no-resume"}, "flag 'resume' cannot be repeated"},
  };
  for (const FailCase& c : cases) {
    const Parsed p = parseWith(c.args);
    ASSERT_FALSE(p.outcome) << c.message;
    EXPECT_EQ(p.outcome.error().text(), c.message);
    EXPECT_TRUE(p.outcome.error().is(ErrorKind::Parse)) << c.message;
    // A failure leaves the writer empty, even for "-hx", where the help flag was read before the
    // bad one.
    EXPECT_EQ(p.written, "") << c.message;
  }
}

// Version acts at the point where it is read, so a mistake before it wins and one after it is
// never seen. Help waits until the whole command line has been read, which is why "stray" still
// fails, but it comes before values are converted and repeats are refused. Those last two kinds of
// failure are reported in the order of the arguments: with "--count=x" ahead of a repeated input
// the bad number is named, and the other way round the repeat.
TEST(Parse, ActsInTheFixedOrder) {
  const std::string version = "tool, version v1\n";
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> written;  // nothing: a failure is expected
    const char* message;
  } cases[] = {
      {{"--version"}, version, ""},
      {{"-V", "--input"}, version, ""},
      {{"--version", "--bogus"}, version, ""},
      {{"--help", "-V"}, version, ""},
      {{"-hV"}, version, ""},
      {{"--count=x", "--version=1"}, version, ""},
      {{"--bogus", "--version"}, std::nullopt, "unknown long flag '--bogus'"},
      {{"--input", "--version"}, std::nullopt, "expected argument for flag '--input'"},
      {{"--help", "stray"}, std::nullopt, "unexpected stray"},
      {{"--count=x", "-h"}, "help", ""},
      {{"--input=a", "--input=b", "--help"}, "help", ""},
      {{"--count=x", "--wait=2x"}, std::nullopt, "parse \"x\": invalid syntax"},
      {{"--wait=2x", "--count=x"}, std::nullopt, "time: unknown unit \"x\" in duration \"2x\""},
      {{"--input=a", "--input=b", "--count=x"}, std::nullopt, "flag 'input' cannot be repeated"},
      {{"--count=x", "--input=a", "--input=b"}, std::nullopt, "parse \"x\": invalid syntax"},
  };
  for (const auto& c : cases) {
    const Parsed p = parseWith(c.args);
    if (!c.written) {
      ASSERT_FALSE(p.outcome) << c.message;
      EXPECT_EQ(p.outcome.error().text(), c.message);
      EXPECT_EQ(p.written, "");
      // Skips the checks below, which would read the empty optional.
      continue;
    }
    ASSERT_TRUE(p.outcome) << c.args[0] << ": " << p.outcome.error().text();
    EXPECT_EQ(*p.outcome, Outcome::Exit) << c.args[0];
    // The word "help" in the table is a marker, not expected output: such a case compares the
    // start of the help text instead of the full text.
    if (*c.written == "help") {
      EXPECT_TRUE(p.written.starts_with("usage: tool [<flags>]\n\nA tool.\n\nFlags:\n  -h, --help"))
          << p.written;
    } else {
      EXPECT_EQ(p.written, *c.written) << c.args[0];
    }
  }
}

// The names follow registration, so beta comes before alpha. An empty value, as in "--alpha=",
// counts as given. A value that does not convert is reported ahead of a missing flag, and help
// succeeds without the required flags.
TEST(Parse, ReportsMissingRequiredFlagsLastInRegistrationOrder) {
  const auto parse = [](const std::vector<std::string>& args) {
    std::string a;
    std::string b;
    std::int64_t n = 0;
    StringWriter out;
    App app("tool", "A tool.", out);
    app.textFlag("beta", "", b).required();
    app.integerFlag("n", "", n);
    app.textFlag("alpha", "", a).required();
    return app.parse(args);
  };
  EXPECT_EQ(parse({}).error().text(), "required flag(s) '--beta', '--alpha' not provided");
  EXPECT_EQ(parse({"--alpha="}).error().text(), "required flag(s) '--beta' not provided");
  EXPECT_EQ(parse({"--n=x"}).error().text(), "parse \"x\": invalid syntax");
  EXPECT_EQ(*parse({"--help"}), Outcome::Exit);
  EXPECT_EQ(*parse({"--beta", "b", "--alpha", "a"}), Outcome::Proceed);
}

}  // namespace
}  // namespace corvane::cli
