#include "paths/local_paths.h"

#include <gtest/gtest.h>

#include "../testlib/fake_client.h"

namespace corvane::paths {
namespace {

using corvane::testing::failing;
using corvane::testing::FakeClient;
using corvane::testing::hanging;
using corvane::testing::ManualClock;
using corvane::testing::out;
using corvane::testing::Reply;
using Lines = std::vector<std::string>;

constexpr auto kNever = std::chrono::hours(1);
constexpr auto kSoon = std::chrono::milliseconds(20);

Reply files(int n) { return out("//x " + std::to_string(n) + " files 100 bytes\n"); }
Reply noFiles() { return out("//x/* - no such file(s).\n"); }

TEST(GenerateLocalDepotPaths, ADepotThatSizesInTimeIsOneSpec) {
  ManualClock clock;
  FakeClient fake(clock);
  fake.on("sizes -sh //d/...", files(12));
  const auto specs = generateLocalDepotPaths(fake, Cancel::background(clock), "d", kNever);
  ASSERT_TRUE(specs) << specs.error().text();
  EXPECT_EQ(*specs, (Lines{"//d/..."}));
  EXPECT_EQ(fake.calls(), (Lines{"sizes -sh //d/..."}));
}

// //d/... times out and lists a, b/ and c; //d/b/... times out and lists x and
// y. The files directly in //d and //d/b are covered by //d/* and //d/b/*,
// each accepted when its directory is split, so it comes before the specs of
// that directory's level. They are added unsized: sizes counts the files at
// their head revisions, so a directory whose files are all deleted there
// sizes as empty, while their older revisions may be missing as well.
TEST(GenerateLocalDepotPaths, SplitsBreadthFirstAndCoversTheFilesOfSplitDirectories) {
  ManualClock clock;
  FakeClient fake(clock);
  fake.on("sizes -sh //d/...", hanging())
      .on("dirs -D //d/*", out("//d/a\n//d/b/\n  //d/c\n"))
      .on("sizes -sh //d/*", noFiles())
      .on("sizes -sh //d/a/...", files(5))
      .on("sizes -sh //d/b/...", hanging())
      .on("dirs -D //d/b/*", out("//d/b/x\n//d/b/y\n"))
      .on("sizes -sh //d/b/*", files(0))
      .on("sizes -sh //d/c/...", files(5))
      .on("sizes -sh //d/b/x/...", files(5))
      .on("sizes -sh //d/b/y/...", files(5));
  const auto specs = generateLocalDepotPaths(fake, Cancel::background(clock), "d", kSoon);
  ASSERT_TRUE(specs) << specs.error().text();
  EXPECT_EQ(*specs,
            (Lines{"//d/*", "//d/a/...", "//d/b/*", "//d/c/...", "//d/b/x/...", "//d/b/y/..."}));
  EXPECT_EQ(fake.calls(), (Lines{"sizes -sh //d/...", "dirs -D //d/*", "sizes -sh //d/a/...",
                                 "sizes -sh //d/b/...", "dirs -D //d/b/*", "sizes -sh //d/c/...",
                                 "sizes -sh //d/b/x/...", "sizes -sh //d/b/y/..."}));
}

// Without subdirectories, //d/* holds all that //d/... did: it can stand for
// the path only when it sized in time and has files.
TEST(GenerateLocalDepotPaths, ATimedOutPathWithoutSubdirectories) {
  const struct {
    std::string dirs;
    Reply rootFiles;
    bool accepted;
  } cases[] = {
      {"", noFiles(), false}, {"//d/* - no such file(s).\n", noFiles(), false},
      {"", files(0), false},  {"", hanging(), false},
      {"", files(7), true},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    FakeClient fake(clock);
    fake.on("sizes -sh //d/...", hanging())
        .on("dirs -D //d/*", out(c.dirs))
        .on("sizes -sh //d/*", c.rootFiles);
    const auto specs = generateLocalDepotPaths(fake, Cancel::background(clock), "d", kSoon);
    if (c.accepted) {
      ASSERT_TRUE(specs) << specs.error().text();
      EXPECT_EQ(*specs, (Lines{"//d/*"}));
    } else {
      ASSERT_FALSE(specs);
      EXPECT_EQ(specs.error().text(), "cannot subdivide timed-out depot path \"//d/...\"");
    }
  }
}

// The sizings below answer at once, so they cannot meet even a short limit.
TEST(GenerateLocalDepotPaths, AFailedCommandEndsTheDepot) {
  const struct {
    std::string failingCommand;
    Reply reply;
    std::string error;
  } cases[] = {
      {"dirs -D //d/*", failing("server down"), "dv dirs -D //d/*: exit status 1: server down"},
      {"sizes -sh //d/*", out("99999999999999999999 files"),
       "parse dv sizes file count for \"//d/*\": number \"99999999999999999999\" is out of "
       "range for a 64-bit integer"},
      // Only the client's " - no such file(s)." means no files: any other
      // output without a count could hide the directory's own files.
      {"sizes -sh //d/*", out(""), "could not parse file count from dv sizes output for \"//d/*\""},
      {"sizes -sh //d/*", out("No such file(s).\n"),
       "could not parse file count from dv sizes output for \"//d/*\""},
      {"sizes -sh //d/*", out("//d/* unreadable: no such file(s)\n"),
       "could not parse file count from dv sizes output for \"//d/*\""},
  };
  // //d/* is sized only when //d holds no subdirectory.
  for (const auto& c : cases) {
    ManualClock clock;
    FakeClient fake(clock);
    fake.on("sizes -sh //d/...", hanging())
        .on("dirs -D //d/*", out(""))
        .on("sizes -sh //d/*", files(1))
        .on(c.failingCommand, c.reply);
    const auto specs = generateLocalDepotPaths(fake, Cancel::background(clock), "d", kSoon);
    ASSERT_FALSE(specs) << c.failingCommand;
    EXPECT_EQ(specs.error().text(), c.error);
  }
}

TEST(GenerateLocalDepotPaths, AFailedSizingAfterASplitEndsTheDepot) {
  // The root has to time out first; a failing sizing, which answers at once,
  // never meets the limit. //d/* is sized only when //d holds no subdirectory.
  using Case = std::pair<std::string, std::string>;
  for (const auto& [failingPath, dirs] : {Case{"//d/*", ""}, Case{"//d/a/...", "//d/a\n"}}) {
    ManualClock clock;
    FakeClient fake(clock);
    fake.on("sizes -sh //d/...", hanging())
        .on("dirs -D //d/*", out(dirs))
        .on("sizes -sh //d/*", files(1))
        .on("sizes -sh " + failingPath, failing("server down"));
    const auto specs =
        generateLocalDepotPaths(fake, Cancel::background(clock), "d", std::chrono::seconds(1));
    ASSERT_FALSE(specs);
    EXPECT_EQ(specs.error().text(), "dv sizes -sh " + failingPath + ": exit status 1: server down");
  }
}

TEST(GenerateLocalDepotPaths, SubdividesATimedOutDepotAndLogsDirsDiagnostics) {
  const LocalTime when{Timestamp{1740824430, 0}, 0};
  StringWriter log;
  Logger logger(log, LogLevel::Info, [when] { return when; });
  ManualClock clock;
  FakeClient fake(clock);
  fake.logTo(&logger)
      .on("sizes -sh //d/...", hanging())
      .on("dirs -D //d/*", out("//d/a\n//d/b/\n//d/none/* - no such file(s).\n"))
      .on("sizes -sh //d/a/...", out("//d/a/... 3 files 10 bytes\n"))
      .on("sizes -sh //d/b/...", out("//d/b/... 1 file 10 bytes\n"));
  const auto specs = generateLocalDepotPaths(fake, Cancel::background(clock), "d", kSoon);
  ASSERT_TRUE(specs) << specs.error().text();
  EXPECT_EQ(*specs, (Lines{"//d/*", "//d/a/...", "//d/b/..."}));
  EXPECT_EQ(log.text(),
            Logger::formatLine(when, LogLevel::Warning,
                               "Ignoring dv dirs diagnostic: //d/none/* - no such file(s)."));
}

TEST(GenerateLocalDepotPaths, CancellingTheRunStopsInsteadOfSubdividing) {
  ManualClock clock;
  const Cancel run = Cancel::background(clock).withCancel();
  FakeClient fake(clock);
  fake.on("sizes -sh //d/...", hanging([&run] { run.cancel(); }));
  const auto specs = generateLocalDepotPaths(fake, run, "d", kNever);
  ASSERT_FALSE(specs);
  EXPECT_TRUE(specs.error().text().starts_with("dv sizes -sh //d/...: "));
  EXPECT_EQ(fake.calls(), (Lines{"sizes -sh //d/..."}));
}

}  // namespace
}  // namespace corvane::paths
