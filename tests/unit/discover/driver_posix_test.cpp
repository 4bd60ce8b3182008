// Discovery into a directory that can be written but not read: publishing
// would fail at the end, so the run fails before its first scan.
#include <gtest/gtest.h>

#include <filesystem>

#include "../testlib/fake_client.h"
#include "../testlib/permissions_posix.h"
#include "../testlib/temp_dir.h"
#include "discover/discover.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FakeClient;
using corvane::testing::PermissionsApply;
using corvane::testing::TempDir;

TEST(DiscoveryPosix, AWriteOnlyOutputDirectoryFailsBeforeAnyScan) {
  TempDir dir;
  FakeClient client;
  client.onMatch("*", testing::out("//d/a#1 - MISSING!\n").exitWith(1));
  const std::string input = dir.write("paths.txt", "//d/...\n");
  const fs::path place = dir.path() / "out";
  fs::create_directories(place);
  fs::permissions(place, fs::perms::owner_write | fs::perms::owner_exec);
  Result<std::int64_t> n = 0;
  {
    const PermissionsApply asAUser;
    n = discoverRevisions(Cancel::background(), client, input, (place / "revs.txt").string(), 3,
                          ReplaceOutput::No, "--replace");
  }
  fs::permissions(place, fs::perms::owner_all);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().text().find("Permission denied"), std::string::npos) << n.error().text();
  EXPECT_TRUE(client.calls().empty());
  EXPECT_TRUE(fs::is_empty(place));
}

}  // namespace
}  // namespace corvane
