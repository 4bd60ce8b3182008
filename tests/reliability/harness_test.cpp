// The harness's own checks: a process that a run leaves behind is found,
// named and killed, also after the program that started it ended, and one
// that ends by itself within the wait given is not reported. Every "nothing
// left running" check of the other tests stands on this.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace corvane::reliability {
namespace {

TEST(Harness, AProcessLeftRunningIsFoundNamedAndKilled) {
  const Workspace ws;
  const Outcome o =
      run(testProgram(), {"--leave-running", testProgram(), "--sleep-ms", "600000"}, ws.scratch());
  ASSERT_TRUE(o.succeeded()) << o.describe();
  const std::vector<std::string> left = leftoverProcesses();
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  const std::string name = std::filesystem::path(testProgram()).stem().string();
  EXPECT_NE(left.front().find(name), std::string::npos) << left.front();
  EXPECT_EQ(leftoverProcesses(), std::vector<std::string>{}) << "still running after the kill";
}

TEST(Harness, AProcessThatEndsWithinTheWaitIsNotReported) {
  const Workspace ws;
  const Outcome o =
      run(testProgram(), {"--leave-running", testProgram(), "--sleep-ms", "200"}, ws.scratch());
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_EQ(leftoverProcesses(120s), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::reliability
