// The path operations through a real client process: the scripted test child
// stands in for the client, so deadlines and cancellation kill real children.

#include "paths/runner.h"

#include <gtest/gtest.h>

#include <thread>

#include "../../support/testchild.h"
#include "../testlib/temp_dir.h"
#include "paths/local_paths.h"
#include "paths/sizing.h"

namespace corvane::paths {
namespace {

using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::testChildPath;

const LocalTime kWhen{Timestamp{1740824430, 0}, 0};

class ThroughAChildProcess : public ::testing::Test {
 protected:
  void script(const std::string& rules) {
    script_.emplace("CORVANE_TESTCHILD_SCRIPT", dir_.write("scenario.txt", rules));
  }

  TempDir dir_;
  StringWriter log_;
  Logger logger_{log_, LogLevel::Info, [] { return kWhen; }};
  DvClient client_{.bin = testChildPath(), .port = {}, .user = {}, .logger = &logger_};
  std::optional<ScopedEnv> script_;
};

TEST_F(ThroughAChildProcess, SubdividesATimedOutDepotAndLogsDirsDiagnostics) {
  script(
      "sizes -sh //d/... => hang\n"
      "dirs -D //d/\\* => out:\"//d/a\\n//d/b/\\n//d/none/* - no such file(s).\\n\"\n"
      "sizes -sh //d/a/... => out:\"//d/a/... 3 files 10 bytes\\n\"\n"
      "sizes -sh //d/b/... => out:\"//d/b/... 1 file 10 bytes\\n\"\n");
  // The limit is met only by the hanging command: every other child must
  // start and answer within it, also on a loaded machine or an emulator.
  const auto specs = generateLocalDepotPaths(client_, Cancel::background(), "d",
                                             std::chrono::seconds(3));
  ASSERT_TRUE(specs) << specs.error().text();
  EXPECT_EQ(*specs, (std::vector<std::string>{"//d/*", "//d/a/...", "//d/b/..."}));
  EXPECT_EQ(log_.text(),
            Logger::formatLine(kWhen, LogLevel::Warning,
                               "Ignoring dv dirs diagnostic: //d/none/* - no such file(s)."));
}

TEST_F(ThroughAChildProcess, CancellingTheCallerKillsTheSizingAndIsNoTimeout) {
  script("sizes -sh //d/... => hang\n");
  const Cancel run = Cancel::background().withCancel();
  std::jthread canceller([&run] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.cancel();
  });
  const auto sized = sizesWithinTimeout(client_, run, "//d/...", std::chrono::hours(1));
  ASSERT_FALSE(sized);
  EXPECT_TRUE(sized.error().text().starts_with("dv sizes -sh //d/...: ")) << sized.error().text();
}

}  // namespace
}  // namespace corvane::paths
