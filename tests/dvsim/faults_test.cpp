// Faults set in the model, run in-process: what each does to the output,
// the streams and the exit status, and when it applies.
#include <gtest/gtest.h>

#include "harness.h"
#include "util/strings.h"

namespace dvsim::testing {
namespace {

// Short reports on standard output keep the effects of the faults plain to see.
constexpr const char* kModel = R"(
set verify.format short
set verify.stream stdout
depot depot local
//depot/main/a.c ok missing
//depot/main/b.c bad
//depot/other/c.c missing
)";

// The whole report for //depot/main in the short format: two lines in path order. The tests
// compare against it exactly, so it has to change together with the model's files.
constexpr const char* kMainReport = "//depot/main/a.c#2 - MISSING!\n//depot/main/b.c#1 - BAD!\n";

// Counts newlines, so CR LF ends count once and a last line without a newline is not counted.
std::size_t lineCount(const std::string& s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

class Faults : public ::testing::Test {
 protected:
  // Splits the line at blanks and passes each word as its own argument to "fault add". The ASSERT
  // needs a function returning void, and when it fails it leaves only this helper, not the test
  // that called it.
  void fault(const std::string& line) {
    std::vector<std::string> args = {"fault", "add"};
    for (const auto w : corvane::fieldsAscii(line)) {
      args.emplace_back(w);
    }
    const Outcome o = server.run(args);
    ASSERT_EQ(o.status, 0) << o.err;
  }
  // The command most tests disturb. With no fault set it prints kMainReport and ends with status
  // 1, because there are problems to report; BAD lines come through "--only MISSING" as well.
  Outcome verifyMain() {
    return server.run({"verify", "-q", "--only", "MISSING", "//depot/main/..."});
  }

  Server server{kModel};
};

TEST_F(Faults, ExitFailsWithTheStatusAndMessageAndPrintsNothingElse) {
  ASSERT_EQ(
      server
          .run({"fault", "add", "verify", "//depot/main/...", "exit", "3", "server", "on", "fire"})
          .status,
      0);
  const Outcome o = verifyMain();
  // The fault's 3 replaces the 1 that a report would give, and the words after the number are
  // joined with blanks into the message.
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "server on fire\n");
  // Other paths and other commands are untouched.
  EXPECT_EQ(server.run({"verify", "-q", "//depot/other/..."}).status, 1);
  EXPECT_EQ(server.run({"sizes", "-s", "//depot/main/..."}).status, 0);
}

TEST_F(Faults, ExitAfterGivesTheOutputFirst) {
  // No path pattern is given, so the fault applies whatever path is verified.
  fault("verify exit-after 2 broken pipe to replica");
  const Outcome o = verifyMain();
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, kMainReport);
  EXPECT_EQ(o.err, "broken pipe to replica\n");
}

TEST_F(Faults, PatternsMatchThePathArgumentsWithWildcards) {
  fault("sizes //depot/*/... exit 4");
  // The star takes "main" and the dots match the rest. In the next call "//depot/..." has no
  // further slash for the pattern's second part, so the fault stays out.
  EXPECT_EQ(server.run({"sizes", "-s", "//depot/main/..."}).status, 4);
  EXPECT_EQ(server.run({"sizes", "-s", "//depot/..."}).status, 0);
  // -x arguments count as path arguments, without their revision.
  fault("transfer //depot/other/c.c exit 5");
  // The -t in "-qt" is what makes this verify count as "transfer"; the #1 in the batch file is
  // left out of the match.
  EXPECT_EQ(
      server
          .run({"-x", server.batch({"//depot/other/c.c#1"}), "verify", "-qt", "--only", "MISSING"})
          .status,
      5);
  EXPECT_EQ(server.run({"verify", "-q", "//depot/other/c.c"}).status,
            1);  // plain verify is not "transfer"
}

TEST_F(Faults, AFaultForEveryCommandAppliesToPullAndDepots) {
  // The star stands for the command here, not for a path.
  fault("* exit 9 down for maintenance");
  EXPECT_EQ(server.run({"pull", "-lsh"}).status, 9);
  EXPECT_EQ(server.run({"-ztag", "depots"}).status, 9);
  // dvsim's own commands still work, so the fault can be taken away again.
  ASSERT_EQ(server.run({"fault", "clear"}).status, 0);
  EXPECT_EQ(server.run({"pull", "-lsh"}).status, 0);
}

TEST_F(Faults, TimesLimitsHowOftenAFaultFires) {
  fault("verify exit 7 times=2");
  EXPECT_EQ(verifyMain().status, 7);
  EXPECT_EQ(verifyMain().status, 7);
  // The two firings are used up, so the ordinary status 1 is back. The count lasts from one run to
  // the next, and the fourth run shows that it does not start again.
  EXPECT_EQ(verifyMain().status, 1);
  EXPECT_EQ(verifyMain().status, 1);
}

TEST_F(Faults, OutputFaultsAddLinesBeforeTheOutput) {
  struct Case {
    std::string fault;
    std::size_t extraLines;
  } cases[] = {{"verify garbage 3", 3}, {"verify invalid-utf8 2", 2}, {"verify long-line 100", 1}};
  for (const auto& c : cases) {
    // Faults add up, so the one from the case before must go or its lines would be counted too.
    ASSERT_EQ(server.run({"fault", "clear"}).status, 0);
    fault(c.fault);
    const Outcome o = verifyMain();
    EXPECT_EQ(o.status, 1) << c.fault;
    // Two report lines plus the added ones, for example 2 + 3 = 5 for "garbage 3".
    EXPECT_EQ(lineCount(o.out), 2 + c.extraLines) << c.fault;
    EXPECT_TRUE(o.out.ends_with(kMainReport)) << c.fault;
  }
  const Outcome utf = verifyMain();  // the last case: a line of exactly 100 bytes
  // The loop clears only at the start of a round, so the long-line fault is still set here. A
  // first newline at index 100 means that bytes 0 to 99 are the line.
  EXPECT_EQ(utf.out.find('\n'), 100u);
  ASSERT_EQ(server.run({"fault", "clear"}).status, 0);
  fault("verify invalid-utf8");
  // Neither 0xFF nor 0xFE can occur in valid UTF-8. The fault was given without a count and must
  // still add such a line.
  EXPECT_NE(verifyMain().out.find("\xFF\xFE"), std::string::npos);
}

TEST_F(Faults, DripAndDelayTakeSimulatedTime) {
  fault("verify drip 5");
  // Set to zero after adding the fault, so that only the sleeping done by the verify is measured.
  server.clock.slept = 0;
  EXPECT_EQ(verifyMain().out, kMainReport);
  // In nanoseconds: 5 ms for each of the two report lines, 10 ms in all.
  EXPECT_EQ(server.clock.slept, 2 * 5'000'000);
  ASSERT_EQ(server.run({"fault", "clear"}).status, 0);
  fault("pull delay 250");
  server.clock.slept = 0;
  EXPECT_EQ(server.run({"pull", "-lsh"}).status, 0);
  EXPECT_EQ(server.clock.slept, 250'000'000);
}

TEST_F(Faults, OtherStreamMovesReportsOnly) {
  fault("verify other-stream");
  // A second fault on the same command; both act in one run.
  fault("verify noise 2");
  const Outcome o = verifyMain();
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.find(kMainReport) != std::string::npos);
  // Two report lines and two of noise. The noise stays on standard error while the reports move
  // there from standard output.
  EXPECT_EQ(lineCount(o.err), 4u);
}

TEST_F(Faults, NoiseSurroundsTheOutputOnTheChosenStream) {
  ASSERT_EQ(server.run({"set", "noise.lines", "3"}).status, 0);
  Outcome o = verifyMain();
  EXPECT_EQ(o.out, kMainReport);
  EXPECT_EQ(lineCount(o.err), 3u);
  // The inner find gives the end of the first line and the outer one the end of the second, so the
  // first "//" must start the third line. Of three noise lines, two come before the report and one
  // after it.
  EXPECT_EQ(o.both.find("//"),
            o.both.find('\n', o.both.find('\n') + 1) + 1);  // two noise lines first
  EXPECT_TRUE(o.both.ends_with("\n") && !o.both.ends_with(kMainReport));
  ASSERT_EQ(server.run({"set", "noise.stream", "stdout"}).status, 0);
  o = verifyMain();
  EXPECT_EQ(o.err, "");
  // Three noise lines and two report lines, now on one stream.
  EXPECT_EQ(lineCount(o.out), 5u);
}

TEST_F(Faults, AUserFaultOrSettingRefusesOtherUsers) {
  fault("sizes user alice");
  // Without -u the user is not alice either, so the command is refused.
  EXPECT_EQ(server.run({"sizes", "-s", "//depot/..."}).status, 1);
  EXPECT_EQ(server.run({"-u", "bob", "sizes", "-s", "//depot/..."}).err,
            "Access denied: user 'bob' may not run commands on this server.\n");
  EXPECT_EQ(server.run({"-u", "alice", "sizes", "-s", "//depot/..."}).status, 0);
  // The fault names only sizes, so pull still runs without a user.
  EXPECT_EQ(server.run({"pull", "-lsh"}).status, 0);

  // Unlike the fault, the setting covers pull too, and a run without -u gets a message of its own.
  ASSERT_EQ(server.run({"set", "user.required", "carol"}).status, 0);
  const Outcome none = server.run({"pull", "-lsh"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "Access denied: this server takes commands only from a named user (-u).\n");
  EXPECT_EQ(server.run({"-u", "carol", "pull", "-lsh"}).status, 0);
}

TEST_F(Faults, DieAndHangComeAfterTheirLineCount) {
  // In-process the fake death returns; a real one ends the process there
  // (see the process tests).
  fault("verify die 1");
  const Outcome o = verifyMain();
  // The second line is cut off inside its path. As the fake death returns, the output goes on
  // right behind the cut with text that begins with "//" again, which gives the doubled slash.
  EXPECT_TRUE(o.out.starts_with("//depot/main/a.c#2 - MISSING!\n//depot/main//")) << o.out;
  // At least one rather than exactly one, since a death that returns can be reached again in the
  // same run.
  EXPECT_GE(server.clock.deaths, 1);
  ASSERT_EQ(server.run({"fault", "clear"}).status, 0);
  fault("pull hang");
  server.run({"pull", "-lsh"});
  EXPECT_GE(server.clock.hangs, 1);
}

TEST_F(Faults, CrLfEndsEveryLine) {
  ASSERT_EQ(server.run({"set", "crlf", "yes"}).status, 0);
  EXPECT_EQ(verifyMain().out, "//depot/main/a.c#2 - MISSING!\r\n//depot/main/b.c#1 - BAD!\r\n");
  EXPECT_EQ(server.run({"dirs", "//depot/*"}).out, "//depot/main\r\n//depot/other\r\n");
}

TEST_F(Faults, BadFaultLinesAreRefused) {
  // In order: an unknown command, an unknown action, three actions without their value, one value
  // too many, and a repeat count of zero.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"fault", "add", "nosuch", "exit", "1"},
           {"fault", "add", "verify", "explode"},
           {"fault", "add", "verify", "exit"},
           {"fault", "add", "verify", "drip"},
           {"fault", "add", "verify", "user"},
           {"fault", "add", "verify", "hang", "1", "2"},
           {"fault", "add", "verify", "exit", "1", "times=0"},
       }) {
    // The message prints words[3], so a new row needs at least four words.
    EXPECT_EQ(server.run(words).status, 1) << words[3];
  }
  // A refused line must leave nothing behind in the stored faults.
  EXPECT_EQ(server.run({"fault", "list"}).out, "");
}

}  // namespace
}  // namespace dvsim::testing
