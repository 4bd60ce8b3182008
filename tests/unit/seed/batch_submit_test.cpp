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
  for (const auto& c : cases) {
    EXPECT_EQ(countTransfers(c.output), c.want) << c.output;
    // The same count when the report arrives in pieces, cut anywhere, also
    // inside a word.
    const std::string_view output = c.output;
    for (std::size_t size = 1; size <= output.size(); ++size) {
      TransferCounter counter;
      for (std::size_t at = 0; at < output.size(); at += size) {
        counter.feed(output.substr(at, size));
      }
      EXPECT_EQ(counter.count(), c.want) << c.output << " in pieces of " << size;
    }
  }
}

}  // namespace
}  // namespace corvane
