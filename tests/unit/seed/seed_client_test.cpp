// The seed driver against the client played in process, on a clock whose
// pauses pass at once: batches, checkpoints, throttling, resume, dry run,
// failures and follow mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include "../testlib/fake_client.h"
#include "../testlib/log_lines.h"
#include "../testlib/manual_clock.h"
#include "../testlib/temp_dir.h"
#include "../testlib/scoped_tmpdir.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "seed/batch_submit.h"
#include "seed/seed.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::failing;
using corvane::testing::FakeClient;
using corvane::testing::fixedTime;
using corvane::testing::logLines;
using corvane::testing::ManualClock;
using corvane::testing::readFile;
using corvane::testing::Reply;
using corvane::testing::ScopedTmpdir;
using corvane::testing::TempDir;

std::string statusLine(int active, int total) {
  return "File transfers: " + std::to_string(active) + " active/" + std::to_string(total) +
         " total, bytes: 1KB active/9KB total.\n";
}
std::string pollLine(int active, int total) {
  return "Pull queue: " + std::to_string(active) + " active/" + std::to_string(total) +
         " total transfers, 1KB active/9KB total bytes";
}

// Revisions //d/f01.c#1 ... of 11 bytes and an LF each.
std::string revisions(int first, int last) {
  std::string out;
  for (int i = first; i <= last; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "//d/f%02d.c#1\n", i);
    out += line;
  }
  return out;
}
constexpr std::int64_t kLineBytes = 12;

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// The verify command copies each batch file it receives to submitted.txt and
// reports two transfers; the status command answers with the next of the
// queue's lines. Every checkpoint the driver saves is kept.
class SeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp_);
    client(submit());
    client_.onMatch("*", failing("unexpected\n", 9));
    queue({statusLine(0, 0)});
    settings_.input = input_;
    settings_.batchSize = 10;
    settings_.maxPullQueue = 100;
    settings_.pollInterval = 10ms;
    settings_.checkpointPath = checkpoint_;
    steps_.save = [this](const std::string& path, const Checkpoint& record) {
      saves_.push_back(record);
      return writeCheckpoint(path, record);
    };
  }

  [[nodiscard]] Reply submit() const {
    return testing::out("//x#1 - MISSING!\n//y#1 - BAD!\n")
        .onStart([this](const std::vector<std::string>& args) {
          append(dir_.file("submitted.txt"), readFile(args[1]));
        });
  }
  void client(Reply verify) { client_.onMatch(kVerify, std::move(verify)); }
  void queue(const std::vector<std::string>& lines) {
    std::vector<Reply> replies;
    for (const std::string& l : lines) {
      replies.push_back(testing::out(l));
    }
    client_.on("pull -lsh", std::move(replies));
  }

  // One run with a logger of its own; its log lines land in log_.
  Status run(const Cancel& cancel) {
    StringWriter out;
    Logger logger(out, LogLevel::Info, fixedTime);
    client_.logTo(&logger);
    Status s = runSeed(cancel, client_, logger, settings_, steps_);
    client_.logTo(nullptr);
    log_ = out.text();
    return s;
  }
  Status run() { return run(root_); }

  // The client commands run so far, a batch's verify by its first word.
  [[nodiscard]] std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const std::vector<std::string>& args : client_.argumentLists()) {
      out.emplace_back(args.size() > 2 && args[0] == "-x" ? args[2] : join(args, " "));
    }
    return out;
  }
  [[nodiscard]] Checkpoint onDisk() const {
    Result<Checkpoint> c = loadCheckpoint(checkpoint_, input_);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : Checkpoint{};
  }

  // The batch file's name changes from batch to batch.
  const std::string kVerify = "-x * verify -qt --only MISSING";
  ManualClock clock_;
  const Cancel root_ = Cancel::background(clock_);
  TempDir dir_;
  std::string tmp_ = dir_.file("tmp");
  ScopedTmpdir tmpdir_{tmp_};
  FakeClient client_;
  std::string input_ = dir_.file("revs.txt");
  std::string checkpoint_ = dir_.file("state/revs.txt.corvane.json");
  SeedSettings settings_;
  SeedSteps steps_ = SeedSteps::standard();
  std::vector<Checkpoint> saves_;
  std::string log_;
};

TEST_F(SeedTest, BatchesOfTenTenAndFiveEachCheckpointedAndThrottled) {
  dir_.write("revs.txt", revisions(1, 25));
  // Over the threshold after the first batch, then at rest.
  queue({statusLine(0, 150), statusLine(2, 50)});
  ASSERT_TRUE(run()) << log_;

  // No queue check before the first batch; one after every batch, the last included.
  EXPECT_EQ(commands(), (std::vector<std::string>{"verify", "pull -lsh", "pull -lsh", "verify",
                                                  "pull -lsh", "verify", "pull -lsh"}));
  EXPECT_EQ(log_, logLines({
                      "Batch 1 queued 2 transfers from 10 revisions (10 total processed)",
                      pollLine(0, 150),
                      "Pull queue size 150 exceeds threshold 100; waiting 10ms",
                      pollLine(2, 50),
                      "Batch 2 queued 2 transfers from 10 revisions (20 total processed)",
                      pollLine(2, 50),
                      "Batch 3 queued 2 transfers from 5 revisions (25 total processed)",
                      pollLine(2, 50),
                  }));
  EXPECT_EQ(readFile(dir_.file("submitted.txt")), revisions(1, 25));

  ASSERT_EQ(saves_.size(), 4u);
  const std::int64_t lines[] = {10, 20, 25, 25};
  const std::int64_t batches[] = {1, 2, 3, 3};
  for (std::size_t i = 0; i < saves_.size(); ++i) {
    EXPECT_EQ(saves_[i].Input, input_);
    EXPECT_EQ(saves_[i].LinesRead, lines[i]) << i;
    EXPECT_EQ(saves_[i].Offset, lines[i] * kLineBytes) << i;
    EXPECT_EQ(saves_[i].Processed, lines[i]) << i;
    EXPECT_EQ(saves_[i].Batches, batches[i]) << i;
    EXPECT_EQ(saves_[i].CompletedAt.isZero(), i < 3) << i;
  }
  Checkpoint last = onDisk();
  EXPECT_FALSE(last.UpdatedAt.isZero());
  last.UpdatedAt = saves_.back().UpdatedAt;
  EXPECT_EQ(last, saves_.back());
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(SeedTest, TheBatchLimitCountsTheRunningTotalAcrossResumes) {
  dir_.write("revs.txt", revisions(1, 25));
  settings_.maxBatches = 2;
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(log_, logLines({"Batch 1 queued 2 transfers from 10 revisions (10 total processed)",
                            pollLine(0, 0),
                            "Batch 2 queued 2 transfers from 10 revisions (20 total processed)",
                            pollLine(0, 0), "Reached maximum batch limit 2"}));
  EXPECT_EQ(onDisk().Batches, 2);
  EXPECT_TRUE(onDisk().CompletedAt.isZero());

  settings_.resume = true;
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(log_, logLines({"Resuming after 20 processed revisions in 2 batches",
                            "Batch 3 queued 2 transfers from 5 revisions (25 total processed)",
                            pollLine(0, 0), "Reached maximum batch limit 2"}));
  EXPECT_TRUE(onDisk().CompletedAt.isZero());

  settings_.maxBatches = 0;
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(log_, logLines({"Resuming after 25 processed revisions in 3 batches"}));
  EXPECT_EQ(commands().size(), 6u);  // nothing new
  EXPECT_FALSE(onDisk().CompletedAt.isZero());
  EXPECT_EQ(readFile(dir_.file("submitted.txt")), revisions(1, 25));

  // A limit already reached still lets one batch through when input is left.
  append(input_, revisions(26, 30));
  settings_.maxBatches = 3;
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(log_, logLines({"Resuming after 25 processed revisions in 3 batches",
                            "Batch 4 queued 2 transfers from 5 revisions (30 total processed)",
                            pollLine(0, 0), "Reached maximum batch limit 3"}));
  // The completion time of the earlier run is carried over, not cleared.
  EXPECT_FALSE(onDisk().CompletedAt.isZero());
}

TEST_F(SeedTest, AResumeForAnotherInputFailsBeforeAnyClientCommand) {
  dir_.write("revs.txt", revisions(1, 5));
  Checkpoint other;
  other.Input = dir_.file("other.txt");
  ASSERT_TRUE(writeCheckpoint(checkpoint_, other));
  settings_.resume = true;
  const Status s = run();
  ASSERT_FALSE(s);
  // Quoted with escapes: each backslash of a Windows path shows doubled.
  EXPECT_EQ(s.error().text(), "checkpoint input " + quote(dir_.file("other.txt")) +
                                  " does not match " + quote(input_));
  EXPECT_EQ(commands(), std::vector<std::string>{});
  EXPECT_EQ(log_, "");
  EXPECT_TRUE(saves_.empty());
  // Refused before the run claimed the checkpoint: no lock file either.
  EXPECT_FALSE(std::filesystem::exists(checkpoint_ + ".lock"));
}

TEST_F(SeedTest, AResumeWithoutACheckpointMakesNothing) {
  dir_.write("revs.txt", revisions(1, 5));
  settings_.resume = true;
  settings_.checkpointPath = dir_.file("typo/revs.json");
  const Status s = run();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::NotFound)) << s.error().text();
  EXPECT_FALSE(std::filesystem::exists(dir_.file("typo")));
}

TEST_F(SeedTest, ADryRunRunsNoClientCommandAndARealResumeContinuesAfterIt) {
  dir_.write("revs.txt", revisions(1, 25));
  settings_.dryRun = true;
  settings_.maxBatches = 2;
  ASSERT_TRUE(run()) << log_;
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(log_, logLines({"Dry run: batch 1 contains 10 revisions",
                            "Batch 1 queued 0 transfers from 10 revisions (10 total processed)",
                            "Dry run: batch 2 contains 10 revisions",
                            "Batch 2 queued 0 transfers from 10 revisions (20 total processed)",
                            "Reached maximum batch limit 2"}));
  EXPECT_EQ(saves_.size(), 2u);

  settings_.maxBatches = 0;
  settings_.resume = true;
  ASSERT_TRUE(run()) << log_;
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(saves_.size(), 4u);
  EXPECT_EQ(saves_.back().Processed, 25);
  EXPECT_FALSE(saves_.back().CompletedAt.isZero());

  // A real run resumed on the same checkpoint finds the dry run's batches done.
  append(input_, revisions(26, 27));
  settings_.dryRun = false;
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(readFile(dir_.file("submitted.txt")), revisions(26, 27));
  EXPECT_NE(log_.find("Batch 4 queued 2 transfers from 2 revisions (27 total processed)"),
            std::string::npos)
      << log_;
}

TEST_F(SeedTest, AFailedBatchKeepsThePreviousCheckpointAndIsSubmittedAgainOnResume) {
  dir_.write("revs.txt", revisions(1, 25));
  steps_.save = [this](const std::string& path, const Checkpoint& record) {
    saves_.push_back(record);
    if (saves_.size() == 2) {
      client(failing(" replica offline\n", 2));
    }
    return writeCheckpoint(path, record);
  };
  const Status s = run();
  ASSERT_FALSE(s);
  EXPECT_TRUE(
      s.error().text().starts_with("batch 3: dv -x " + platform::joinPath(tmp_, "corvane-batch-")))
      << s.error().text();
  EXPECT_TRUE(
      s.error().text().ends_with(".txt verify -qt --only MISSING: exit status 2: replica offline"))
      << s.error().text();
  EXPECT_TRUE(s.error().is(ErrorKind::Process));
  EXPECT_EQ(onDisk().Batches, 2);
  EXPECT_EQ(onDisk().Offset, 20 * kLineBytes);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));

  client(submit());
  settings_.resume = true;
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(log_, logLines({"Resuming after 20 processed revisions in 2 batches",
                            "Batch 3 queued 2 transfers from 5 revisions (25 total processed)",
                            pollLine(0, 0)}));
  EXPECT_EQ(readFile(dir_.file("submitted.txt")), revisions(1, 25));
}

TEST_F(SeedTest, ABadLineEndsTheRunWithTheReadersErrorAndSubmitsNothingOfItsBatch) {
  dir_.write("revs.txt", revisions(1, 12) + "depot/x.c#1\n" + revisions(14, 15));
  const Status s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "input line 13 is not a depot revision: \"depot/x.c#1\"");
  EXPECT_EQ(commands(), (std::vector<std::string>{"verify", "pull -lsh"}));
  EXPECT_EQ(readFile(dir_.file("submitted.txt")), revisions(1, 10));
  EXPECT_EQ(onDisk().Batches, 1);
}

TEST_F(SeedTest, AnEmptyInputCompletesAtOnce) {
  dir_.write("revs.txt", "");
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(log_, "");
  EXPECT_TRUE(commands().empty());
  ASSERT_EQ(saves_.size(), 1u);
  EXPECT_EQ(saves_[0].Processed, 0);
  EXPECT_EQ(saves_[0].Batches, 0);
  EXPECT_EQ(saves_[0].LinesRead, 0);
  EXPECT_EQ(saves_[0].Offset, 0);
  EXPECT_FALSE(saves_[0].CompletedAt.isZero());
}

TEST_F(SeedTest, FollowTakesAppendedLinesAndALineOnlyOnceItsLineFeedArrived) {
  dir_.write("revs.txt", revisions(1, 1));
  settings_.follow = true;
  const Cancel cancel = root_.withCancel();
  // What a writer appends while the driver waits; the third wait ends the run.
  std::vector<std::string> appends = {"//d/a.c#1\n//d/b.c", "#2", "\n"};
  int waits = 0;
  steps_.waitForInput = [&](const Cancel& handle, Duration interval) {
    EXPECT_EQ(interval, 10ms);
    if (static_cast<std::size_t>(waits) < appends.size()) {
      append(input_, appends[static_cast<std::size_t>(waits++)]);
      return ok();
    }
    cancel.cancel();
    return handle.status();
  };
  const Status s = run(cancel);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::Cancelled)) << s.error().text();

  const std::string waiting = "Waiting for additional input in " + input_;
  const std::string unended = waiting + ", whose last line has no line end yet";
  EXPECT_EQ(log_, logLines({"Batch 1 queued 2 transfers from 1 revisions (1 total processed)",
                            pollLine(0, 0), waiting,
                            "Batch 2 queued 2 transfers from 1 revisions (2 total processed)",
                            pollLine(0, 0), unended, unended,
                            "Batch 3 queued 2 transfers from 1 revisions (3 total processed)",
                            pollLine(0, 0), waiting}));
  EXPECT_EQ(readFile(dir_.file("submitted.txt")), "//d/f01.c#1\n//d/a.c#1\n//d/b.c#2\n");
  const Checkpoint last = onDisk();
  EXPECT_EQ(last.Batches, 3);
  EXPECT_EQ(last.Offset, static_cast<std::int64_t>(readFile(input_).size()));
  EXPECT_TRUE(last.CompletedAt.isZero());
}

// One run per checkpoint: a second one fails at once, before its prelude or
// any client command, naming the checkpoint.
TEST_F(SeedTest, ARunWhileAnotherHoldsTheCheckpointFailsAtOnce) {
  dir_.write("revs.txt", revisions(1, 5));
  int preludes = 0;
  const auto prelude = [&](const Cancel&, const std::string&) {
    ++preludes;
    return ok();
  };
  {
    Result<platform::FileLock> other = claimCheckpoint(checkpoint_);
    ASSERT_TRUE(other) << other.error().text();
    for (const bool withPrelude : {false, true}) {
      steps_.prelude = nullptr;
      if (withPrelude) {
        steps_.prelude = prelude;
      }
      const Status s = run();
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), "checkpoint " + quote(checkpoint_) + " is in use by another run");
      EXPECT_EQ(log_, "");
    }
    EXPECT_EQ(preludes, 0);
    EXPECT_EQ(commands(), std::vector<std::string>{});
    EXPECT_TRUE(saves_.empty());
  }
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(preludes, 1);  // the prelude of the last run
  EXPECT_EQ(onDisk().Processed, 5);
  // The lock file stays: removing it would let a third run lock a new file
  // while a second still held the old one.
  EXPECT_TRUE(std::filesystem::exists(checkpoint_ + ".lock"));
}

// A resume goes on from the checkpoint as it is once this run holds it, not
// as it was when first looked at: a run that ended in between (here, one
// that wrote while the prelude ran) may have moved it on.
TEST_F(SeedTest, AResumeGoesOnFromTheCheckpointAsItIsWhenClaimed) {
  dir_.write("revs.txt", revisions(1, 5));
  ASSERT_TRUE(writeCheckpoint(checkpoint_, Checkpoint{input_, 2 * kLineBytes, 2, 2, 1, {}, {}}));
  settings_.resume = true;
  steps_.prelude = [&](const Cancel&, const std::string&) {
    EXPECT_TRUE(writeCheckpoint(checkpoint_, Checkpoint{input_, 4 * kLineBytes, 4, 4, 2, {}, {}}));
    return ok();
  };
  ASSERT_TRUE(run()) << log_;
  EXPECT_NE(log_.find("Resuming after 4 processed revisions in 2 batches"), std::string::npos)
      << log_;
  EXPECT_EQ(readFile(dir_.file("submitted.txt")), revisions(5, 5));
  EXPECT_EQ(onDisk().Processed, 5);
}

// A symbolic link to the checkpoint and the checkpoint are one checkpoint: a
// run through either name keeps a run through the other off it, and the
// writes go to the file, the link staying a link (here one made before the
// checkpoint and its directory were).
TEST_F(SeedTest, TwoNamesOfOneCheckpointShareItsLockAndItsWrites) {
  if (platform::kPathSeparator != '/') {
    GTEST_SKIP() << "links at the checkpoint's name are followed on POSIX";
  }
  dir_.write("revs.txt", revisions(1, 5));
  const std::string link = dir_.file("link.json");
  std::filesystem::create_symlink("state/revs.txt.corvane.json", link);
  const struct {
    const char* name;
    std::string outer, inner;
  } cases[] = {
      {"link, then the file", link, checkpoint_},
      {"file, then the link", checkpoint_, link},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Status> second;
    bool started = false;  // the second run, if let through, would submit too
    steps_.submit = [&](const Cancel& cancel, const Client& client, const RevisionList& batch) {
      if (!started) {
        started = true;
        SeedSettings other = settings_;
        other.checkpointPath = c.inner;
        StringWriter out;
        Logger logger(out, LogLevel::Info, fixedTime);
        second = runSeed(cancel, client, logger, other, steps_);
      }
      return verifyBatch(cancel, client, batch);
    };
    settings_.checkpointPath = c.outer;
    ASSERT_TRUE(run()) << log_;
    ASSERT_TRUE(second.has_value());
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().text(),
              "checkpoint " + quote(checkpoint_) + " is in use by another run");
    EXPECT_EQ(readFile(dir_.file("submitted.txt")), revisions(1, 5));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(onDisk().Processed, 5);
    std::filesystem::remove(dir_.file("submitted.txt"));
  }
}

TEST_F(SeedTest, ACheckpointThatCannotBeWrittenFailsBeforeAnyClientCommand) {
  dir_.write("revs.txt", revisions(1, 5));
  dir_.write("plain", "not a directory\n");
  std::filesystem::create_directories(dir_.path() / "state");
  const struct {
    std::string checkpoint;
    std::string met;  // what the failure met, after the checkpoint's name
  } cases[] = {
      {dir_.file("plain/revs.json"), ": mkdir "},
      // A directory at the name, or a name that can only be one: the rename
      // onto it would fail only after the first batch.
      {dir_.file("state"), ": " + quote(dir_.file("state")) + " is a directory"},
      {dir_.file("new") + platform::kPathSeparator,
       ": " + quote(dir_.file("new") + platform::kPathSeparator) + " is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.checkpoint);
    settings_.checkpointPath = c.checkpoint;
    const Status s = run();
    ASSERT_FALSE(s);
    // Named after the checkpoint, with the file system's reason after it.
    EXPECT_TRUE(s.error().text().starts_with("write checkpoint " + quote(c.checkpoint) + c.met))
        << s.error().text();
    EXPECT_EQ(log_, "");
    EXPECT_EQ(commands(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(dir_.file("submitted.txt")));
  }
}

TEST_F(SeedTest, ARunWithoutResumeWarnsBeforeItReplacesACheckpoint) {
  dir_.write("revs.txt", revisions(1, 25));
  settings_.maxBatches = 1;
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(log_.find("level=warning"), std::string::npos) << log_;

  // A dry run on the same checkpoint, as when a list is checked first.
  settings_.dryRun = true;
  ASSERT_TRUE(run()) << log_;
  EXPECT_TRUE(log_.starts_with(Logger::formatLine(
      fixedTime(), LogLevel::Warning,
      "Replacing checkpoint " + checkpoint_ + "; --resume would continue from it")))
      << log_;

  settings_.resume = true;
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(log_.find("level=warning"), std::string::npos) << log_;
}

// The checkpoint is in place when only its directory's flush failed: the run
// goes on, and says so.
TEST_F(SeedTest, ACheckpointWhoseDirectoryCouldNotBeFlushedIsAWarning) {
  dir_.write("revs.txt", revisions(1, 5));
  steps_.save = [](const std::string& path, const Checkpoint& record) {
    Result<platform::Published> written = writeCheckpoint(path, record);
    if (written) {
      written->unflushed = Error(ErrorKind::Io, "sync /state: Input/output error");
    }
    return written;
  };
  ASSERT_TRUE(run()) << log_;
  const std::string warning =
      Logger::formatLine(fixedTime(), LogLevel::Warning,
                         "Wrote " + checkpoint_ +
                             " but could not flush its directory to disk: sync /state: "
                             "Input/output error");
  EXPECT_TRUE(log_.starts_with(warning)) << log_;
  EXPECT_EQ(onDisk().Processed, 5);
  EXPECT_FALSE(onDisk().CompletedAt.isZero());
}

// Going on from the recorded offset in a file that is shorter, or another
// file, would skip revisions or submit the middle of a line: the run ends.
TEST_F(SeedTest, AShortenedOrReplacedInputEndsTheRun) {
  const auto shorten = [this] { dir_.write("revs.txt", revisions(1, 3)); };
  const auto replace = [this] {
    const std::string other = dir_.write("other.txt", revisions(1, 40));
    ASSERT_TRUE(platform::renameReplace(other, input_));
  };
  const auto shorter = [this](int read) {
    return "input " + quote(input_) + " has 36 bytes, fewer than the " + std::to_string(read) +
           " already read from it";
  };
  const std::string replaced =
      "input " + quote(input_) + " was replaced by another file while " + "it was seeded";
  const struct {
    const char* name;
    bool follow;
    bool atTheWait;  // else after the first batch's checkpoint
    std::function<void()> change;
    std::string failure;
  } cases[] = {
      {"following, shortened", true, true, shorten, shorter(120)},
      {"following, replaced", true, true, replace, replaced},
      {"not following, shortened", false, false, shorten, shorter(60)},
      {"not following, replaced", false, false, replace, replaced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("revs.txt", revisions(1, 10));
    std::filesystem::remove(dir_.file("submitted.txt"));
    settings_.follow = c.follow;
    settings_.batchSize = c.follow ? 10 : 5;
    steps_.waitForInput = [&](const Cancel&, Duration) {
      c.change();
      return ok();
    };
    steps_.save = [&](const std::string& path, const Checkpoint& record) {
      auto written = writeCheckpoint(path, record);
      if (!c.atTheWait && record.Batches == 1) {
        c.change();
      }
      return written;
    };
    const Status s = run();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.failure);
    EXPECT_EQ(readFile(dir_.file("submitted.txt")), revisions(1, c.follow ? 10 : 5));
    EXPECT_EQ(onDisk().Offset, (c.follow ? 10 : 5) * kLineBytes);
  }
}

TEST_F(SeedTest, AResumeOnAListShorterThanItsCheckpointFailsBeforeAnyClientCommand) {
  dir_.write("revs.txt", revisions(1, 25));
  settings_.maxBatches = 2;
  ASSERT_TRUE(run()) << log_;
  const std::string recorded = readFile(checkpoint_);
  dir_.write("revs.txt", revisions(1, 5));  // regenerated meanwhile
  client_.clearCalls();
  settings_.resume = true;
  settings_.maxBatches = 0;
  const Status s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(),
            "input " + quote(input_) + " has 60 bytes, fewer than the 240 already read from it");
  EXPECT_EQ(commands(), std::vector<std::string>{});
  EXPECT_EQ(readFile(checkpoint_), recorded);
}

// Counts near the top of their range, from a checkpoint written by hand or
// by a run that went on for ever, end the run before the batch they could
// not count, instead of wrapping negative.
TEST_F(SeedTest, CountersAtTheLimitEndTheRunBeforeTheBatch) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  dir_.write("revs.txt", revisions(1, 25));
  const struct {
    const char* name;
    std::int64_t linesRead, processed, batches;
    std::string failure;
  } cases[] = {
      {"batches", 0, 0, kMax, "checkpoint count of batches passes the 64-bit limit"},
      {"processed", 0, kMax - 9, 0,
       "checkpoint count of processed revisions passes the 64-bit limit"},
      {"lines read", kMax, 0, 0, "input line count passes the 64-bit limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Checkpoint at;
    at.Input = input_;
    at.LinesRead = c.linesRead;
    at.Processed = c.processed;
    at.Batches = c.batches;
    ASSERT_TRUE(writeCheckpoint(checkpoint_, at));
    const std::string recorded = readFile(checkpoint_);
    settings_.resume = true;
    const Status s = run();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.failure);
    EXPECT_EQ(commands(), std::vector<std::string>{});
    EXPECT_EQ(readFile(checkpoint_), recorded);
  }
  // One below the limit still counts: the last batch number there is.
  Checkpoint at;
  at.Input = input_;
  at.Batches = kMax - 1;
  ASSERT_TRUE(writeCheckpoint(checkpoint_, at));
  settings_.maxBatches = kMax;
  ASSERT_TRUE(run()) << log_;
  EXPECT_NE(log_.find("Batch 9223372036854775807 queued 2 transfers from 10 revisions"),
            std::string::npos)
      << log_;
  EXPECT_EQ(onDisk().Batches, kMax);
}

// The prelude runs once the checkpoint is held, with the input's absolute
// path, and writes the input that seeding then reads; its failure ends the
// run as it is, with nothing seeded.
TEST_F(SeedTest, APreludeWritesTheInputFirst) {
  std::vector<std::string> inputs;
  steps_.prelude = [&](const Cancel&, const std::string& input) {
    EXPECT_TRUE(std::filesystem::exists(checkpoint_ + ".lock"));
    inputs.push_back(input);
    append(input, revisions(1, 12));
    return ok();
  };
  ASSERT_TRUE(run()) << log_;
  EXPECT_EQ(inputs, std::vector<std::string>{input_});
  EXPECT_EQ(readFile(dir_.file("submitted.txt")), revisions(1, 12));
  EXPECT_TRUE(log_.ends_with(logLines(
      {"Batch 2 queued 2 transfers from 2 revisions (12 total processed)", pollLine(0, 0)})))
      << log_;

  steps_.prelude = [](const Cancel&, const std::string&) -> Status {
    return fail(ErrorKind::AlreadyExists, "discover missing revisions: output exists");
  };
  const std::size_t saved = saves_.size();
  const Status s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "discover missing revisions: output exists");
  EXPECT_TRUE(s.error().is(ErrorKind::AlreadyExists));
  EXPECT_EQ(log_, "");
  EXPECT_EQ(saves_.size(), saved);
}

}  // namespace
}  // namespace corvane
