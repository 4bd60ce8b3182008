// Discovery into a directory that can be written but not read: publishing
// would fail at the end, so the run fails before its first scan.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../support/testchild.h"
#include "../testlib/permissions_posix.h"
#include "../testlib/temp_dir.h"
#include "discover/discover.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::PermissionsApply;
using corvane::testing::readFile;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::testChildPath;

TEST(DiscoveryPosix, AWriteOnlyOutputDirectoryFailsBeforeAnyScan) {
  TempDir dir;
  const ScopedEnv record("CORVANE_TESTCHILD_RECORD", dir.file("record.txt"));
  const ScopedEnv script("CORVANE_TESTCHILD_SCRIPT",
                         dir.write("scenario.txt", "* => out:\"//d/a#1 - MISSING!\\n\" exit:1\n"));
  const std::string input = dir.write("paths.txt", "//d/...\n");
  const fs::path place = dir.path() / "out";
  fs::create_directories(place);
  fs::permissions(place, fs::perms::owner_write | fs::perms::owner_exec);
  const DvClient client{.bin = testChildPath(), .port = {}, .user = {}, .logger = nullptr};
  Result<std::int64_t> n = 0;
  {
    const PermissionsApply asAUser;
    n = discoverRevisions(Cancel::background(), client, input, (place / "revs.txt").string(), 3,
                          ReplaceOutput::No, "--replace");
  }
  fs::permissions(place, fs::perms::owner_all);
  ASSERT_FALSE(n);
  EXPECT_NE(n.error().text().find("Permission denied"), std::string::npos) << n.error().text();
  EXPECT_FALSE(fs::exists(dir.path() / "record.txt")) << readFile(dir.file("record.txt"));
  EXPECT_TRUE(fs::is_empty(place));
}

}  // namespace
}  // namespace corvane
