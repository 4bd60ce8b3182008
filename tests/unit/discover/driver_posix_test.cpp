// Discovery into a place it cannot publish to: a directory that can be
// written but not read, an output that is no regular file. Publishing would
// fail at the end, or put the list where it does not belong, so the run
// fails before its first scan.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

// --replace replaces a file; a FIFO or a device (/dev/null, as root) at the
// output is refused before the first scan, not renamed over at the end.
TEST(DiscoveryPosix, AnOutputThatIsNoRegularFileFailsBeforeAnyScan) {
  TempDir dir;
  FakeClient client;
  client.onMatch("*", testing::out("//d/a#1 - MISSING!\n").exitWith(1));
  const std::string input = dir.write("paths.txt", "//d/...\n");
  const std::string fifo = dir.file("fifo.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string toNull = dir.file("null.txt");
  fs::create_symlink("/dev/null", toNull);
  for (const std::string& output : {fifo, toNull}) {
    const Result<std::int64_t> n = discoverRevisions(Cancel::background(), client, input, output, 3,
                                                     ReplaceOutput::Yes, "--replace");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), output + " is not a regular file");
  }
  EXPECT_TRUE(client.calls().empty());
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(fs::symlink_status(toNull).type(), fs::file_type::symlink);
}

}  // namespace
}  // namespace corvane
