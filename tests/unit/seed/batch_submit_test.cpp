/*
 * Pins countTransfers as a plain text search over lines: a line counts once if BAD or MISSING
 * stands anywhere in it, even inside a path or a longer word.
 */
#include "seed/batch_submit.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CountTransfers, CountsLinesWithBadOrMissingPlainAndCaseSensitive) {
  const struct {
    const char* output;
    std::int64_t want;
  } cases[] = {
      {"", 0},
      {"//d/a.c#1 - ok\n//d/b.c#2 - ok\n", 0},
      {"//d/a.c#1 - MISSING!\n//d/b.c#2 - BAD!\n//d/c.c#3 - fine\n", 2},
      {"//d/a.c#1 - missing\n//d/b.c#1 - Bad\n", 0},
      {"//d/a.c#1 BAD and MISSING\n", 1},
      {"//depot/BAD/x.c#1 verified\n//depot/y.c#1 MISSINGNO\n", 2},
      {"//d/a.c#1 - MISSING!\r\n//d/b.c#1 - BAD!", 2},
      {"MISSING\n\n\nBAD\n", 2},
  };
  // The last line needs no line feed: "MISSING!\r\n" followed by "BAD!" gives 2.
  for (const auto& c : cases) {
    EXPECT_EQ(countTransfers(c.output), c.want) << c.output;
  }
}

}  // namespace
}  // namespace corvane
