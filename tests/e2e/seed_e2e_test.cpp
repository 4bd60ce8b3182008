// The built corvane seeding a replica that dvsim simulates: throttled batches,
// the batch limit, resume and completion, and a crash-consistency run that
// kills corvane outright (SIGKILL, TerminateProcess on Windows) at random
// moments and resumes each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/random_seed.h"
#include "../support/testchild.h"
#include "platform/process.h"
#include "seed/checkpoint.h"
#include "testlib/scoped_tmpdir.h"
#include "testlib/temp_dir.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::readFile;
using corvane::testing::ScopedEnv;
using corvane::testing::ScopedTmpdir;
using corvane::testing::TempDir;

std::string programPath(const char* variable, const char* built) {
  const char* env = std::getenv(variable);
  return env != nullptr && *env != '\0' ? env : built;
}

struct Ran {
  std::string output;
  bool success = false;
};

Ran runProgram(const std::string& program, const std::vector<std::string>& args) {
  platform::Captured c = platform::runCaptured(Cancel::background(), program, args);
  return {std::move(c.output), static_cast<bool>(c.status)};
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string_view l : split(text, '\n')) {
    if (!l.empty()) {
      out.emplace_back(l);
    }
  }
  return out;
}

// A simulated server in a fresh directory, and the revision list of every
// revision it lacks. corvane's batch files go to a temporary directory of the
// test's own.
class SeedEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(tmp_); }

  // dvsim -p SERVER args...; its output, which must come with status 0 or 1.
  std::string dvsim(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-p", server_};
    all.insert(all.end(), args.begin(), args.end());
    platform::Captured c = platform::runCaptured(Cancel::background(), dvsim_, all);
    EXPECT_TRUE(c.exit && c.exit->how == platform::ExitInfo::How::Exited && c.exit->code <= 1)
        << join(args, " ") << ": " << c.output;
    return c.output;
  }

  void makeServer(int revisions, const std::vector<std::string>& settings) {
    std::vector<std::string> init = {
        "init", server_,  "--revisions", std::to_string(revisions), "--missing",
        "0.5",  "--seed", "11",          "--no-other-depots"};
    for (const std::string& s : settings) {
      init.push_back("--set");
      init.push_back(s);
    }
    const Ran made = runProgram(dvsim_, init);
    ASSERT_TRUE(made.success) << made.output;
    std::string list;
    for (const std::string& line : linesOf(dvsim({"verify", "-q", "//..."}))) {
      list += line.substr(0, line.find(" - ")) + "\n";
      ++missing_;
    }
    ASSERT_GT(missing_, 0);
    dir_.write("revs.txt", list);
  }

  // corvane seed against the server, with the given flags after --input.
  Ran seed(const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"seed", "--input", input_, "--dvbin", dvsim_, "-p", server_};
    args.insert(args.end(), flags.begin(), flags.end());
    return runProgram(corvane_, args);
  }

  // Waits (bounded) until the replica has pulled everything it was asked for.
  void waitForEmptyQueue() {
    for (int i = 0; i < 500; ++i) {
      if (dvsim({"pull", "-ls"}).find(" active/0 total,") != std::string::npos) {
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the pull queue never emptied";
  }

  // The revisions of the input the replica still lacks: none once every one
  // was submitted and its transfer ended.
  std::vector<std::string> stillMissing() { return linesOf(dvsim({"-x", input_, "verify", "-q"})); }

  [[nodiscard]] Checkpoint checkpoint() const {
    Result<Checkpoint> c = loadCheckpoint(input_ + ".corvane.json", input_);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : Checkpoint{};
  }

  std::string corvane_ = programPath("CORVANE_BIN", CORVANE_BIN);
  std::string dvsim_ = programPath("DVSIM_BIN", DVSIM_BIN);
  TempDir dir_;
  std::string tmp_ = dir_.file("tmp");
  ScopedTmpdir tmpdir_{tmp_};
  std::string server_ = dir_.file("server");
  std::string input_ = dir_.file("revs.txt");
  int missing_ = 0;
};

// The log quotes a message with escapes: a Windows path shows each
// backslash doubled.
std::string message(const std::string& text) { return "level=info msg=" + quote(text); }

TEST_F(SeedEndToEnd, SubmitsThrottlesStopsAtTheLimitResumesAndCompletes) {
  // The client exits 1 whenever it scheduled transfers; the queue drains 4
  // transfers every 200ms, so 50 queued at once are over the threshold of 30
  // for more than a second, however slowly the status command starts.
  makeServer(300,
             {"transfer.exit-on-report=yes", "pull.concurrency=4", "pull.ms-per-transfer=200"});
  const Ran first = seed({"--batch-size", "50", "--max-pull-queue", "30", "--poll-interval", "10ms",
                          "--max-batches", "2"});
  ASSERT_TRUE(first.success) << first.output;
  EXPECT_NE(first.output.find(
                message("Batch 1 queued 50 transfers from 50 revisions (50 total processed)")),
            std::string::npos)
      << first.output;
  EXPECT_NE(first.output.find("exceeds threshold 30; waiting 10ms\""), std::string::npos)
      << first.output;
  EXPECT_TRUE(first.output.ends_with(message("Reached maximum batch limit 2") + "\n"))
      << first.output;
  EXPECT_EQ(checkpoint().Batches, 2);
  EXPECT_TRUE(checkpoint().CompletedAt.isZero());

  const Ran rest =
      seed({"--batch-size", "50", "--max-pull-queue", "30", "--poll-interval", "10ms", "--resume"});
  ASSERT_TRUE(rest.success) << rest.output;
  const std::vector<std::string> lines = linesOf(rest.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find(message("Resuming after 100 processed revisions in 2 batches")),
            std::string::npos)
      << rest.output;
  EXPECT_NE(rest.output.find(
                message("Batch 3 queued 50 transfers from 50 revisions (150 total processed)")),
            std::string::npos)
      << rest.output;
  const Checkpoint done = checkpoint();
  EXPECT_EQ(done.Processed, missing_);
  EXPECT_EQ(done.Offset, static_cast<std::int64_t>(readFile(input_).size()));
  EXPECT_FALSE(done.CompletedAt.isZero());

  waitForEmptyQueue();
  EXPECT_EQ(stillMissing(), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(SeedEndToEnd, AClientThatDoesNotKnowPullMinusHIsAskedWithoutItAfterOneWarning) {
  // Three batches, so three queue waits: the first asks pull -lsh once, every
  // poll after that asks pull -ls.
  makeServer(300, {"pull.refuse-h=yes", "pull.concurrency=8", "pull.ms-per-transfer=1"});
  const Ran run = seed({"--batch-size", "50", "--poll-interval", "10ms", "--debug"});
  ASSERT_TRUE(run.success) << run.output;
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = run.output.find(text); at != std::string::npos;
         at = run.output.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("level=warning msg=" +
                  quote("dv pull -lsh: the client does not know -h; using dv pull -ls for the "
                        "rest of the run")),
            1u)
      << run.output;
  const std::string running = "Running: " + dvsim_ + " -p " + server_;
  EXPECT_EQ(count(quote(running + " pull -lsh").substr(1)), 1u) << run.output;
  EXPECT_GE(count(quote(running + " pull -ls").substr(1)), 3u) << run.output;
  // The plain byte amounts are read by the same rule and logged as they are.
  std::size_t polls = 0;
  for (const std::string& line : linesOf(run.output)) {
    if (line.find("msg=\"Pull queue: ") != std::string::npos) {
      ++polls;
      EXPECT_EQ(line.find_first_of("KMGTPB", line.find(" total transfers, ")), std::string::npos)
          << line;
    }
  }
  EXPECT_GE(polls, 3u);
  EXPECT_FALSE(checkpoint().CompletedAt.isZero());
  waitForEmptyQueue();
  EXPECT_EQ(stillMissing(), std::vector<std::string>{});
}

TEST_F(SeedEndToEnd, TheCombinedModeDiscoversThenSeeds) {
  makeServer(200, {"pull.concurrency=8", "pull.ms-per-transfer=1"});
  const std::string list = readFile(input_);
  std::filesystem::remove(input_);
  const std::string paths = dir_.write("paths.txt", "//depot/...\n");
  const Ran run = runProgram(
      corvane_, {"--input", input_, "--discover-input", paths, "--dvbin", dvsim_, "-p", server_,
                 "--discover-workers", "2", "--batch-size", "40", "--poll-interval", "10ms"});
  ASSERT_TRUE(run.success) << run.output;
  const std::vector<std::string> lines = linesOf(run.output);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(
      lines[0].find(message("Discovering missing revisions from " + paths + " with 2 workers")),
      std::string::npos)
      << run.output;
  EXPECT_NE(lines[1].find(message("Discovery wrote " + std::to_string(missing_) +
                                  " missing revisions to " + input_)),
            std::string::npos)
      << run.output;
  EXPECT_EQ(readFile(input_), list);
  EXPECT_EQ(checkpoint().Processed, missing_);
  EXPECT_FALSE(checkpoint().CompletedAt.isZero());
  waitForEmptyQueue();
  EXPECT_EQ(stillMissing(), std::vector<std::string>{});
}

// Two seed processes on one checkpoint: the second fails at once and sends
// nothing, while the first goes on; once the first is killed, its lock is
// gone with it and a resumed run completes.
TEST_F(SeedEndToEnd, ASecondRunOnTheCheckpointFailsAtOnceAndAKilledRunBlocksNothing) {
  makeServer(200, {"pull.concurrency=8", "pull.ms-per-transfer=1"});
  const std::string checkpointPath = input_ + ".corvane.json";
  // The first run seeds the whole list, then follows it for good.
  Result<platform::Child> first = platform::Child::start(
      Cancel::background(),
      {.program = corvane_,
       .args = {"seed", "--input", input_, "--dvbin", dvsim_, "-p", server_, "--batch-size", "40",
                "--poll-interval", "20ms", "--follow"}});
  ASSERT_TRUE(first) << first.error().text();
  std::mutex logLock;
  std::string firstLog;
  std::jthread drain([&] {
    char buffer[4096];
    while (true) {
      Result<std::size_t> n = first->output().read(buffer, sizeof buffer);
      if (!n || *n == 0) {
        return;
      }
      const std::lock_guard lock(logLock);
      firstLog.append(buffer, *n);
    }
  });
  // The run is through its list once it waits for more; only then is the
  // checkpoint read. Reading it earlier could make a rename over it fail on
  // Windows, which refuses to replace a file that another process has open.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      const std::lock_guard lock(logLock);
      if (firstLog.find("Waiting for additional input in ") != std::string::npos) {
        break;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(checkpoint().Processed, missing_) << "the first run did not get through its list";
  const std::string recorded = readFile(checkpointPath);

  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{}, std::vector<std::string>{"--resume"},
        std::vector<std::string>{"--dry-run"}}) {
    const Ran second = seed(flags);
    EXPECT_FALSE(second.success);
    EXPECT_EQ(second.output, "checkpoint " + quote(checkpointPath) + " is in use by another run\n");
  }
  EXPECT_EQ(readFile(checkpointPath), recorded);

  first->kill();
  (void)first->wait();
  drain.join();
  EXPECT_NE(firstLog.find("Waiting for additional input in "), std::string::npos) << firstLog;
  const Ran resumed = seed({"--resume", "--batch-size", "40"});
  ASSERT_TRUE(resumed.success) << resumed.output;
  EXPECT_FALSE(checkpoint().CompletedAt.isZero());
}

// Starts corvane, kills it outright after `after`, and waits for it. The
// output is read to its end meanwhile (a dvsim it started may still write).
void killAfter(const std::string& corvane, const std::vector<std::string>& args,
               std::chrono::microseconds after) {
  Result<platform::Child> child =
      platform::Child::start(Cancel::background(), {.program = corvane, .args = args});
  ASSERT_TRUE(child) << child.error().text();
  std::jthread drain([&] {
    char buffer[4096];
    while (true) {
      Result<std::size_t> n = child->output().read(buffer, sizeof buffer);
      if (!n || *n == 0) {
        return;
      }
    }
  });
  std::this_thread::sleep_for(after);
  child->kill();
  (void)child->wait();
}

TEST_F(SeedEndToEnd, KilledAtRandomMomentsAndResumedItSkipsNoRevision) {
  // About 80 batches: each run gets a few done before it is killed.
  makeServer(3200, {"pull.concurrency=8", "pull.ms-per-transfer=1"});
  const std::string checkpointPath = input_ + ".corvane.json";
  const std::string list = readFile(input_);
  std::vector<std::int64_t> lineEnds;  // the offset after each line
  for (std::size_t at = list.find('\n'); at != std::string::npos; at = list.find('\n', at + 1)) {
    lineEnds.push_back(static_cast<std::int64_t>(at + 1));
  }
  const std::vector<std::string> flags = {"--batch-size",    "20", "--max-pull-queue", "40",
                                          "--poll-interval", "2ms"};

  std::mt19937 random(testing::randomSeed());
  std::uniform_int_distribution<int> delayUs(0, 15000);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::int64_t lastOffset = 0;
  int kills = 0;
  for (; kills < 40 && std::chrono::steady_clock::now() < deadline; ++kills) {
    std::vector<std::string> args = {"seed", "--input", input_, "--dvbin", dvsim_, "-p", server_};
    args.insert(args.end(), flags.begin(), flags.end());
    if (std::filesystem::exists(checkpointPath)) {
      args.emplace_back("--resume");
    }
    killAfter(corvane_, args, std::chrono::microseconds(delayUs(random)));
    // The only debris a kill may leave: the checkpoint's temporary file beside
    // it, and the batch file in the temporary directory. The lock file stays
    // by design; that it blocks nothing shows in the next run.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      if (name != "revs.txt" && name != "revs.txt.corvane.json" &&
          name != "revs.txt.corvane.json.lock" && name != "server" && name != "tmp") {
        ASSERT_TRUE(name.starts_with(".corvane-") && name.ends_with(".json")) << name;
      }
    }
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) {
      const std::string name = e.path().filename().string();
      ASSERT_TRUE(name.starts_with("corvane-batch-") && name.ends_with(".txt")) << name;
    }
    if (!std::filesystem::exists(checkpointPath)) {
      continue;  // killed before its first batch was recorded
    }
    // Whatever the moment of the kill, the checkpoint loads, lies at a line
    // boundary and never goes back.
    const Result<Checkpoint> c = loadCheckpoint(checkpointPath, input_);
    ASSERT_TRUE(c) << "after kill " << kills << ": " << c.error().text();
    ASSERT_GE(c->Offset, lastOffset);
    if (c->LinesRead > 0) {
      ASSERT_LE(c->LinesRead, static_cast<std::int64_t>(lineEnds.size()));
      EXPECT_EQ(c->Offset, lineEnds[static_cast<std::size_t>(c->LinesRead - 1)]);
    }
    EXPECT_EQ(c->Processed, c->LinesRead);
    lastOffset = c->Offset;
    if (!c->CompletedAt.isZero()) {
      break;
    }
  }
  RecordProperty("kills", kills);
  EXPECT_GE(kills, 20) << "the run completed before it could be killed often";

  const Ran last = seed([&] {
    std::vector<std::string> f = flags;
    if (std::filesystem::exists(checkpointPath)) {
      f.emplace_back("--resume");
    }
    return f;
  }());
  ASSERT_TRUE(last.success) << last.output;
  const Checkpoint done = checkpoint();
  EXPECT_EQ(done.Processed, missing_);
  EXPECT_EQ(done.Offset, static_cast<std::int64_t>(list.size()));
  EXPECT_FALSE(done.CompletedAt.isZero());

  // Every revision of the input reached the replica: none was skipped.
  waitForEmptyQueue();
  EXPECT_EQ(stillMissing(), std::vector<std::string>{});
}

}  // namespace
// Every transfer fails on the replica, so the queue never drains: the wait
// goes on, polling, and says once that the queue has stopped shrinking; the
// Progress lines asked for show where the run stands, the total included.
// The run is stopped once the warning has come (or after 20 s at most).
TEST_F(SeedEndToEnd, AQueueOfFailedTransfersIsReportedOnceAndProgressLinesTellWhereTheRunIs) {
  makeServer(40, {"pull.fail-every=1"});
  const Cancel stop = Cancel::background().withTimeout(20s);
  std::string output;
  const std::string warning = "failed transfers stay in the queue until they are dealt with";
  int polls = 0;
  const platform::Finished run = platform::runStreaming(
      stop, corvane_,
      {"seed", "--input", input_, "--dvbin", dvsim_, "-p", server_, "--max-pull-queue", "1",
       "--poll-interval", "20ms", "--progress-every", "50ms"},
      [&](std::string_view piece) {
        output += piece;
        // Two polls after the warning: it is not said again.
        const std::size_t at = output.find(warning);
        if (at != std::string::npos) {
          const std::string after = output.substr(at);
          std::size_t n = 0;
          for (std::size_t i = after.find("Pull queue:"); i != std::string::npos;
               i = after.find("Pull queue:", i + 1)) {
            ++n;
          }
          if (n >= 2) {
            stop.cancel();
          }
        }
        return ok();
      });
  (void)run;
  const std::vector<std::string> lines = linesOf(output);
  std::vector<std::string> warnings;
  std::vector<std::string> progress;
  for (const std::string& line : lines) {
    polls += line.find("msg=\"Pull queue: ") != std::string::npos ? 1 : 0;
    if (line.find(warning) != std::string::npos) {
      warnings.push_back(line);
    }
    if (line.find("msg=\"Progress: seed: ") != std::string::npos) {
      progress.push_back(line);
    }
  }
  ASSERT_EQ(warnings.size(), 1U) << output;
  EXPECT_NE(warnings[0].find("level=warning msg=\"Pull queue has not shrunk for "),
            std::string::npos)
      << warnings[0];
  EXPECT_GE(polls, 12) << output;
  ASSERT_FALSE(progress.empty()) << output;
  // Every revision went in the one batch; the queue holds them all.
  const std::string total = std::to_string(missing_);
  EXPECT_NE(progress.back().find(total + " revisions (100.0%), 1 batch, " + total +
                                 " transfers queued, waiting: " + total + " queued > 1, "),
            std::string::npos)
      << progress.back();
}

}  // namespace corvane
