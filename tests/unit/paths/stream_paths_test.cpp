/*
 * Checks the way from a depot to its packed stream paths: list the directories at the stream
 * depth, size a random sample of them, average the counts into an estimate, then group and pack.
 * The commands are answered by a FakeClient on a ManualClock, and its record of calls shows which
 * streams were sized. A failure at the listing or at a sizing must end the whole depot with that
 * error.
 */
#include "paths/stream_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "../testlib/fake_client.h"

namespace corvane::paths {
namespace {

using corvane::testing::failing;
using corvane::testing::FakeClient;
using corvane::testing::hanging;
using corvane::testing::ManualClock;
using corvane::testing::out;
using Lines = std::vector<std::string>;

constexpr auto kNever = std::chrono::hours(1);
constexpr auto kSoon = std::chrono::milliseconds(20);

// The text names no path, so the count is taken from the output as a whole.
corvane::testing::Reply files(int n) { return out(std::to_string(n) + " files 100 bytes\n"); }

TEST(SamplePositions, PicksDistinctPositionsUniformly) {
  std::mt19937_64 random(1);
  // Asking for 9 out of 5 gives each position once. The order is random, hence the sort.
  std::vector<std::size_t> all = samplePositions(5, 9, random);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(samplePositions(0, 3, random).empty());

  // Every ordered pair of 2 out of 3 is equally likely: 1/6 each.
  std::map<std::pair<std::size_t, std::size_t>, int> seen;
  constexpr int kDraws = 6000;
  for (int i = 0; i < kDraws; ++i) {
    const auto pair = samplePositions(3, 2, random);
    ASSERT_EQ(pair.size(), 2u);
    ASSERT_NE(pair[0], pair[1]);
    ++seen[{pair[0], pair[1]}];
  }
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& [pair, count] : seen) {
    // Each pair is expected 1000 times, give or take 200.
    EXPECT_NEAR(count, kDraws / 6, kDraws / 6 / 5) << pair.first << "," << pair.second;
  }
}

TEST(GenerateStreamPaths, SizesEachStreamOnceWhenTheSampleExceedsThem) {
  ManualClock clock;
  FakeClient fake(clock);
  fake.on("dirs //s/*/*", out("//s/a/x\n//s/a/y/\n//s/b/z\n//other/q/r\n"))
      .on("sizes -sh //s/a/x/...", files(600))
      .on("sizes -sh //s/a/y/...", files(500))
      .on("sizes -sh //s/b/z/...", files(700));
  // The counts 600, 500 and 700 average to 600. Two streams under "a" make 1200, which just fits,
  // and "b" would raise the line to 1800. The listed "//other/q/r" lies outside the depot and must
  // be neither sized nor returned.
  const Depot depot{"s", "stream", 2};
  const auto lines = generateStreamPaths(fake, Cancel::background(clock), depot, kNever, 1200, 10);
  ASSERT_TRUE(lines) << lines.error().text();
  EXPECT_EQ(*lines, (Lines{"//s/a/...", "//s/b/..."}));

  Lines calls = fake.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "dirs //s/*/*");
  // The sample comes in random order, so only the listing has a fixed place among the calls.
  std::sort(calls.begin() + 1, calls.end());
  EXPECT_EQ(calls, (Lines{"dirs //s/*/*", "sizes -sh //s/a/x/...", "sizes -sh //s/a/y/...",
                          "sizes -sh //s/b/z/..."}));
}

TEST(GenerateStreamPaths, TheEstimateIsTheAverageRoundedUp) {
  // 10 and 11 give 11: two streams of 11 exceed 21 and are split; 10 would not.
  ManualClock clock;
  FakeClient fake(clock);
  fake.on("dirs //s/*/*", out("//s/a/x\n//s/a/y\n"))
      .on("sizes -sh //s/a/x/...", files(10))
      .on("sizes -sh //s/a/y/...", files(11));
  const auto lines =
      generateStreamPaths(fake, Cancel::background(clock), {"s", "stream", 2}, kNever, 21, 10);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (Lines{"//s/a/x/...", "//s/a/y/..."}));
}

TEST(GenerateStreamPaths, EmptyStreamsPutEveryTopLevelGroupOnOneLine) {
  ManualClock clock;
  FakeClient fake(clock);
  fake.on("dirs //s/*/*", out("//s/a/x\n//s/b/y\n//s/c/z\n"))
      .on("sizes -sh //s/a/x/...", files(0))
      .on("sizes -sh //s/b/y/...", files(0))
      .on("sizes -sh //s/c/z/...", files(0));
  const auto lines =
      generateStreamPaths(fake, Cancel::background(clock), {"s", "stream", 2}, kNever, 1, 2);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (Lines{"//s/a/... //s/b/... //s/c/..."}));
  // One listing and two sizings: the sample size of 2 holds although there are three streams.
  EXPECT_EQ(fake.calls().size(), 3u);
}

TEST(GenerateStreamPaths, NoStreamsGiveNoLines) {
  ManualClock clock;
  FakeClient fake(clock);
  fake.on("dirs //s/*", out("//s/* - no such file(s).\n"));
  const Cancel cancel = Cancel::background(clock);
  const auto none = generateStreamPaths(fake, cancel, {"s", "stream", 1}, kNever, 10, 10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // At depth 0 no command is run at all, so the calls below still show just the listing from
  // before.
  const auto flat = generateStreamPaths(fake, cancel, {"s", "stream", 0}, kNever, 10, 10);
  ASSERT_TRUE(flat);
  EXPECT_TRUE(flat->empty());
  EXPECT_EQ(fake.calls(), (Lines{"dirs //s/*"}));
}

TEST(GenerateStreamPaths, AnyErrorEndsTheDepot) {
  const struct {
    std::string command;
    corvane::testing::Reply reply;
    std::string error;
  } cases[] = {
      {"dirs //s/*", failing("down"), "dv dirs //s/*: exit status 1: down"},
      {"sizes -sh //s/a/...", hanging(), "dv sizes timed out for \"//s/a/...\""},
      {"sizes -sh //s/a/...", out("nothing"),
       "could not parse file count from dv sizes output for \"//s/a/...\""},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    FakeClient fake(clock);
    // The first case scripts the listing a second time, and the later reply is the one that
    // counts. The other cases keep the good listing and fail at the sizing.
    fake.on("dirs //s/*", out("//s/a\n")).on(c.command, c.reply);
    const auto lines =
        generateStreamPaths(fake, Cancel::background(clock), {"s", "stream", 1}, kSoon, 10, 1);
    ASSERT_FALSE(lines) << c.command;
    EXPECT_EQ(lines.error().text(), c.error);
  }
}

TEST(GenerateStreamPaths, TheSampleChangesWithTheSeed) {
  ManualClock clock;
  FakeClient fake(clock);
  std::string listing;
  for (char c = 'a'; c <= 'j'; ++c) {
    listing += std::string("//s/") + c + "\n";
    fake.on(std::string("sizes -sh //s/") + c + "/...", files(1));
  }
  fake.on("dirs //s/*", out(listing));
  std::set<std::string> firstSampled;
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    ASSERT_TRUE(generateStreamPaths(fake, Cancel::background(clock), {"s", "stream", 1}, kNever,
                                    100, 1, seed));
    // With a sample of one, the last call is the sizing of the stream that was drawn.
    firstSampled.insert(fake.calls().back());
  }
  // Different seeds may draw the same stream, so the bound stays well below the ten streams there
  // are.
  EXPECT_GT(firstSampled.size(), 3u);
}

}  // namespace
}  // namespace corvane::paths
