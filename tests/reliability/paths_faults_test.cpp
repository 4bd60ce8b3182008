// Path generation against clients that misbehave: the right failure (or
// exactly the clean result), every client killed, no temporary file, and no
// output file unless the whole run succeeded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"

namespace corvane::reliability {
namespace {

class PathsFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    const Outcome clean = paths();
    ASSERT_TRUE(clean.succeeded()) << clean.describe();
    reference_ = testing::readFile(output_);
    std::filesystem::remove(output_);
    ASSERT_EQ(sortedLines(reference_).size(), 3u) << reference_;
  }

  // Every stream is sampled, so the estimate and the lines do not vary.
  Outcome paths(const std::vector<std::string>& extra = {}, RunOptions options = {}) {
    std::vector<std::string> args = {
        "paths", "-o", output_, "--max-stream-files", "3000", "--stream-size-samples", "12"};
    for (const std::string& f : clientFlags(server_)) {
      args.push_back(f);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return ws_.corvane(args, std::move(options));
  }

  void expectCleanFailure(const Outcome& o, const std::string& message) {
    expectFailure(o, "generate depot paths: " + message);
    expectFile(output_, std::nullopt);
    expectNothingLeft(ws_.path("out"), ws_.tmp());
  }

  Workspace ws_;
  Server server_{ws_.path("server"),
                 {"--revisions", "20000", "--missing", "0.05", "--local-depots", "2",
                  "--stream-depots", "1", "--streams", "12", "--stream-depth", "2", "--seed", "4"}};
  std::string output_ = ws_.path("out/paths.txt");
  std::string reference_;
};

TEST_F(PathsFaults, ASizingThatHangsIsKilledAtThePathTimeoutAndThePathSplit) {
  server_.fault({"sizes", "//depot/...", "hang", "times=1"});
  const Outcome o = paths({"--path-timeout", "1s"});
  ASSERT_TRUE(o.succeeded()) << o.describe();
  // The files directly in the split directory get a path spec of their own.
  std::string split = "//depot/*\n";
  for (const std::string& dir : sortedLines(server_.dvsim({"dirs", "-D", "//depot/*"}))) {
    split += dir + "/...\n";
  }
  std::string want = reference_;
  want.replace(want.find("//depot/...\n"), 12, split);
  EXPECT_EQ(testing::readFile(output_), want);
  expectNothingLeft(ws_.path("out"), ws_.tmp());
}

TEST_F(PathsFaults, AStreamSampleThatHangsEndsTheRunAtThePathTimeout) {
  server_.fault({"sizes", "//streams/proj2/...", "hang"});
  const Outcome o = paths({"--path-timeout", "1s"});
  expectCleanFailure(o, "dv sizes timed out for \"//streams/proj2/");
}

TEST_F(PathsFaults, ADepotThatFailsKillsTheSizingThatHangsInAnother) {
  // The first depot's sizing would hang for ten minutes; the stream depot's
  // listing fails half a second after it began.
  server_.fault({"sizes", "//depot/...", "hang"});
  server_.fault({"dirs", "//streams/...", "delay", "500"});
  server_.fault({"dirs", "//streams/...", "exit-after", "3", "no streams today"});
  bool sawHang = false;
  RunOptions watch;
  watch.whileRunning = [&](pid_t corvane) {
    for (const pid_t child : childrenOf(corvane)) {
      sawHang = sawHang || commandLineOf(child).ends_with("sizes -sh //depot/... ");
    }
  };
  const Outcome o = paths({"--path-timeout", "10m"}, watch);
  expectCleanFailure(o, "dv dirs //streams/*/*: exit status 3: ");
  // That the hanging client ran, where its arguments can be seen; that it
  // was killed shows everywhere as nothing left running.
  EXPECT_TRUE(sawHang || !commandLinesVisible());
  EXPECT_LT(o.took, 60s);
}

TEST_F(PathsFaults, AClientThatEndsBadlyFailsTheRun) {
  struct Case {
    std::vector<std::string> fault;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"depots", "die", "3"}, "dv -ztag depots: " + clientDiedStatus() + ": "},
      {{"depots", "exit", "255", "server gone"}, "dv -ztag depots: exit status 255: server gone"},
      {{"sizes", "//depot2/...", "exit", "2", "no permission"},
       "dv sizes -sh //depot2/...: exit status 2: no permission"},
      {{"sizes", "//streams/...", "die", "0"}, "dv sizes -sh //streams/"},
      {{"dirs", "exit", "1"}, "dv dirs //streams/*/*: exit status 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.front() + " " + c.fault[1]);
    server_.clearFaults();
    server_.fault(c.fault);
    expectCleanFailure(paths(), c.message);
  }
  // A split depot whose subdirectory listing dies.
  server_.clearFaults();
  server_.fault({"sizes", "//depot/...", "hang", "times=1"});
  server_.fault({"dirs", "//depot/...", "die", "2"});
  expectCleanFailure(paths({"--path-timeout", "1s"}),
                     "dv dirs -D //depot/*: " + clientDiedStatus() + ": ");
}

TEST_F(PathsFaults, GarbageAroundTheListingsChangesNothing) {
  const std::vector<std::vector<std::string>> faults = {
      {"depots", "garbage", "4"},
      {"depots", "invalid-utf8", "2"},
      {"*", "noise", "4"},
      {"dirs", "garbage", "3"},
      {"dirs", "invalid-utf8", "3"},
      {"sizes", "long-line", "5242880"},
      {"sizes", "invalid-utf8", "1"},
      {"dirs", "drip", "2"},
  };
  for (const auto& f : faults) {
    server_.fault(f);
  }
  server_.set("crlf", "yes");
  const Outcome o = paths();
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_EQ(testing::readFile(output_), reference_);
  expectNothingLeft(ws_.path("out"), ws_.tmp());
}

}  // namespace
}  // namespace corvane::reliability
