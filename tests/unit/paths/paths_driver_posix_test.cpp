// The paths phase where the output's directory cannot take the list: found
// before the first client command, not after hours of sizing.
#include <gtest/gtest.h>

#include <filesystem>

#include "../testlib/fake_client.h"
#include "../testlib/permissions_posix.h"
#include "../testlib/temp_dir.h"
#include "paths/paths_driver.h"

namespace corvane::paths {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FakeClient;
using corvane::testing::PermissionsApply;
using corvane::testing::TempDir;

TEST(PathsDriverPosix, AnOutputDirectoryThatCannotTakeTheListFailsBeforeAnyCommand) {
  const struct {
    // Both cases keep the execute bit, so the directory can still be entered and just the missing
    // write or read permission is tested.
    const char* name;
    fs::perms perms;
  } cases[] = {
      {"read-only", fs::perms::owner_read | fs::perms::owner_exec},
      {"write-only", fs::perms::owner_write | fs::perms::owner_exec},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path place = dir.path() / "lists";
    fs::create_directories(place);
    fs::permissions(place, c.perms);
    FakeClient client;
    client.on("-ztag depots", testing::out("... depot a\n... type local\n"));
    // Declared outside the block because the assertions need it after asAUser is gone; the call
    // replaces the 0.
    Result<std::int64_t> lines = 0;
    {
      const PermissionsApply asAUser;
      lines = generateDepotPathsWithWorkers(Cancel::background(), client,
                                            (place / "paths.txt").string(), std::chrono::hours(1),
                                            1000, 10, 2);
    }
    // Has to come before the assertions: a failing ASSERT_FALSE leaves the test at once, and
    // is_empty below cannot list a directory without read permission.
    fs::permissions(place, fs::perms::owner_all);
    ASSERT_FALSE(lines);
    EXPECT_NE(lines.error().text().find("Permission denied"), std::string::npos)
        << lines.error().text();
    EXPECT_TRUE(client.calls().empty());
    // Checking the place must leave nothing behind in it either.
    EXPECT_TRUE(fs::is_empty(place));
  }
}

}  // namespace
}  // namespace corvane::paths
