// Clients behind a wrapper that does not exec them, a common site setup, and
// clients that leave a helper running: whatever a client starts belongs to
// its call. A path timeout and a first failure end the real client too, and
// a helper ends with its client, so neither holds a run past its time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"

namespace corvane::reliability {
namespace {

class WrappedClients : public ::testing::Test {
 protected:
  // The client flags and the environment that put the harness's wrapper in
  // front of dvsim.
  std::vector<std::string> clientArgs() const {
    return {"--dvbin", testProgram(), "-p", server_.dir()};
  }
  // With leaveOn, the wrapper does not wait for the commands with that word.
  RunOptions wrapped(const std::string& leaveOn = "") const {
    RunOptions o;
    o.env = {std::string(kWrapClientVariable) + "=" + dvsimProgram()};
    if (!leaveOn.empty()) {
      o.env.push_back(std::string(kWrapLeaveVariable) + "=" + leaveOn);
    }
    return o;
  }
  Outcome corvane(std::vector<std::string> args, const RunOptions& options) const {
    for (const std::string& a : clientArgs()) {
      args.push_back(a);
    }
    return ws_.corvane(args, options);
  }

  Workspace ws_;
  Server server_{ws_.path("server"),
                 {"--revisions", "20000", "--missing", "0.05", "--local-depots", "2",
                  "--no-other-depots", "--seed", "5"}};
};

TEST_F(WrappedClients, APathTimeoutEndsTheClientBehindTheWrapper) {
  // The root's sizing hangs for good; at the timeout the depot is split.
  server_.fault({"sizes", "//depot/...", "hang", "times=1"});
  const std::string output = ws_.path("out/paths.txt");
  const Outcome o = corvane({"paths", "-o", output, "--path-timeout", "1s"}, wrapped());
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_LT(o.took, 20s);
  const std::string written = testing::readFile(output);
  EXPECT_NE(written.find("//depot/*\n"), std::string::npos) << written;
  EXPECT_NE(written.find("//depot2/...\n"), std::string::npos) << written;
  expectNothingLeft(ws_.path("out"), ws_.tmp());
}

TEST_F(WrappedClients, AHelperThatOutlivesItsClientEndsWithIt) {
  // The sizing's wrapper ends at once and reports success; the helper would
  // size for a minute, holding the output. The call ends with the wrapper.
  server_.fault({"sizes", "delay", "60000"});
  const std::string output = ws_.path("out/paths.txt");
  const Outcome o = corvane({"paths", "-o", output, "--path-timeout", "30s"}, wrapped("sizes"));
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_LT(o.took, 20s);
  EXPECT_EQ(testing::readFile(output), "//depot/...\n//depot2/...\n");
  expectNothingLeft(ws_.path("out"), ws_.tmp());
}

TEST_F(WrappedClients, TheFirstFailureEndsTheScansHangingBehindTheWrapper) {
  std::string list;
  for (const std::string& dir : sortedLines(server_.dvsim({"dirs", "-D", "//depot/*"}))) {
    list += dir + "/...\n";
  }
  const std::string paths = ws_.write("paths.txt", list);
  const std::vector<std::string> jobs = sortedLines(list);
  ASSERT_GE(jobs.size(), 3u);
  // The first scan hangs for good; the last fails a moment later.
  server_.fault({"verify", jobs.front(), "hang"});
  server_.fault({"verify", jobs.back(), "delay", "300"});
  server_.fault({"verify", jobs.back(), "exit-after", "2", "replica unreachable"});
  const std::string output = ws_.path("out/revs.txt");
  const Outcome o =
      corvane({"discover", "--paths", paths, "-o", output, "--workers", "3"}, wrapped());
  expectFailure(o, "discover missing revisions: dv verify -q --only MISSING " + jobs.back() +
                       ": exit status 2: replica unreachable");
  EXPECT_LT(o.took, 30s);
  expectFile(output, std::nullopt);
  expectNothingLeft(ws_.path("out"), ws_.tmp());
}

}  // namespace
}  // namespace corvane::reliability
