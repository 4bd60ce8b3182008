// The waiting loop against the client played in process answering the status
// command, on a clock whose pauses pass at once.
#include <gtest/gtest.h>

#include <optional>

#include "../testlib/fake_client.h"
#include "../testlib/log_lines.h"
#include "../testlib/manual_clock.h"
#include "seed/throttle.h"
#include "util/strings.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::failing;
using corvane::testing::FakeClient;
using corvane::testing::fixedTime;
using corvane::testing::logLines;
using corvane::testing::ManualClock;
using corvane::testing::out;
using corvane::testing::Reply;

// The byte fields are fixed text, so a test varies only the counts: statusLine(2, 101) gives "File
// transfers: 2 active/101 total, bytes: 1.5MB active/20MB total." and a line end.
std::string statusLine(int active, int total) {
  return "File transfers: " + std::to_string(active) + " active/" + std::to_string(total) +
         " total, bytes: 1.5MB active/20MB total.\n";
}

// Ends a handle the moment a log line containing a text is written, so a test
// can cancel at an exact point of a wait without racing a thread.
class CancelOnLine final : public Writer {
 public:
  // Holds a reference to the wrapped writer, which must outlive this object, and its own copy of
  // the handle; ending the copy has to end the caller's handle too.
  CancelOnLine(Writer& out, std::string text, Cancel cancel)
      : out_(out), text_(std::move(text)), cancel_(std::move(cancel)) {}
  // Passes the line on before looking for the text, so the triggering line is still in the log.
  // The handle ends inside this call, before the code that logged the line can go on to its pause.
  void write(std::string_view line) override {
    out_.write(line);
    if (line.find(text_) != std::string_view::npos) {
      cancel_.cancel();
    }
  }

 private:
  Writer& out_;
  std::string text_;
  Cancel cancel_;
};

// The status command answers "pull -lsh" with the next of the queue's lines,
// one line per poll, the last one again and again.
class WaitForQueueTest : public ::testing::Test {
 protected:
  // Anything but the status commands is one the throttle must not run.
  void SetUp() override { client_.logTo(&logger_).onMatch("*", failing("unexpected\n", 9)); }
  // Scripts one reply per entry for a single command. The fallback test names "pull -ls" here and
  // scripts "pull -lsh" on its own.
  void queue(const std::vector<std::string>& lines, const std::string& command = "pull -lsh") {
    std::vector<Reply> replies;
    for (const std::string& l : lines) {
      replies.push_back(out(l));
    }
    client_.on(command, std::move(replies));
  }
  // Counts every command the client was given, whichever it was, so a refused "pull -lsh" would
  // count as well.
  [[nodiscard]] int polls() const { return static_cast<int>(client_.calls().size()); }

  // Members are built in the order they are declared: clock_ must stay before root_, and log_
  // before logger_, because the later one is constructed from the earlier.
  ManualClock clock_;
  const Cancel root_ = Cancel::background(clock_);
  StringWriter log_;
  Logger logger_{log_, LogLevel::Info, fixedTime};
  FakeClient client_;
};

TEST_F(WaitForQueueTest, ATotalAtTheThresholdDoesNotWait) {
  queue({statusLine(100, 100)});
  // The threshold itself is allowed: 100 is not above 100, so one poll ends the wait and the
  // one-hour interval never reaches the clock.
  ASSERT_TRUE(waitForQueue(root_, client_, 100, 1h));
  EXPECT_EQ(polls(), 1);
  EXPECT_TRUE(clock_.pauses().empty());
  EXPECT_EQ(
      log_.text(),
      logLines({"Pull queue: 100 active/100 total transfers, 1.5MB active/20MB total bytes"}));
}

TEST_F(WaitForQueueTest, PollsAtTheIntervalUntilTheTotalIsWithinTheThreshold) {
  // Nothing active still waits: only the total counts.
  queue({statusLine(2, 101), statusLine(0, 5000), statusLine(7, 90)});
  // 101 and 5000 are above 100 and cost one pause each; 90 ends the loop. That makes three polls
  // but only two pauses, since nothing is waited for after the last one.
  ASSERT_TRUE(waitForQueue(root_, client_, 100, 10ms));
  EXPECT_EQ(client_.calls(), (std::vector<std::string>{"pull -lsh", "pull -lsh", "pull -lsh"}));
  EXPECT_EQ(clock_.pauses(), (std::vector<Duration>{10ms, 10ms}));
  EXPECT_EQ(log_.text(),
            logLines({"Pull queue: 2 active/101 total transfers, 1.5MB active/20MB total bytes",
                      "Pull queue size 101 exceeds threshold 100; waiting 10ms",
                      "Pull queue: 0 active/5000 total transfers, 1.5MB active/20MB total bytes",
                      "Pull queue size 5000 exceeds threshold 100; waiting 10ms",
                      "Pull queue: 7 active/90 total transfers, 1.5MB active/20MB total bytes"}));
}

TEST_F(WaitForQueueTest, AQueueThatStopsShrinkingIsReportedOnceAndTheWaitGoesOn) {
  // Twelve polls at 500 and a thirteenth at 100 let the wait run past its tenth poll, where the
  // warning is due, and still come to an end.
  std::vector<std::string> lines(12, statusLine(0, 500));
  lines.push_back(statusLine(0, 100));
  queue(lines);
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  // The observer is handed the total and the threshold at every poll, the one that ends the wait
  // included, hence thirteen entries with {100, 100} last.
  const QueueObserver observe = [&seen](const QueueStatus& q, std::int64_t threshold) {
    seen.emplace_back(q.total, threshold);
  };
  QueueStatusQuery query;
  // Unlike root_, this handle is not made from clock_, so the interval is kept at one millisecond.
  ASSERT_TRUE(waitForQueue(Cancel::background(), client_, 100, 1ms, query, observe));
  EXPECT_EQ(polls(), 13);
  EXPECT_EQ(seen.size(), 13U);
  EXPECT_EQ(seen.back(), std::make_pair(std::int64_t{100}, std::int64_t{100}));
  const std::string log = log_.text();
  // Only the end of the warning is matched, because the stretch of time named earlier in the line
  // is not fixed. The closing quote and line end pin it to the end of the message.
  const std::string warning =
      "polls); failed transfers stay in the queue until they are dealt with on the replica\"\n";
  // Thirteen queue lines, twelve waiting lines and one warning.
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 13 + 12 + 1) << log;
  const std::size_t at = log.find(warning);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, at + 1), std::string::npos);
  // Right after the tenth poll's lines, as a warning that says for how long.
  const std::vector<std::string_view> all = split(log, '\n');
  // The first ten polls write two lines each and fill indexes 0 to 19, so the warning must be at
  // 20.
  EXPECT_NE(all[20].find("level=warning msg=\"Pull queue has not shrunk for "), std::string::npos)
      << all[20];
}

TEST_F(WaitForQueueTest, EndsWithTheHandlesErrorWhenCancelledDuringAWait) {
  queue({statusLine(0, 500)});
  const Cancel cancel = root_.withCancel();
  // The text is how the log writes the 90-minute interval. It appears once the loop has decided to
  // wait but has not yet paused, which is why one poll and no pause are expected below.
  CancelOnLine writer(log_, "waiting 1h30m0s", cancel);
  Logger logger(writer, LogLevel::Info, fixedTime);
  // The loop's lines reach the log through the client's logger, so the client must be switched
  // from the fixture's logger to the one that can cancel.
  client_.logTo(&logger);
  const Status s = waitForQueue(cancel, client_, 100, 90min);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::Cancelled)) << s.error().text();
  EXPECT_EQ(s.error().text(), cancel.status().error().text());
  EXPECT_EQ(polls(), 1);
  EXPECT_TRUE(clock_.pauses().empty());
}

TEST_F(WaitForQueueTest, ReturnsAFailingOrUnreadablePollUnchanged) {
  // The blanks around the output are there to be trimmed: the error text ends in "replica offline"
  // with nothing after it.
  client_.on("pull -lsh", failing(" replica offline \n", 2));
  Status s = waitForQueue(root_, client_, 100, 10ms);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "dv pull -lsh: exit status 2: replica offline");
  EXPECT_TRUE(s.error().is(ErrorKind::Process));

  // Scripting the same command again replaces the failing reply.
  client_.on("pull -lsh", out("no queue here\n"));
  s = waitForQueue(root_, client_, 100, 10ms);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "could not parse dv pull -lsh output: \"no queue here\"");
  // Neither poll yielded a status, so no queue line may be written.
  EXPECT_EQ(log_.text(), "");
}

// A usage text followed by a line naming -h as the invalid option, with the default failing
// status, is what sends the query to "pull -ls".
Reply refusal() { return failing("Usage: pull [-l [-s]]\nInvalid option: -h.\n"); }

TEST_F(WaitForQueueTest, AClientThatRefusesMinusHIsAskedWithoutItForTheRestOfTheRun) {
  client_.on("pull -lsh", refusal());
  const std::string plain =
      "File transfers: 1 active/150 total, bytes: 0 active/460828016 total.\n";
  // The first wait takes 150 and then 7 against a threshold of 100; the second takes 150 against
  // 200 and ends at once.
  queue({plain, "File transfers: 0 active/7 total, bytes: 0 active/0 total.\n", plain}, "pull -ls");
  // Both waits share this object, and it carries the switch to "pull -ls" from one to the next.
  // That is why "pull -lsh" is called, and the warning logged, only once.
  QueueStatusQuery query;
  ASSERT_TRUE(waitForQueue(root_, client_, 100, 10ms, query));
  ASSERT_TRUE(waitForQueue(root_, client_, 200, 10ms, query));
  EXPECT_EQ(client_.calls(),
            (std::vector<std::string>{"pull -lsh", "pull -ls", "pull -ls", "pull -ls"}));
  EXPECT_EQ(
      log_.text(),
      Logger::formatLine(fixedTime(), LogLevel::Warning,
                         "dv pull -lsh: the client does not know -h; using dv pull -ls for "
                         "the rest of the run") +
          logLines({"Pull queue: 1 active/150 total transfers, 0 active/460828016 total bytes",
                    "Pull queue size 150 exceeds threshold 100; waiting 10ms",
                    "Pull queue: 0 active/7 total transfers, 0 active/0 total bytes",
                    "Pull queue: 1 active/150 total transfers, 0 active/460828016 total bytes"}));
}

TEST_F(WaitForQueueTest, OtherFailuresAndTheFallbacksOwnAreReportedUnchanged) {
  const struct {
    const char* name;
    Reply lsh;
    // Empty where the fallback must not be reached; the expected calls then list "pull -lsh"
    // alone.
    std::optional<Reply> ls;
    std::string error;
    std::vector<std::string> calls;
  } cases[] = {
      {"a usage text that does not name -h",
       failing("Usage: pull -lsh\n"),
       std::nullopt,
       "dv pull -lsh: exit status 1: Usage: pull -lsh",
       {"pull -lsh"}},
      {"a usage text with status 0",
       out("Usage: pull [-l [-s]]\nInvalid option: -h.\n"),
       std::nullopt,
       "could not parse dv pull -lsh output: \"Usage: pull [-l [-s]]\\nInvalid option: -h.\"",
       {"pull -lsh"}},
      {"a wrapper's usage that lists -h, and another failure",
       failing("usage: dv [-h] command\ndv: error: server unreachable\n", 2),
       std::nullopt,
       "dv pull -lsh: exit status 2: usage: dv [-h] command\ndv: error: server unreachable",
       {"pull -lsh"}},
      {"-h mentioned without a usage text",
       failing("replica busy; see -h\n"),
       std::nullopt,
       "dv pull -lsh: exit status 1: replica busy; see -h",
       {"pull -lsh"}},
      {"the fallback fails",
       refusal(),
       failing("replica offline", 2),
       "dv pull -ls: exit status 2: replica offline",
       {"pull -lsh", "pull -ls"}},
      {"the fallback answers nothing readable",
       refusal(),
       out("Usage: pull\n"),
       "could not parse dv pull -ls output: \"Usage: pull\"",
       {"pull -lsh", "pull -ls"}},
  };
  for (const auto& c : cases) {
    // A new client for each case starts with no recorded calls and no replies left from the case
    // before.
    FakeClient client;
    client.on("pull -lsh", c.lsh);
    if (c.ls) {
      client.on("pull -ls", *c.ls);
    }
    // No query is passed, so a refusal in one case is not remembered in the next, which again
    // starts with "pull -lsh".
    const Status s = waitForQueue(root_, client, 100, 10ms);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().text(), c.error) << c.name;
    EXPECT_EQ(client.calls(), c.calls) << c.name;
  }
}

}  // namespace
}  // namespace corvane
