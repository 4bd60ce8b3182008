#include "paths/dirs.h"

#include <gtest/gtest.h>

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
  const DirListing listing = parseDirs(output, "//");
  EXPECT_EQ(listing.dirs, (Lines{"//depot/a", "//depot/b/", "//depot/d", "//depot/e"}));
  EXPECT_EQ(listing.diagnostics, (Lines{"//depot/c/* - no such file(s)."}));
}

TEST(ParseDirs, StreamPrefixKeepsOnlyTheDepotsOwnDirectories) {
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

}  // namespace
}  // namespace corvane::paths
