/*
 * Checks the reading of queue status output, the recognition of a client that refuses -h, and the
 * detection of a queue that stops shrinking, all on literal text and made-up times without running
 * a client. parseQueueStatus works on a complete output and serves as the reference for
 * QueueStatusFinder, which is fed the same text in pieces, in order, and then asked to finish.
 * refusesHumanSizes judges a run by both its output and the way it ended. StuckQueue keeps state
 * from poll to poll, so its tests feed whole sequences of totals. Most tests are tables whose
 * failures print the case they belong to.
 */
#include "seed/throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Only the counts vary; the fixed byte fields are why the expected values below repeat "1.5MB" and
// "20MB".
std::string statusLine(int active, int total) {
  return "File transfers: " + std::to_string(active) + " active/" + std::to_string(total) +
         " total, bytes: 1.5MB active/20MB total.\n";
}

TEST(ParseQueueStatus, ReadsTheFirstStatusLineAtTheStartOfALine) {
  struct Case {
    const char* name;
    std::string output;
    QueueStatus want;
  };
  // The blanks after a colon or comma may be absent, leading zeros are dropped (007 reads as 7),
  // and a status line needs no line end. With two status lines the first wins, so 5 is reported
  // and not 500.
  const Case cases[] = {
      {"plain",
       "File transfers: 3 active/120 total, bytes: 1.5MB active/20MB total.\n",
       {3, 120, "1.5MB", "20MB"}},
      {"after other lines, no final LF",
       "Replica pulls from main\nFile transfers:0 active/007 total,bytes:0B active/0B total.",
       {0, 7, "0B", "0B"}},
      {"the first of two decides", statusLine(1, 5) + statusLine(2, 500), {1, 5, "1.5MB", "20MB"}},
      {"CR LF line ends", "x\r\n" + statusLine(4, 9), {4, 9, "1.5MB", "20MB"}},
  };
  for (const Case& c : cases) {
    const Result<QueueStatus> got = parseQueueStatus(c.output);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseQueueStatus, FailsWithTheTrimmedOutputOrOnCountsBeyond64Bits) {
  // A blank before "File transfers" or between a number and its unit makes the line no status
  // line. The whole output is then quoted, trimmed at the ends and with tabs and line ends
  // escaped. Counts that do not fit get a different message but the same Parse kind:
  // 9223372036854775808 is one more than the largest signed 64-bit number.
  const struct {
    std::string output;
    std::string message;
  } cases[] = {
      {"", "could not parse dv pull -lsh output: \"\""},
      {"  \n", "could not parse dv pull -lsh output: \"\""},
      {" " + statusLine(1, 5),
       "could not parse dv pull -lsh output: \"File transfers: 1 "
       "active/5 total, bytes: 1.5MB active/20MB total.\""},
      {"Pull\tqueue\nFile transfers: 1 active/5 total, bytes: 1.5 MB active/20 MB total.\n",
       "could not parse dv pull -lsh output: \"Pull\\tqueue\\nFile transfers: 1 active/5 total, "
       "bytes: 1.5 MB active/20 MB total.\""},
      {"File transfers: 1 active/99999999999999999999 total, bytes: 0B active/0B total.",
       "invalid transfer counts in dv pull -lsh output"},
      {"File transfers: 9223372036854775808 active/1 total, bytes: 0B active/0B total.",
       "invalid transfer counts in dv pull -lsh output"},
  };
  for (const auto& c : cases) {
    const Result<QueueStatus> got = parseQueueStatus(c.output);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().text(), c.message);
    EXPECT_TRUE(got.error().is(ErrorKind::Parse));
  }
}

// The finder reads the output as it arrives; wherever the pieces are cut, it
// must find what the whole text gives, holding only candidate lines.
TEST(QueueStatusFinder, FindsWhatTheWholeOutputGivesWhereverItIsCut) {
  // At 102400 characters without a line end, this is longer than the 4096-character pieces, so the
  // line arrives over many feeds. It is used both as plain noise and behind a "File transfers: "
  // beginning that makes it look like a candidate.
  const std::string garbageLine(100 * 1024, 'x');
  std::string manyLines;
  for (int i = 0; i < 20000; ++i) {
    manyLines += "warning: journal record " + std::to_string(i) + "\n";
  }
  // The entries put what is hard for a piecewise reader in its way: a beginning that turns out not
  // to match before a good line, a status spread over several lines, counts too large, and a
  // status behind 20000 other lines.
  const std::string outputs[] = {
      "",
      statusLine(3, 120),
      "Replica pulls from main\nFile transfers:0 active/007 total,bytes:0B active/0B total.",
      statusLine(1, 5) + statusLine(2, 500),
      "x\r\n" + statusLine(4, 9),
      " " + statusLine(1, 5),
      "File transfers:\n 1 active/2\ntotal,\nbytes: 3B\nactive/4B total.\n",
      "File transfers: 1 active/x total, bytes: 0B active/0B total.\n" + statusLine(6, 7),
      "File transfers: 1 active/99999999999999999999 total, bytes: 0B active/0B total.",
      garbageLine + "\n" + statusLine(8, 80),
      "File transfers: " + garbageLine + "\n" + statusLine(9, 90),
      manyLines + statusLine(10, 100),
  };
  for (const std::string& output : outputs) {
    // No results are written out here: whatever the parser says of the whole text, success or
    // error, is what the finder must say.
    const Result<QueueStatus> want = parseQueueStatus(output);
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{7}, std::size_t{4096}, output.size()}) {
      QueueStatusFinder finder;
      // The last size hands over the whole output at once. For the empty output this loop never
      // runs, so finish must also work without any feed.
      for (std::size_t at = 0; at < output.size(); at += std::max<std::size_t>(size, 1)) {
        finder.feed(std::string_view(output).substr(at, size));
      }
      const Result<QueueStatus> got = finder.finish();
      // The label is cut to 80 characters because some outputs are over 100 KiB long.
      const std::string what = output.substr(0, 80) + " in pieces of " + std::to_string(size);
      // Both must succeed or both fail before values or error texts are compared, since reading
      // the wrong side of a result would be meaningless.
      ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want)) << what;
      if (want) {
        EXPECT_EQ(*got, *want) << what;
      } else {
        EXPECT_EQ(got.error().text(), want.error().text()) << what;
      }
    }
  }
}

TEST(QueueStatusFinder, QuotesOnlyTheBeginningOfAnOutputWithoutStatus) {
  QueueStatusFinder finder;
  const std::string line = "warning: still busy\n";
  // The line is 20 characters long, so two million characters go in, while the error text must
  // stay below 80 KiB (81920).
  for (int i = 0; i < 100000; ++i) {
    finder.feed(line);
  }
  const Result<QueueStatus> got = finder.finish();
  ASSERT_FALSE(got);
  EXPECT_LT(got.error().text().size(), 80u * 1024);
  // The quoted output closes with a note on the lines left out, so a reader can tell that the text
  // was cut.
  EXPECT_TRUE(got.error().text().ends_with(" more lines left out]\""))
      << got.error().text().substr(0, 200);
}

TEST(ParseQueueStatus, NamesTheCommandItRead) {
  // The second argument goes into the error text; without it the message names "pull -lsh", as in
  // the tests above.
  const Result<QueueStatus> got = parseQueueStatus("Usage: pull [-l [-s]]", "pull -ls");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "could not parse dv pull -ls output: \"Usage: pull [-l [-s]]\"");
  // Sizes without a unit are accepted as well, and both are kept as text, "0" and "460828016", not
  // turned into numbers.
  const Result<QueueStatus> plain = parseQueueStatus(
      "File transfers: 0 active/169 total, bytes: 0 active/460828016 total.\n", "pull -ls");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (QueueStatus{0, 169, "0", "460828016"}));
}

// A finished run of pull -lsh with this output and end.
RunExit ran(std::string output, std::optional<platform::ExitInfo> exit) {
  // The status is ok only for a run that has an exit and whose exit is a success. No exit at all
  // stands for a run that never started and gives a failed status.
  RunExit r;
  r.result.output = std::move(output);
  r.result.status =
      exit && exit->success() ? ok() : fail(ErrorKind::Process, "dv pull -lsh: failed");
  r.exit = exit;
  return r;
}

TEST(RefusesHumanSizes, OnlyAFailingUsageTextThatNamesMinusHIsARefusal) {
  using How = platform::ExitInfo::How;
  const platform::ExitInfo status1{How::Exited, 1, false};
  const std::string refusal = "Usage: pull [-l [-s]]\nInvalid option: -h.\n";
  // A refusal needs a run that exited by itself with a status other than 0, a line starting with
  // the usage text, and after it a complaint about an option that ends in -h alone. Indentation,
  // quotes and a final full stop do not matter: "Unknown option '-h'." counts. "Invalid option: -s
  // -h." does not, as it names a second option, nor does "Option '-h'. is not allowed here", as
  // the sentence goes on.
  const struct {
    const char* name;
    RunExit run;
    bool refused;
  } cases[] = {
      {"usage, then the option it does not know", ran(refusal, status1), true},
      {"-h listed in the usage itself, by a client that knows it",
       ran("usage: pull [ -l -s -h ]\n", status1), false},
      {"-h in the usage, the failure about another option",
       ran("Usage: pull [-l [-s] [-h]]\nInvalid option: -s.\n", status1), false},
      {"a wrapper's usage that lists -h, and another failure",
       ran("usage: dv [-h] [-p PORT] command ...\ndv: error: server unreachable\n",
           platform::ExitInfo{How::Exited, 2, false}),
       false},
      {"-h in a hint about another failure",
       ran("Usage: pull [-l [-s]]\nConnect to server failed; run dv -h for help.\n", status1),
       false},
      {"-h named beside another option", ran("Usage: pull [-l]\nInvalid option: -s -h.\n", status1),
       false},
      {"the option quoted, then a full stop",
       ran("Usage: pull [-l [-s]]\nUnknown option '-h'.\n", status1), true},
      {"another option quoted, then a full stop",
       ran("Usage: pull [-l [-s]]\nUnknown option '-x'.\n", status1), false},
      {"-h quoted in a sentence that goes on",
       ran("Usage: pull [-l [-s]]\nOption '-h'. is not allowed here\n", status1), false},
      {"indented, CR LF, another status",
       ran("  Usage: pull -l\r\n  unknown flag '-h'\r\n",
           platform::ExitInfo{How::Exited, 2, false}),
       true},
      {"the same text with status 0", ran(refusal, platform::ExitInfo{How::Exited, 0, false}),
       false},
      {"killed at a deadline", ran(refusal, platform::ExitInfo{How::Killed, 9, true}), false},
      {"killed by a signal", ran(refusal, platform::ExitInfo{How::Killed, 15, false}), false},
      {"never started", ran(refusal, std::nullopt), false},
      {"-h without a usage text", ran("Invalid option: -h.\n", status1), false},
      {"-h before the usage text", ran("try -h for help\nUsage: pull [-l [-s]]\n", status1), false},
      {"usage naming -lsh only", ran("Usage: pull -lsh is refused on this replica\n", status1),
       false},
      {"-h inside words and paths", ran("Usage: pull\n//depot/x-h -help -h=1 -hs re-h\n", status1),
       false},
      {"usage in the middle of a line", ran("replica: see Usage: -h\n", status1), false},
      {"no output", ran("", status1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusesHumanSizes(c.run), c.refused) << c.name;
  }
}

}  // namespace
TEST(StuckQueue, SaysOnceAfterTenPollsWithoutShrinkingAndAgainOnlyAfterItShrank) {
  using namespace std::chrono_literals;
  // Any starting point would do, because only the time between polls is checked.
  const SteadyClock::time_point t0{};
  struct Case {
    const char* name;
    std::vector<std::int64_t> totals;
    std::vector<int> warnedAt;  // poll indexes, 0-based
  };
  // The poll that sets the low counts as the first of the ten. Twelve polls at 7 warn at index 9
  // and stay silent at 10 and 11. A drop to 6 at index 5 starts the count again and moves the
  // warning to 5 + 9 = 14. In 7, 9, 8 the 8 is below the poll before it but not below the low of
  // 7, so the count runs on.
  const std::vector<Case> cases = {
      {"the same total ten times", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {9}},
      {"growing counts as not shrinking", {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {9}},
      {"a dip below the first total starts again",
       {7, 7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
       {14}},
      {"a dip that is no new low does not", {7, 9, 8, 9, 8, 9, 8, 9, 8, 9}, {9}},
      {"stuck, shrunk, stuck again",
       {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
       {9, 19}},
      {"draining never warns", {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9}, {}},
  };
  for (const Case& c : cases) {
    // A new object for each case, since the low and the count live in it.
    StuckQueue stuck;
    std::vector<int> warned;
    for (std::size_t i = 0; i < c.totals.size(); ++i) {
      const auto now = t0 + std::chrono::seconds(30 * i);
      // A value comes back only at the poll that should warn, and it is the time since the low was
      // set. With polls 30 seconds apart, a low at index 5 and a warning at 14 give 420 - 150 =
      // 270 seconds.
      if (const std::optional<Duration> since = stuck.poll(c.totals[i], now)) {
        warned.push_back(static_cast<int>(i));
        // Nine intervals since the poll that set the low.
        EXPECT_EQ(*since, 270s) << c.name;
      }
    }
    // Comparing the whole list catches a warning that is missing, early or repeated.
    EXPECT_EQ(warned, c.warnedAt) << c.name;
  }
}

}  // namespace corvane
