// How a run is stopped or hemmed in from outside, on POSIX: a signal to
// corvane alone in each phase, a log pipe that closes, standard streams that
// were closed, a SIGCHLD its parent ignored, a terminal a client prompts on, a
// thread that cannot start, a client that prints without end. Each run ends
// the way it must, leaves no client and no temporary file, and publishes
// nothing half done.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"

namespace corvane::reliability {
namespace {

// The last line of a text, without its line end.
std::string lastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') {
    t.pop_back();
  }
  return t.substr(t.rfind('\n') + 1);
}

std::string executable(const Workspace& ws, const std::string& name, const std::string& script) {
  const std::string path = ws.write(name, "#!/bin/sh\n" + script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

class Stops : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.set("pull.concurrency", "16");
    server_.set("pull.ms-per-transfer", "1");
    std::string list;
    for (const std::string& dir : sortedLines(server_.dvsim({"dirs", "-D", "//depot/*"}))) {
      list += dir + "/...\n";
    }
    paths_ = ws_.write("paths.txt", list);
    std::string revisions;
    for (const std::string& line : server_.verifyReports({"verify", "-q", "//..."})) {
      revisions += line.substr(0, line.find(" - ")) + "\n";
      revisionList_.push_back(line.substr(0, line.find(" - ")));
    }
    ASSERT_GT(revisionList_.size(), 100u);
    revisions_ = ws_.write("revs.txt", revisions);
  }

  std::vector<std::string> discoverArgs(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"discover", "--paths", paths_, "-o", output_};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& f : clientFlags(server_)) {
      args.push_back(f);
    }
    return args;
  }
  std::vector<std::string> seedArgs(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"seed", "--input",         revisions_, "--batch-size",
                                     "10",   "--poll-interval", "10ms"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& f : clientFlags(server_)) {
      args.push_back(f);
    }
    return args;
  }
  // The reference output of a clean discovery, which is then removed.
  std::vector<std::string> cleanDiscovery() {
    const Outcome o = ws_.corvane(discoverArgs());
    EXPECT_TRUE(o.succeeded()) << o.describe();
    const std::vector<std::string> lines = sortedLines(testing::readFile(output_));
    std::filesystem::remove(output_);
    return lines;
  }

  Workspace ws_;
  Server server_{ws_.path("server"),
                 {"--revisions", "4000", "--missing", "0.1", "--seed", "6", "--local-depots", "1",
                  "--no-other-depots"}};
  std::string paths_;
  std::string revisions_;
  std::vector<std::string> revisionList_;
  std::string output_ = ws_.path("out/revs.txt");
};

// The signal goes to corvane alone, not to its clients, once a client runs
// behind a wrapper that does not exec it (or, waiting for the pull queue,
// none does): corvane must end them itself.
TEST_F(Stops, ASignalToCorvaneAloneEndsEachPhaseCleanly) {
  // A file of the second batch that the first has no revision of: the
  // second batch's verify hangs on it.
  const auto pathOf = [](const std::string& revision) {
    return revision.substr(0, revision.find('#'));
  };
  std::string inSecondBatch;
  for (std::size_t i = 10; i < 20 && inSecondBatch.empty(); ++i) {
    if (pathOf(revisionList_[i]) != pathOf(revisionList_[9])) {
      inSecondBatch = pathOf(revisionList_[i]);
    }
  }
  const std::string checkpoint = revisions_ + ".corvane.json";
  struct Case {
    std::string name;
    std::vector<std::string> fault;
    std::vector<std::string> args;
    int signal;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"paths",
       {"sizes", "hang"},
       {"paths", "-o", ws_.path("out/paths.txt")},
       SIGINT,
       "stopped by SIGINT"},
      {"discover",
       {"verify", "hang"},
       discoverArgs(),
       SIGTERM,
       "stopped by SIGTERM; no path list line was recorded, so a new run starts from the "
       "beginning"},
      {"seed, first batch",
       {"transfer", "hang"},
       seedArgs(),
       SIGHUP,
       "stopped by SIGHUP; no batch was recorded, so a new run starts from the beginning"},
      {"seed, second batch",
       {"transfer", inSecondBatch, "hang"},
       seedArgs(),
       SIGINT,
       "stopped by SIGINT; --resume continues from the checkpoint \"" + checkpoint +
           "\" after batch 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearFaults();
    server_.fault(c.fault);
    std::vector<std::string> args = c.args;
    if (c.name == "paths") {
      for (const std::string& f : clientFlags(server_)) {
        args.push_back(f);
      }
    }
    // The wrapper is the dvbin; dvsim behind it is the client that hangs.
    for (std::string& a : args) {
      if (a == dvsimProgram()) {
        a = testProgram();
      }
    }
    RunOptions options;
    options.env = {std::string(kWrapClientVariable) + "=" + dvsimProgram()};
    bool sent = false;
    options.whileRunning = [&](pid_t corvane) {
      // For the second batch: once the first is recorded.
      if (c.name == "seed, second batch" && !std::filesystem::exists(checkpoint)) {
        return;
      }
      for (const pid_t wrapper : childrenOf(corvane)) {
        if (!sent && !childrenOf(wrapper).empty()) {
          ::kill(corvane, c.signal);
          sent = true;
        }
      }
    };
    const Outcome o = ws_.corvane(args, options);
    ASSERT_TRUE(sent) << o.describe();
    EXPECT_FALSE(o.exited) << o.describe();
    EXPECT_EQ(o.code, c.signal) << o.describe();
    EXPECT_EQ(lastLine(o.err), c.line);
    EXPECT_FALSE(std::filesystem::exists(output_));
    EXPECT_FALSE(std::filesystem::exists(ws_.path("out/paths.txt")));
    expectNothingLeft(ws_.path("."), ws_.tmp());
  }

  // Waiting for the pull queue, no client runs: the wait ends at once.
  server_.clearFaults();
  server_.set("pull.ms-per-transfer", "600000");
  RunOptions options;
  options.signal = SIGTERM;
  options.killAfter = 2s;
  std::vector<std::string> waitArgs = seedArgs({"--max-pull-queue", "1", "--resume"});
  waitArgs[std::find(waitArgs.begin(), waitArgs.end(), "10ms") - waitArgs.begin()] = "1h";
  const Outcome waiting = ws_.corvane(waitArgs, options);
  EXPECT_EQ(waiting.code, SIGTERM) << waiting.describe();
  EXPECT_LT(waiting.took, 30s);
  // (The hung verify of the second batch may have queued its transfers: then
  // the wait comes after the third.)
  EXPECT_TRUE(lastLine(waiting.err)
                  .starts_with("stopped by SIGTERM; --resume continues from the checkpoint \"" +
                               checkpoint + "\" after batch "))
      << waiting.describe();
  expectNothingLeft(ws_.path("."), ws_.tmp());

  // The resumed run submits everything.
  const Outcome resumed = ws_.corvane(seedArgs({"--resume"}));
  ASSERT_TRUE(resumed.succeeded()) << resumed.describe();
  EXPECT_EQ(server_.stillMissing(revisions_), std::vector<std::string>{});
  expectNothingLeft(ws_.path("."), ws_.tmp());
}

// `corvane discover --debug 2>&1 | head -1`: the first log line goes through,
// every later write fails, and the run fails through its clean-up.
TEST_F(Stops, AClosedLogPipeFailsTheRunThroughItsCleanUp) {
  server_.set("verify.us-per-revision", "1000");
  const std::string status = ws_.path("status.txt");
  std::vector<std::string> args = {"-c", "{ \"$@\" 2>&1; echo $? > \"$0\"; } | head -1", status,
                                   corvaneProgram()};
  for (const std::string& a : discoverArgs({"--debug", "--workers", "2"})) {
    args.push_back(a);
  }
  RunOptions options;
  options.env = temporaryDirectoryEnvironment(ws_.tmp());
  const Outcome o = run("/bin/sh", args, ws_.scratch(), options);
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_EQ(testing::readFile(status), "1\n");
  EXPECT_TRUE(o.out.starts_with("time=")) << o.out;
  EXPECT_FALSE(std::filesystem::exists(output_));
  expectNothingLeft(ws_.path("."), ws_.tmp());
}

// `>&- 2>&-` with --debug: no file the run opens may become descriptor 1 or
// 2 and take in log lines.
TEST_F(Stops, ClosedStandardStreamsNeverBecomeAFileOfTheRun) {
  const std::vector<std::string> reference = cleanDiscovery();
  std::vector<std::string> args = {"-c", "exec \"$@\" <&- >&- 2>&-", "sh", corvaneProgram()};
  for (const std::string& a : discoverArgs({"--debug", "--workers", "3"})) {
    args.push_back(a);
  }
  RunOptions options;
  options.env = temporaryDirectoryEnvironment(ws_.tmp());
  const Outcome o = run("/bin/sh", args, ws_.scratch(), options);
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_EQ(sortedLines(testing::readFile(output_)), reference);
  expectNothingLeft(ws_.path("."), ws_.tmp());
}

TEST_F(Stops, ASigchldIgnoredByTheParentIsReset) {
  const std::vector<std::string> reference = cleanDiscovery();
  std::vector<std::string> args = {"--ignore-sigchld", corvaneProgram()};
  for (const std::string& a : discoverArgs()) {
    args.push_back(a);
  }
  RunOptions options;
  options.env = temporaryDirectoryEnvironment(ws_.tmp());
  const Outcome o = run(testProgram(), args, ws_.scratch(), options);
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_EQ(sortedLines(testing::readFile(output_)), reference);
}

// `nohup corvane ...`, or `corvane ... &` in a script: an interrupt its parent
// left ignored stays ignored, and only another one stops the run.
TEST_F(Stops, AnInterruptIgnoredByTheParentStaysIgnored) {
  server_.fault({"verify", "hang"});
  for (const int ignored : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(ignored);
    std::vector<std::string> args = {"--ignore-signal", std::to_string(ignored), corvaneProgram()};
    for (const std::string& a : discoverArgs()) {
      args.push_back(a);
    }
    RunOptions options;
    options.env = temporaryDirectoryEnvironment(ws_.tmp());
    bool sent = false;
    options.whileRunning = [&](pid_t corvane) {
      if (!sent && !childrenOf(corvane).empty()) {
        // Both pending at once, the lower number is taken first.
        ::kill(corvane, ignored);
        ::kill(corvane, SIGTERM);
        sent = true;
      }
    };
    const Outcome o = run(testProgram(), args, ws_.scratch(), options);
    ASSERT_TRUE(sent) << o.describe();
    EXPECT_FALSE(o.exited) << o.describe();
    EXPECT_EQ(o.code, SIGTERM) << o.describe();
    EXPECT_EQ(lastLine(o.err),
              "stopped by SIGTERM; no path list line was recorded, so a new run starts from the "
              "beginning");
    expectNothingLeft(ws_.path("."), ws_.tmp());
  }
}

// corvane started from a terminal, and a client that would ask its user
// there: it has none, so it fails at once instead of waiting for an answer.
TEST_F(Stops, AClientThatPromptsOnTheTerminalFailsAtOnce) {
  const std::string client =
      executable(ws_, "prompting-dv",
                 "read answer </dev/tty || exit 3\nexec \"" + dvsimProgram() + "\" \"$@\"\n");
  std::vector<std::string> args = {"--with-terminal", corvaneProgram()};
  for (std::string a : seedArgs()) {
    args.push_back(a == dvsimProgram() ? client : a);
  }
  RunOptions options;
  options.env = temporaryDirectoryEnvironment(ws_.tmp());
  options.limit = 60s;
  const Outcome o = run(testProgram(), args, ws_.scratch(), options);
  expectFailure(o, "batch 1: dv -x ");
  EXPECT_NE(o.err.find("verify -qt --only MISSING: exit status 3: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("/dev/tty"), std::string::npos) << o.err;
  expectNothingLeft(ws_.path("."), ws_.tmp());
}

// A thread that cannot start (a limit on processes or memory) at any point
// of a run: a failure of the run, never an abort, and nothing left.
TEST_F(Stops, AThreadThatCannotStartFailsTheRunCleanly) {
  const std::vector<std::string> reference = cleanDiscovery();
  const std::string mark = ws_.path("failed-a-thread-start");
  int failures = 0;
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE("thread start " + std::to_string(n));
    std::filesystem::remove(mark);
    RunOptions options;
    options.env = {std::string("LD_PRELOAD=") + FAIL_THREAD_START_LIB,
                   "CORVANE_FAIL_THREAD_START_AT=" + std::to_string(n),
                   "CORVANE_FAIL_THREAD_START_MARK=" + mark};
    const Outcome o = ws_.corvane(discoverArgs({"--workers", "3"}), options);
    // A start that failed may have been a sanitizer runtime's own thread:
    // then corvane knows nothing of it and succeeds.
    if (std::filesystem::exists(mark) && !o.succeeded()) {
      ++failures;
      EXPECT_TRUE(o.failedCleanly()) << o.describe();
      EXPECT_NE(o.err.find("Resource temporarily unavailable"), std::string::npos) << o.err;
      EXPECT_FALSE(std::filesystem::exists(output_));
    } else {
      ASSERT_TRUE(o.succeeded()) << o.describe();
      EXPECT_EQ(sortedLines(testing::readFile(output_)), reference);
    }
    std::filesystem::remove(output_);
    expectNothingLeft(ws_.path("."), ws_.tmp());
  }
  if (failures == 0) {
    GTEST_SKIP() << "pthread_create cannot be interposed here (a sanitizer runtime owns it)";
  }
}

// A client that prints a million lines (100 MB) that report nothing: the
// scan succeeds, and corvane's memory stays flat (it holds the first 64 KiB).
// bench/bounds_bench.sh measures the peaks.
TEST_F(Stops, AClientPrintingMillionsOfLinesKeepsMemoryFlat) {
  const std::string client = executable(
      ws_, "noisy-dv",
      "yes 'warning: journal record 0000000 is late, and this line of the noise that a client "
      "prints reports no revision' | head -n 1000000 >&2\n");
  std::vector<std::string> args = {"discover",  "--paths", paths_,    "-o",  output_,
                                   "--workers", "1",       "--dvbin", client};
  const Outcome o = ws_.corvane(args);
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_EQ(testing::readFile(output_), "");
  // Everything held would be over 100 MB, and more while a buffer grows. A
  // sanitizer's runtime keeps memory of its own, so the figure means nothing
  // there.
  if (std::getenv("ASAN_OPTIONS") == nullptr && std::getenv("TSAN_OPTIONS") == nullptr) {
    EXPECT_LT(o.peakKb, 64 * 1024) << "peak " << o.peakKb << " KiB";
  }
}

}  // namespace
}  // namespace corvane::reliability
