/*
 * Runs complete command lines in process and checks the returned status and what was written to
 * each stream. Error messages come back in the status, while usage and version texts and the log
 * go to the error writer. Most cases stop at parsing or at the checks that follow it. Those that
 * pass name an input that does not exist or an output that does, so they still end in a
 * predictable error from the phase they reach.
 */
#include "cmd/run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../testlib/temp_dir.h"
#include "cmd/app.h"
#include "platform/files.h"
#include "util/format.h"

namespace corvane::cmd {
namespace {

// The status carries the error text of a failed run; out and err hold what reached the two
// writers.
struct Ran {
  Status status;
  std::string out;
  std::string err;
};

/// Runs the test in a fresh working directory, so that what a command leaves
/// there (a seed run's checkpoint lock) stays out of the build tree.
class InAFreshDirectory {
 public:
  // The members are initialised before this body runs, so previous_ already holds the old
  // directory when the change is made.
  InAFreshDirectory() { std::filesystem::current_path(dir_.path()); }
  // The body runs before dir_ is destroyed, so the process has left the directory by then. The
  // error_code form reports a failure without throwing, which a destructor must not do.
  ~InAFreshDirectory() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }
  // A copy would change the directory back a second time, at some other point, so copying is ruled
  // out.
  InAFreshDirectory(const InAFreshDirectory&) = delete;
  InAFreshDirectory& operator=(const InAFreshDirectory&) = delete;

 private:
  std::filesystem::path previous_ = std::filesystem::current_path();
  testing::TempDir dir_;
};

Ran runWith(const std::vector<std::string>& args) {
  StringWriter out;
  StringWriter err;
  Status s = run(args, out, err);
  return {std::move(s), out.text(), err.text()};
}

TEST(Dispatch, WritesTheUsageForNoArgumentsAndHelpWords) {
  // The usage text has no line feed at its end; run adds it when writing.
  const std::string usage = std::string(usageText()) + "\n";
  // The first word alone decides: after help or -h, an unknown flag or a command name is not
  // looked at.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"help"}, {"--help"}, {"-h"}, {"help", "--bogus"}, {"-h", "seed"}}) {
    const Ran r = runWith(args);
    ASSERT_TRUE(r.status) << r.status.error().text();
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(usage.starts_with("usage: corvane <command> [<flags>]\n\n"));
  EXPECT_TRUE(usage.ends_with("\n\nRun \"corvane <command> --help\" for command options.\n"));
}

// A command word counts only in first place and in its exact spelling. Paths and seed2 are
// therefore stray words to the combined mode, and so is seed after --input x. -help is read as a
// group of short flags, in which h is known and e is not.
TEST(Dispatch, MatchesCommandWordsExactly) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"paths"}, "required flag(s) '--output' not provided"},
      {{"discover"}, "required flag(s) '--paths', '--output' not provided"},
      {{"seed"}, "required flag(s) '--input' not provided"},
      // Everything else goes to the combined mode, whole.
      {{"Paths"}, "unexpected Paths"},
      {{"seed2"}, "unexpected seed2"},
      {{"foo", "--input", "x"}, "unexpected foo"},
      {{"-help"}, "unknown short flag '-e'"},
      {{"--output", "x"}, "unknown long flag '--output'"},
      {{"--input", "x", "seed"}, "unexpected seed"},
  };
  for (const auto& c : cases) {
    const Ran r = runWith(c.args);
    ASSERT_FALSE(r.status) << c.message;
    EXPECT_EQ(r.status.error().text(), c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Version, ShowsTheCommandNameChangeNumberAndToolchain) {
  const std::string text = VersionPrint("corvane paths", "v0.8");
  const std::size_t newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  // The first line is compared in full, so a new change number has to be entered here too.
  EXPECT_EQ(text.substr(0, newline), "corvane paths, version v0.8 (change: 33957)");
  const std::string second = text.substr(newline + 1);
  // There are exactly two lines and no final line feed, which is why the cases below add one to
  // the expected text.
  EXPECT_EQ(second.find('\n'), std::string::npos);
  // Two spaces, a label ending in a colon, spaces up to column 20, the value
  // from column 21.
  ASSERT_GT(second.size(), 20u);
  // Positions count from 0, so column 21 is position 20. With the colon at position 12, for
  // example, 20 - 12 - 1 = 7 spaces have to fill positions 13 to 19. The assertion that the colon
  // comes before 20 also keeps that unsigned subtraction from wrapping round.
  const std::size_t colon = second.find(':');
  ASSERT_LT(colon, 20u);
  EXPECT_EQ(second.substr(0, 2), "  ");
  EXPECT_NE(second[2], ' ');
  EXPECT_EQ(second.substr(colon + 1, 20 - colon - 1), std::string(20 - colon - 1, ' '));
  EXPECT_NE(second[20], ' ');
  EXPECT_NE(second.back(), ' ');

  const struct {
    std::vector<std::string> args;
    std::string program;
  } cases[] = {
      {{"--version"}, "corvane"},
      {{"-V"}, "corvane"},
      {{"seed", "--version"}, "corvane seed"},
      {{"paths", "-V", "--bogus"}, "corvane paths"},
      {{"discover", "--version"}, "corvane discover"},
  };
  for (const auto& c : cases) {
    const Ran r = runWith(c.args);
    ASSERT_TRUE(r.status) << r.status.error().text();
    EXPECT_EQ(r.err, VersionPrint(c.program, programVersion()) + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(programVersion().starts_with("v"));
}

// A command line to be refused, with the complete error text it has to return.
struct CheckCase {
  std::vector<std::string> args;
  const char* message;
};

// A failed ASSERT returns from this helper only: the remaining cases of the list are skipped, but
// the calling test goes on.
void expectFailures(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    const Ran r = runWith(c.args);
    ASSERT_FALSE(r.status) << c.message;
    EXPECT_EQ(r.status.error().text(), c.message) << c.args.front();
    EXPECT_EQ(r.out, "");
    // A rejected command line logs nothing; the phases are not built yet.
    EXPECT_EQ(r.err, "") << c.message;
  }
}

// One message covers all four settings, so a case shows that a value is refused but not which
// setting was blamed.
constexpr const char* kPathsRange =
    "path timeout, maximum stream files, stream size samples, and path workers must be positive";
// The combined mode gives this same message for its path and discovery numbers as well, although
// the text does not name them.
constexpr const char* kSeedRange =
    "batch size, maximum queue, and polling interval must be positive; maximum batches cannot be "
    "negative";

// NaN is neither positive nor negative, so the check has to refuse it explicitly or by asking for
// a value above zero. The stream file count takes 0x10 but not 1e6, which already fails in
// parsing. -pb is the short form of --dvport with the value b attached, so it counts as a
// repetition.
TEST(PathsCommand, ChecksItsNumbersAfterParsing) {
  expectFailures({
      {{"paths", "-o", "x", "--path-timeout", "0s"}, kPathsRange},
      {{"paths", "-o", "x", "--path-timeout=-1m"}, kPathsRange},
      {{"paths", "-o", "x", "--max-stream-files", "0"}, kPathsRange},
      {{"paths", "-o", "x", "--stream-size-samples", "0"}, kPathsRange},
      {{"paths", "-o", "x", "--path-workers=-0.5"}, kPathsRange},
      {{"paths", "-o", "x", "--path-workers=NaN"}, kPathsRange},
      {{"paths", "-o", "x", "--max-stream-files=1e6"}, "parse \"1e6\": invalid syntax"},
      {{"paths", "--output=x", "--path-timeout", "5"}, "time: missing unit in duration \"5\""},
      {{"paths", "-ox", "--dvport", "a", "-pb"}, "flag 'dvport' cannot be repeated"},
      // Accepted settings reach the phase, which refuses an existing output
      // before any client command runs.
      {{"paths", "-o.", "-p", "h", "-u", "u", "--dvbin=/bin/dv", "--debug", "--path-timeout=1s",
        "--max-stream-files=0x10", "--stream-size-samples=1", "--path-workers=1"},
       "generate depot paths: depot path output \".\" already exists"},
  });
}

// Minus infinity parses as a number and is refused by the range check. --replace takes no value,
// so the yes after the equals sign is reported as a stray word.
TEST(DiscoverCommand, ChecksItsWorkerCount) {
  expectFailures({
      {{"discover", "--paths", "p", "-o", "o", "--workers", "0"},
       "discovery workers must be positive"},
      {{"discover", "--paths", "p", "-o", "o", "--workers=-inf"},
       "discovery workers must be positive"},
      {{"discover", "--paths", "p", "--output", "o", "--replace=yes"}, "unexpected yes"},
  });

  // The count 2.5 is accepted and used as 2, as the log line shows.
  const Ran r = runWith(
      {"discover", "--paths", "p/list.txt", "-o", "p/out.txt", "--workers", "2.5", "--replace"});
  ASSERT_FALSE(r.status);
  // The command line gives a relative path, but the log is expected to name the absolute one.
  const std::string list = *platform::absolutePath("p/list.txt");
  // The list does not exist: the driver's failure comes back wrapped.
  EXPECT_TRUE(r.status.error().text().starts_with("discover missing revisions: "))
      << r.status.error().text();
  EXPECT_TRUE(r.status.error().is(ErrorKind::NotFound)) << r.status.error().text();
  // The expected text starts at the level because the time before it differs from run to run.
  const std::string logged =
      " level=info msg=" + quote("Discovering missing revisions from " + list + " with 2 workers");
  EXPECT_NE(r.err.find(logged + "\n"), std::string::npos) << r.err;
}

// With an equals sign, -1 reaches the range check; as a separate word it looks like a flag, so
// --max-batches is left without its argument. 1e400 is well formed but too large for a double,
// hence a different message from the one for many. --discover-input belongs to the combined mode
// and is unknown here.
TEST(SeedCommand, ChecksItsNumbersTogether) {
  expectFailures({
      {{"seed", "--input", "x", "--batch-size", "0"}, kSeedRange},
      {{"seed", "--input", "x", "--max-pull-queue", "0"}, kSeedRange},
      {{"seed", "--input", "x", "--poll-interval", "0s"}, kSeedRange},
      {{"seed", "--input", "x", "--poll-interval=-1s"}, kSeedRange},
      {{"seed", "--input", "x", "--max-batches=-1"}, kSeedRange},
      {{"seed", "--input", "x", "--batch-size=1e400"}, "parse \"1e400\": value out of range"},
      {{"seed", "--input", "x", "--batch-size", "many"}, "parse \"many\": invalid syntax"},
      {{"seed", "--input", "x", "--poll-interval", "2x"},
       "time: unknown unit \"x\" in duration \"2x\""},
      {{"seed", "--input", "x", "--poll-interval", "90"}, "time: missing unit in duration \"90\""},
      {{"seed", "--input", "x", "--input", "y"}, "flag 'input' cannot be repeated"},
      {{"seed", "--input", "x", "--resume=1"}, "unexpected 1"},
      {{"seed", "--input", "x", "--max-batches", "-1"},
       "expected argument for flag '--max-batches'"},
      {{"seed", "--input", "x", "--discover-input", "d"}, "unknown long flag '--discover-input'"},
  });
}

// Accepted seeding command lines reach the driver, which fails on the files
// that do not exist here, before it logs anything.
TEST(SeedJobs, AcceptedCommandLinesReachTheDriver) {
  const InAFreshDirectory here;
  // This has to come after the change of directory, because the relative name is resolved against
  // the current one.
  const std::string input = *platform::absolutePath("x");
  // Each case names the file whose absence ends the run. With --resume it is the checkpoint, by
  // default the input's name plus .corvane.json or else the one given with --checkpoint; otherwise
  // it is the input. A --max-batches of -0.5 passes the check that refuses -1.
  const struct {
    std::vector<std::string> args;
    std::string missing;
  } cases[] = {
      {{"seed", "--input", "x", "--batch-size", "1e3", "--max-batches=-0.5", "--no-resume",
        "--follow", "--dry-run", "--checkpoint", "c", "--poll-interval=1.5h", "--debug"},
       input},
      {{"seed", "--input", "x", "--resume"}, "x.corvane.json"},
      {{"--input", "x", "--replace-input", "--max-batches=-0.5"}, input},
      {{"--input", "x", "--resume", "--follow", "--dry-run", "--debug"}, "x.corvane.json"},
      {{"--input", "x", "--resume", "--checkpoint", "c.json"}, "c.json"},
  };
  for (const auto& c : cases) {
    const Ran r = runWith(c.args);
    ASSERT_FALSE(r.status) << c.missing;
    EXPECT_TRUE(r.status.error().is(ErrorKind::NotFound)) << r.status.error().text();
    EXPECT_NE(r.status.error().text().find(c.missing), std::string::npos)
        << r.status.error().text();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// With --discover-input the driver runs discovery first and wraps its failure.
TEST(SeedJobs, DiscoveryComesFirstInTheCombinedMode) {
  const InAFreshDirectory here;
  const std::string paths = *platform::absolutePath("d");
  // Both with and without --discover-only the missing path list is what fails, not the input x,
  // which does not exist either.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--input", "x", "--discover-input", "d", "--discover-only"},
           {"--input", "x", "--discover-input", "d", "--discover-workers", "3"}}) {
    const Ran r = runWith(args);
    ASSERT_FALSE(r.status);
    EXPECT_TRUE(r.status.error().text().starts_with("discover missing revisions: "))
        << r.status.error().text();
    EXPECT_TRUE(r.status.error().is(ErrorKind::NotFound)) << r.status.error().text();
    // The case with six words sets the worker count to 3; the one with five leaves it at the
    // default of 10.
    const std::string workers = args.size() == 6 ? "3" : "10";
    EXPECT_NE(r.err.find(" level=info msg=" +
                         quote("Discovering missing revisions from " + paths + " with " + workers +
                               " workers") +
                         "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The first failed check supplies the message. Several cases break two rules at once to pin the
// order, such as --discover-only without --discover-input next to --dry-run and --resume.
TEST(CombinedMode, ChecksInTheOrderOfItsTable) {
  // An empty value, as in --input=, counts as no input at all, and --discover-only does not lift
  // the requirement.
  constexpr const char* kInputRequired =
      "--input is required unless --generate-depot-paths is used";
  // Discovery, resuming, following and dry runs are refused next to path generation. --input,
  // --checkpoint, --replace-input and a valid batch size are let through: that case gets as far as
  // the output check, which fails because "." exists.
  constexpr const char* kNotWithPaths =
      "--generate-depot-paths cannot be combined with discovery or seeding options";
  // The first case has no --input either, yet the range message wins. A bare 0 is accepted as a
  // duration without a unit, so --path-timeout 0 fails on its range and not in parsing.
  expectFailures({
      // Numbers come first, whichever job would run.
      {{"--max-batches=-1"}, kSeedRange},
      {{"--input", "x", "--discover-workers", "0"}, kSeedRange},
      {{"--input", "x", "--path-workers", "0"}, kSeedRange},
      {{"--input", "x", "--path-timeout", "0"}, kSeedRange},
      {{"--input", "x", "--max-stream-files", "0"}, kSeedRange},
      {{"--input", "x", "--stream-size-samples=-3"}, kSeedRange},
      {{"--generate-depot-paths", "p", "--batch-size", "0"}, kSeedRange},
      {{"--max-batches", "-1"}, "expected argument for flag '--max-batches'"},
      {{"--debug"}, kInputRequired},
      {{"--input="}, kInputRequired},
      {{"--discover-only"}, kInputRequired},
      {{"--generate-depot-paths", "p", "--discover-input", "d"}, kNotWithPaths},
      {{"--generate-depot-paths", "p", "--discover-only"}, kNotWithPaths},
      {{"--generate-depot-paths", "p", "--resume"}, kNotWithPaths},
      {{"--generate-depot-paths", "p", "--follow"}, kNotWithPaths},
      {{"--generate-depot-paths", "p", "--dry-run"}, kNotWithPaths},
      {{"--generate-depot-paths", ".", "--input", "x", "--checkpoint", "c", "--replace-input",
        "--batch-size", "5", "-p", "h", "-u", "u"},
       "generate depot paths: depot path output \".\" already exists"},
      {{"--input", "x", "--discover-only"}, "--discover-only requires --discover-input"},
      {{"--input", "x", "--discover-only", "--dry-run", "--resume"},
       "--discover-only requires --discover-input"},
      {{"--input", "x", "--discover-input", "d", "--dry-run", "--resume"},
       "--dry-run cannot be combined with --discover-input"},
      {{"--input", "x", "--discover-input", "d", "--resume"},
       "--resume cannot be combined with --discover-input"},
  });
}

}  // namespace
}  // namespace corvane::cmd
