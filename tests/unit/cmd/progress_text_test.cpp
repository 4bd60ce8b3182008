/*
 * Checks the exact wording of status lines, phase summaries, grouped numbers and texts cut to the
 * terminal's width. The figures, the elapsed time and the current time are all passed in, so no
 * clock is read and each result can be worked out by hand. The first test changes its figures
 * between expectations, so its statements depend on their order.
 */
#include "cmd/progress_text.h"

#include <gtest/gtest.h>

namespace corvane::cmd {
namespace {

using namespace std::chrono_literals;

TEST(ProgressText, PhasesShowTheirFiguresWithTotals) {
  const paths::PathsFigures p{
      .depots = 5, .depotsDone = 3, .sizings = 1, .specs = 1204, .splits = 7};
  // One sizing is named in the singular, and the summary leaves sizings out. The rate is 1,204
  // specs / 65 s = 18.52, shown as 18.5.
  EXPECT_EQ(pathsStatus(p, 65s),
            "paths: 3/5 depots, 1 sizing running, 1,204 specs, 7 splits, 1m5s");
  EXPECT_EQ(pathsSummary(p, 65s, true),
            "paths: 3/5 depots, 1,204 specs, 7 splits in 1m5s, 18.5 specs/s");

  // A worker's time is now minus its since. The longest busy one started 123 s ago, shown as 2m3s,
  // and its three specs are shown as the first with (+2). The idle worker makes it 2/3 busy.
  const SteadyTime now{1h};
  DiscoverFigures d{.lines = 120, .linesDone = 40, .found = 3412, .workers = {}};
  d.workers.push_back({});  // idle
  d.workers.push_back({.spec = "//depot/a/...", .specs = 1, .since = now - 5s});
  d.workers.push_back({.spec = "//streams/big/...", .specs = 3, .since = now - 123s});
  // 40 of 120 lines in 100 s: 200 s to go at that pace.
  EXPECT_EQ(discoverStatus(d, 100s, now),
            "discover: 40/120 lines, 3,412 revisions, 2/3 busy, longest 2m3s //streams/big/... "
            "(+2), 1m40s, ETA 3m20s");
  d.linesDone = 119;  // 0.84 s to go
  EXPECT_TRUE(discoverStatus(d, 100s, now).ends_with(", 1m40s, ETA <1s"));
  // With every line done there is no estimate, and with no workers there is no longest scan to
  // name. The summary's rate is 120 lines / 100 s = 1.2.
  d.linesDone = 120;
  d.workers = {};
  EXPECT_EQ(discoverStatus(d, 100s, now),
            "discover: 120/120 lines, 3,412 revisions, 0/0 busy, 1m40s");
  EXPECT_EQ(discoverSummary(d, 100s, true),
            "discover: 120/120 lines, 3,412 revisions in 1m40s, 1.2 lines/s");

  // Resumed at byte 1,000 of 11,000; 5,000 read by this run in 50 s.
  SeedFigures s{.stage = SeedFigures::Stage::WaitingForQueue,
                .processed = 140000,
                .batches = 14,
                .transfers = 9300,
                .offset = 6000,
                .inputBytes = 11000,
                .startProcessed = 40000,
                .startOffset = 1000,
                .queueTotal = 120400,
                .threshold = 100000};
  // The share counts from the start of the input: 6,000 / 11,000 = 54.5%. Rate and estimate count
  // this run only: (140,000 - 40,000) / 50 s = 2,000/s, and the 5,000 bytes left at 100 bytes/s
  // take 50 s.
  EXPECT_EQ(seedStatus(s, 50s),
            "seed: 140,000 revisions (54.5%), 14 batches, 9,300 transfers queued, waiting: 120,400 "
            "queued > 100,000, 2,000/s, 50s, ETA 50s");
  EXPECT_EQ(seedSummary(s, 50s, true),
            "seed: 140,000 revisions (54.5%), 14 batches, 9,300 transfers queued in 50s, 2,000 "
            "revisions/s");
  // When following there is no estimate, though the same figures gave one above.
  s.follow = true;
  s.stage = SeedFigures::Stage::WaitingForInput;
  EXPECT_EQ(seedStatus(s, 50s),
            "seed (following): 140,000 revisions (54.5%), 14 batches, 9,300 transfers queued, "
            "waiting for more input, 2,000/s, 50s");
  s.dryRun = true;
  EXPECT_TRUE(seedStatus(s, 50s).starts_with("seed (dry run, following): 140,000 revisions"));
  // Before anything is read: no share, no rate, no estimate.
  EXPECT_EQ(seedStatus(SeedFigures{}, 0s),
            "seed: 0 revisions (0.0%), 0 batches, 0 transfers queued, 0/s, 0s");
}

TEST(ProgressText, GroupsDigitsInThrees) {
  EXPECT_EQ(groupDigits(0), "0");
  EXPECT_EQ(groupDigits(999), "999");
  EXPECT_EQ(groupDigits(1000), "1,000");
  // The sign is not a digit: the seven digits are grouped from the right and the minus is put in
  // front.
  EXPECT_EQ(groupDigits(-1234567), "-1,234,567");
  EXPECT_EQ(groupDigits(INT64_MAX), "9,223,372,036,854,775,807");
}

TEST(FitToWidth, CutsBetweenCharactersToOneColumnLessThanTheTerminal) {
  struct Case {
    const char* text;
    int columns;
    const char* want;
  };
  // One column stays free, so a width of 4 leaves 3. The é takes two bytes but one column, while a
  // second wide character would reach column 4 and is dropped whole. A width of 0 turns off the
  // cutting but not the replacement of control and invalid bytes.
  const Case cases[] = {
      {"abcdef", 0, "abcdef"},  // width unknown
      {"abcdef", 7, "abcdef"},  // fits, the last column left free
      {"abcdef", 6, "abcde"},
      {"abcdef", 1, ""},
      {"d\xc3\xa9p\xc3\xb4t", 4, "d\xc3\xa9p"},           // dépôt: never half an é
      {"\xe6\xb7\xb1\xe5\xb1\x82/x", 4, "\xe6\xb7\xb1"},  // two wide characters take four columns
      {"a\tb\nc\x1b[K", 0, "a?b?c?[K"},                   // nothing that moves the cursor
      {"bad\xff", 0, "bad?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitToWidth(c.text, c.columns), c.want) << c.text << " in " << c.columns;
  }
}

}  // namespace
}  // namespace corvane::cmd
