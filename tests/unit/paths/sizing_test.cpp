#include "paths/sizing.h"

#include <gtest/gtest.h>

namespace corvane::paths {
namespace {

TEST(ParseFileCount, TakesTheFirstCountWithCommasRemoved) {
  const struct {
    std::string output;
    std::optional<std::int64_t> count;
  } cases[] = {
      {"//d/... 12 files 3456 bytes\n//d/x 99 files\n", 12},
      {"//d/... 1,234,567 Files 9,999 bytes", 1234567},
      {"1,,2 files", 12},
      {"//d/a 1 file 10 bytes", 1},
      {"0 files", 0},
      {"9223372036854775807 files", 9223372036854775807},
      {"12files 3 filesystem 4 files", 4},
      {"//d/* - no such file(s).", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto count = parseFileCount(c.output, "//d/...");
    ASSERT_TRUE(count) << c.output << ": " << count.error().text();
    EXPECT_EQ(*count, c.count) << c.output;
  }
}

TEST(ParseFileCount, ACountBeyond64BitsIsAParseFailureNamingThePath) {
  const auto count = parseFileCount("9,223,372,036,854,775,808 files", "//d/big/...");
  ASSERT_FALSE(count);
  EXPECT_TRUE(count.error().text().starts_with("parse dv sizes file count for \"//d/big/...\": "))
      << count.error().text();
  EXPECT_TRUE(count.error().is(ErrorKind::Parse));
}

}  // namespace
}  // namespace corvane::paths
