/*
 * Checks how output of the dirs command is split into directories and diagnostics, first on
 * literal text and then through a scripted client. The client tests register a reply under the
 * exact command line, call the function, and compare the paths, the log or error text, or the
 * recorded calls. Each of them builds its own client, so no reply or call carries over to another
 * test.
 */
#include "paths/dirs.h"

#include <gtest/gtest.h>

#include "../testlib/fake_client.h"

namespace corvane::paths {
namespace {

using Lines = std::vector<std::string>;

TEST(ParseDirs, TrimsKeepsPrefixedLinesAndSetsDiagnosticsAside) {
  const std::string output =
      "  //depot/a\r\n"
      "//depot/b/\n"
      "\n"
      "//depot/c/* - no such file(s).\n"
      "some other message\n"
      "\t//depot/d  \n"
      "//depot/e";
  // Spaces, the tab and the carriage return around a line go, but the slash that ends //depot/b/
  // stays. A line without the prefix, such as "some other message", lands in neither list.
  const DirListing listing = parseDirs(output, "//");
  EXPECT_EQ(listing.dirs, (Lines{"//depot/a", "//depot/b/", "//depot/d", "//depot/e"}));
  EXPECT_EQ(listing.diagnostics, (Lines{"//depot/c/* - no such file(s)."}));
}

TEST(ParseDirs, StreamPrefixKeepsOnlyTheDepotsOwnDirectories) {
  // //streamsX/a/b starts with the same letters as the depot; the slash that closes the prefix
  // keeps it out.
  const DirListing listing = parseDirs(
      "//streams/team/main\n//other/x/y\n//streamsX/a/b\n//streams/*/* - no such file(s).\n",
      "//streams/");
  EXPECT_EQ(listing.dirs, (Lines{"//streams/team/main"}));
  EXPECT_EQ(listing.diagnostics, (Lines{"//streams/*/* - no such file(s)."}));
}

TEST(ParseDirs, OnlyDiagnosticsGiveAnEmptyList) {
  const DirListing listing = parseDirs("//d/* - no such file(s).\n", "//");
  EXPECT_TRUE(listing.dirs.empty());
  EXPECT_EQ(listing.diagnostics.size(), 1u);
}

TEST(StreamLevels, RepeatsTheWildcardPerLevel) {
  EXPECT_EQ(streamLevels(1), "*");
  EXPECT_EQ(streamLevels(2), "*/*");
  EXPECT_EQ(streamLevels(3), "*/*/*");
  EXPECT_EQ(streamLevels(0), "");
}

using corvane::testing::failing;
using corvane::testing::FakeClient;
using corvane::testing::out;

// A fixed time lets the logged line be compared whole.
const LocalTime kWhen{Timestamp{1740824430, 0}, 0};

TEST(Directories, LogsDiagnosticsAsWarningsAndKeepsDepotPaths) {
  StringWriter log;
  Logger logger(log, LogLevel::Info, [] { return kWhen; });
  FakeClient fake;
  // The second line starts like a path and has a space inside it, yet it belongs in the log and
  // not in the list.
  fake.on("dirs -D //d/a/*", out("//d/a/x\n//d/a/y * - no such file(s).\n"));
  const auto dirs = directories(fake.logTo(&logger), Cancel::background(), "//d/a/*");
  ASSERT_TRUE(dirs);
  EXPECT_EQ(*dirs, (Lines{"//d/a/x"}));
  EXPECT_EQ(log.text(),
            Logger::formatLine(kWhen, LogLevel::Warning,
                               "Ignoring dv dirs diagnostic: //d/a/y * - no such file(s)."));
}

TEST(StreamDirectories, ListsTheStreamLevelAndKeepsTheDepotsOwnPaths) {
  FakeClient fake;
  fake.on("dirs //streams/*/*", out("//streams/team/main\n//other/x/y\n"));
  const Cancel cancel = Cancel::background();
  const auto dirs = streamDirectories(fake, cancel, "streams", 2);
  ASSERT_TRUE(dirs);
  EXPECT_EQ(*dirs, (Lines{"//streams/team/main"}));
  // Zero levels succeed with an empty list and run no command: the call record below still holds
  // just the first one.
  const auto none = streamDirectories(fake, cancel, "streams", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(fake.calls(), (Lines{"dirs //streams/*/*"}));
}

TEST(Directories, AFailedCommandGivesNoListAndItsErrorUnchanged) {
  FakeClient fake;
  // Both replies print a path before they fail, so a partial list would show up here if it were
  // returned as a result.
  fake.on("dirs -D //d/*", failing("//d/a\nconnection lost"))
      .on("dirs //s/*", failing("//s/a\nconnection lost"));
  const auto dirs = directories(fake, Cancel::background(), "//d/*");
  ASSERT_FALSE(dirs);
  EXPECT_EQ(dirs.error().text(), "dv dirs -D //d/*: exit status 1: //d/a\nconnection lost");
  const auto streams = streamDirectories(fake, Cancel::background(), "s", 1);
  ASSERT_FALSE(streams);
  EXPECT_EQ(streams.error().text(), "dv dirs //s/*: exit status 1: //s/a\nconnection lost");
}

}  // namespace
}  // namespace corvane::paths
