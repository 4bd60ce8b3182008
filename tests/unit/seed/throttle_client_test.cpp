// The waiting loop against the test child playing the status command.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "../../support/testchild.h"
#include "../testlib/log_lines.h"
#include "../testlib/temp_dir.h"
#include "seed/throttle.h"
#include "util/strings.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::fixedTime;
using corvane::testing::logLines;
using corvane::testing::readFile;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::testChildPath;

std::string statusLine(int active, int total) {
  return "File transfers: " + std::to_string(active) + " active/" + std::to_string(total) +
         " total, bytes: 1.5MB active/20MB total.\n";
}

// Ends a handle the moment a log line containing a text is written, so a test
// can cancel at an exact point of a wait without racing a thread.
class CancelOnLine final : public Writer {
 public:
  CancelOnLine(Writer& out, std::string text, Cancel cancel)
      : out_(out), text_(std::move(text)), cancel_(std::move(cancel)) {}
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

// The status command is the test child answering "pull -lsh" with the next
// line of a queue file, one line per poll.
class WaitForQueueTest : public ::testing::Test {
 protected:
  void queue(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
      text += l;
    }
    dir_.write("queue.txt", text);
  }
  [[nodiscard]] int polls() const {
    const std::string r = readFile(recordPath_);
    return static_cast<int>(std::count(r.begin(), r.end(), '\n'));
  }

  TempDir dir_;
  std::string recordPath_ = dir_.file("record.txt");
  ScopedEnv record_{"CORVANE_TESTCHILD_RECORD", recordPath_};
  std::optional<ScopedEnv> script_{
      std::in_place, "CORVANE_TESTCHILD_SCRIPT",
      dir_.write("scenario.txt", "pull -lsh => pop-line:" + dir_.file("queue.txt") +
                                     "\n* => err:\"unexpected {all}\\n\" exit:9\n")};
  StringWriter log_;
  Logger logger_{log_, LogLevel::Info, fixedTime};
  DvClient client_{.bin = testChildPath(), .port = {}, .user = {}, .logger = &logger_};
};

TEST_F(WaitForQueueTest, ATotalAtTheThresholdDoesNotWait) {
  queue({statusLine(100, 100)});
  ASSERT_TRUE(waitForQueue(Cancel::background(), client_, 100, 1h));
  EXPECT_EQ(polls(), 1);
  EXPECT_EQ(
      log_.text(),
      logLines({"Pull queue: 100 active/100 total transfers, 1.5MB active/20MB total bytes"}));
}

TEST_F(WaitForQueueTest, PollsAtTheIntervalUntilTheTotalIsWithinTheThreshold) {
  // Nothing active still waits: only the total counts.
  queue({statusLine(2, 101), statusLine(0, 5000), statusLine(7, 90)});
  ASSERT_TRUE(waitForQueue(Cancel::background(), client_, 100, 10ms));
  EXPECT_EQ(polls(), 3);
  EXPECT_EQ(readFile(recordPath_), "pull -lsh\npull -lsh\npull -lsh\n");
  EXPECT_EQ(log_.text(),
            logLines({"Pull queue: 2 active/101 total transfers, 1.5MB active/20MB total bytes",
                      "Pull queue size 101 exceeds threshold 100; waiting 10ms",
                      "Pull queue: 0 active/5000 total transfers, 1.5MB active/20MB total bytes",
                      "Pull queue size 5000 exceeds threshold 100; waiting 10ms",
                      "Pull queue: 7 active/90 total transfers, 1.5MB active/20MB total bytes"}));
}

TEST_F(WaitForQueueTest, AQueueThatStopsShrinkingIsReportedOnceAndTheWaitGoesOn) {
  std::vector<std::string> lines(12, statusLine(0, 500));
  lines.push_back(statusLine(0, 100));
  queue(lines);
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  const QueueObserver observe = [&seen](const QueueStatus& q, std::int64_t threshold) {
    seen.emplace_back(q.total, threshold);
  };
  QueueStatusQuery query;
  ASSERT_TRUE(waitForQueue(Cancel::background(), client_, 100, 1ms, query, observe));
  EXPECT_EQ(polls(), 13);
  EXPECT_EQ(seen.size(), 13U);
  EXPECT_EQ(seen.back(), std::make_pair(std::int64_t{100}, std::int64_t{100}));
  const std::string log = log_.text();
  const std::string warning =
      "polls); failed transfers stay in the queue until they are dealt with on the replica\"\n";
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 13 + 12 + 1) << log;
  const std::size_t at = log.find(warning);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, at + 1), std::string::npos);
  // Right after the tenth poll's lines, as a warning that says for how long.
  const std::vector<std::string_view> all = split(log, '\n');
  EXPECT_NE(all[20].find("level=warning msg=\"Pull queue has not shrunk for "), std::string::npos)
      << all[20];
}

TEST_F(WaitForQueueTest, EndsWithTheHandlesErrorWhenCancelledDuringAWait) {
  queue({statusLine(0, 500)});
  const Cancel cancel = Cancel::background().withCancel();
  CancelOnLine writer(log_, "waiting 1h30m0s", cancel);
  Logger logger(writer, LogLevel::Info, fixedTime);
  client_.logger = &logger;
  const Status s = waitForQueue(cancel, client_, 100, 90min);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::Cancelled)) << s.error().text();
  EXPECT_EQ(s.error().text(), cancel.status().error().text());
  EXPECT_EQ(polls(), 1);
}

TEST_F(WaitForQueueTest, ReturnsAFailingOrUnreadablePollUnchanged) {
  script_.emplace("CORVANE_TESTCHILD_SCRIPT",
                  dir_.write("failing.txt", "pull -lsh => err:\" replica offline \\n\" exit:2\n"));
  Status s = waitForQueue(Cancel::background(), client_, 100, 10ms);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "dv pull -lsh: exit status 2: replica offline");
  EXPECT_TRUE(s.error().is(ErrorKind::Process));

  script_.emplace("CORVANE_TESTCHILD_SCRIPT",
                  dir_.write("garbled.txt", "pull -lsh => out:\"no queue here\\n\"\n"));
  s = waitForQueue(Cancel::background(), client_, 100, 10ms);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "could not parse dv pull -lsh output: \"no queue here\"");
  EXPECT_EQ(log_.text(), "");
}

constexpr const char* kRefusal =
    "pull -lsh => err:\"Usage: pull [-l [-s]]\\nInvalid option: -h.\\n\" exit:1\n";

TEST_F(WaitForQueueTest, AClientThatRefusesMinusHIsAskedWithoutItForTheRestOfTheRun) {
  script_.emplace("CORVANE_TESTCHILD_SCRIPT",
                  dir_.write("old.txt", std::string(kRefusal) + "pull -ls => pop-line:" +
                                            dir_.file("queue.txt") + "\n"));
  const std::string plain = "File transfers: 1 active/150 total, bytes: 0 active/460828016 total.\n";
  queue({plain, "File transfers: 0 active/7 total, bytes: 0 active/0 total.\n", plain});
  QueueStatusQuery query;
  ASSERT_TRUE(waitForQueue(Cancel::background(), client_, 100, 10ms, query));
  ASSERT_TRUE(waitForQueue(Cancel::background(), client_, 200, 10ms, query));
  EXPECT_EQ(readFile(recordPath_), "pull -lsh\npull -ls\npull -ls\npull -ls\n");
  EXPECT_EQ(log_.text(),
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
    std::string script;
    std::string error;
    std::string record;
  } cases[] = {
      {"a usage text that does not name -h",
       "pull -lsh => err:\"Usage: pull -lsh\\n\" exit:1\n",
       "dv pull -lsh: exit status 1: Usage: pull -lsh", "pull -lsh\n"},
      {"a usage text with status 0",
       "pull -lsh => out:\"Usage: pull [-l [-s]]\\nInvalid option: -h.\\n\"\n",
       "could not parse dv pull -lsh output: \"Usage: pull [-l [-s]]\\nInvalid option: -h.\"",
       "pull -lsh\n"},
      {"-h mentioned without a usage text",
       "pull -lsh => err:\"replica busy; see -h\\n\" exit:1\n",
       "dv pull -lsh: exit status 1: replica busy; see -h", "pull -lsh\n"},
      {"the fallback fails", std::string(kRefusal) + "pull -ls => err:\"replica offline\" exit:2\n",
       "dv pull -ls: exit status 2: replica offline", "pull -lsh\npull -ls\n"},
      {"the fallback answers nothing readable",
       std::string(kRefusal) + "pull -ls => out:\"Usage: pull\\n\"\n",
       "could not parse dv pull -ls output: \"Usage: pull\"", "pull -lsh\npull -ls\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(recordPath_);
    script_.emplace("CORVANE_TESTCHILD_SCRIPT", dir_.write("case.txt", c.script));
    const Status s = waitForQueue(Cancel::background(), client_, 100, 10ms);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().text(), c.error) << c.name;
    EXPECT_EQ(readFile(recordPath_), c.record) << c.name;
  }
}

}  // namespace
}  // namespace corvane
