// Discovery against clients that misbehave: each run must report the right
// failure (or succeed with exactly the clean result), kill every client it
// started, remove its temporary files and leave the old output as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"

namespace corvane::reliability {
namespace {

class DiscoverFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sixteen directories in two depots, one job each.
    std::string list;
    for (const char* depot : {"//depot/*", "//depot2/*"}) {
      for (const std::string& dir : sortedLines(server_.dvsim({"dirs", "-D", depot}))) {
        list += dir + "/...\n";
      }
    }
    ASSERT_EQ(sortedLines(list).size(), 16u);
    paths_ = ws_.write("paths.txt", list);
    const Outcome clean = discover();
    ASSERT_TRUE(clean.succeeded()) << clean.describe();
    reference_ = sortedLines(testing::readFile(output_));
    ASSERT_GT(reference_.size(), 100u);
    // An old output that no failure may touch.
    ws_.write("out/revs.txt", old_);
  }

  Outcome discover(const std::vector<std::string>& extra = {}, RunOptions options = {}) {
    std::vector<std::string> args = {"discover", "--paths", paths_, "-o", output_, "--replace"};
    for (const std::string& f : clientFlags(server_)) {
      args.push_back(f);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return ws_.corvane(args, std::move(options));
  }

  void expectCleanFailure(const Outcome& o, const std::string& message) {
    expectFailure(o, "discover missing revisions: " + message);
    expectFile(output_, old_);
    expectNothingLeft(ws_.path("out"), ws_.tmp());
  }

  void expectCleanSuccess(const Outcome& o) {
    ASSERT_TRUE(o.succeeded()) << o.describe();
    EXPECT_EQ(sortedLines(testing::readFile(output_)), reference_);
    expectNothingLeft(ws_.path("out"), ws_.tmp());
  }

  Workspace ws_;
  Server server_{ws_.path("server"),
                 {"--revisions", "20000", "--missing", "0.05", "--bad", "0.01", "--local-depots",
                  "2", "--no-other-depots", "--seed", "3"}};
  std::string paths_;
  std::string output_ = ws_.path("out/revs.txt");
  std::string old_ = "//old/revision#1\n";
  std::vector<std::string> reference_;
};

TEST_F(DiscoverFaults, TheFirstFailureKillsAClientThatHangs) {
  // The first job hangs for good; the last one fails, a second after it
  // started, so that the hanging client has surely been seen running (without
  // the delay the failure can come first on a busy machine).
  server_.fault({"verify", "//depot/assets/...", "hang", "3"});
  server_.fault({"verify", "//depot2/tools/...", "delay", "1000"});
  server_.fault({"verify", "//depot2/tools/...", "exit-after", "2", "replica unreachable"});
  bool sawHang = false;
  RunOptions watch;
  watch.whileRunning = [&](pid_t corvane) {
    for (const pid_t child : childrenOf(corvane)) {
      sawHang = sawHang || commandLineOf(child).find("//depot/assets/...") != std::string::npos;
    }
  };
  const Outcome o = discover({"--workers", "4"}, watch);
  expectCleanFailure(
      o, "dv verify -q --only MISSING //depot2/tools/...: exit status 2: replica unreachable");
  // That the hanging client ran, where its arguments can be seen; that it
  // was killed shows everywhere as nothing left running.
  EXPECT_TRUE(sawHang || !commandLinesVisible());
}

TEST_F(DiscoverFaults, OneFailingWorkerOfManyStopsAllTheOthers) {
  // Every client reports one line a second, so the ten running clients would
  // take minutes; the third job fails at once.
  server_.fault({"verify", "drip", "1000"});
  server_.fault({"verify", "//depot/docs/...", "exit", "3", "disk error"});
  const Outcome o = discover({"--workers", "10"});
  expectCleanFailure(o, "dv verify -q --only MISSING //depot/docs/...: exit status 3: disk error");
  EXPECT_LT(o.took, 30s);
}

TEST_F(DiscoverFaults, AClientThatEndsBadlyFailsTheDiscovery) {
  struct Case {
    std::vector<std::string> fault;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"die", "2"}, clientDiedStatus() + ": "},
      {{"exit", "1", "no licence"}, "exit status 1: no licence"},
      {{"exit", "2"}, "exit status 2: "},
      {{"exit", "127", "not found"}, "exit status 127: not found"},
      {{"exit", "255", "abort"}, "exit status 255: abort"},
      {{"exit-after", "4", "late failure"}, "exit status 4: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.front() + " " + c.fault[1]);
    server_.clearFaults();
    std::vector<std::string> fault = {"verify", "//depot/lib/..."};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    server_.fault(fault);
    const Outcome o = discover({"--workers", "3"});
    expectCleanFailure(o, "dv verify -q --only MISSING //depot/lib/...: " + c.message);
  }
}

TEST_F(DiscoverFaults, ALineOverFourMebibytesFailsAndItsClientIsKilled) {
  // The long line comes first; the client would go on writing after it.
  server_.fault({"verify", "//depot/src/...", "long-line", "5242880"});
  server_.fault({"verify", "//depot/src/...", "drip", "1000"});
  const Outcome o = discover({"--workers", "4"});
  expectCleanFailure(o, "line too long");
  EXPECT_LT(o.took, 30s);
}

TEST_F(DiscoverFaults, ReportsAloneWithStatusOneGiveTheCleanResult) {
  // Reports on the other stream, CR LF line ends, slow output and the status 1
  // the client ends with after reporting: the same revisions every time.
  server_.fault({"verify", "//depot/...", "other-stream"});
  server_.fault({"verify", "//depot2/...", "drip", "1"});
  server_.set("crlf", "yes");
  server_.set("verify.stream", "split");
  expectCleanSuccess(discover({"--workers", "5"}));
}

TEST_F(DiscoverFaults, GarbageAroundTheReportsIsLoggedAfterStatusZeroAndFailsAfterStatusOne) {
  // Binary garbage, bytes that are not UTF-8 and warning lines around the
  // reports, on both streams.
  const std::vector<std::vector<std::string>> faults = {
      {"verify", "garbage", "5"},
      {"verify", "invalid-utf8", "3"},
      {"verify", "noise", "6"},
      {"verify", "//depot/...", "other-stream"},
  };
  for (const auto& f : faults) {
    server_.fault(f);
  }
  server_.set("crlf", "yes");
  server_.set("verify.stream", "split");

  // A client that says it succeeded is believed, and what else it said is in
  // the log.
  server_.set("verify.exit-on-report", "no");
  const Outcome zero = discover({"--workers", "5"});
  expectCleanSuccess(zero);
  EXPECT_NE(zero.err.find("level=warning msg=\"dv verify -q --only MISSING //depot"),
            std::string::npos)
      << zero.describe();
  EXPECT_NE(zero.err.find(" unrecognised lines; the first: "), std::string::npos)
      << zero.describe();

  // Status 1 is the client's failure too: with lines that are not reports it
  // stays one, and the lines are in the failure text.
  server_.set("verify.exit-on-report", "yes");
  ws_.write("out/revs.txt", old_);
  const Outcome one = discover({"--workers", "5"});
  expectCleanFailure(one, "dv verify -q --only MISSING //depot");
  EXPECT_NE(one.err.find(": exit status 1: "), std::string::npos) << one.describe();
}

}  // namespace
}  // namespace corvane::reliability
