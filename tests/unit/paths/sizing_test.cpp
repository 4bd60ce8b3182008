/*
 * Checks how a file count is read from the text of a sizes command, and how a sizing under a time
 * limit tells apart an answer, a limit reached and a failure. The parser is fed strings directly.
 * The sizing functions run against a FakeClient with scripted replies, on a ManualClock shared
 * with the Cancel handle, so a hanging command costs no real waiting. The clock is declared first
 * because client and handle are both built on it.
 */
#include "paths/sizing.h"

#include <gtest/gtest.h>

#include "../testlib/fake_client.h"

namespace corvane::paths {
namespace {

// A missing count is a value, nullopt, and not an error. Commas are dropped before the number is
// read, so "1,,2" gives 12. Number and word must be separate and whole: in "12files 3 filesystem 4
// files" the first two are passed over and 4 is taken.
TEST(ParseFileCount, TakesTheFirstCountAfterTheSizedPathWithCommasRemoved) {
  const struct {
    std::string output;
    std::optional<std::int64_t> count;
    std::string path = "//d/...";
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
      // A line that begins with the sized path has the count after it, even
      // when the path holds a count of its own, and even after noise.
      {"//d/Release 2 files/... 7 files 1.2K bytes\n", 7, "//d/Release 2 files/..."},
      {"warning: 3 files locked\r\n//d/... 12 files 3.0K bytes\r\n", 12},
      {"//d/Release 2 files/... - no such file(s).\n", std::nullopt, "//d/Release 2 files/..."},
      {"//d/... - no such file(s).\n//d/x 99 files\n", std::nullopt},
      // Without such a line the whole output counts, as the client of a
      // sizing by another name prints it.
      {"@=18170780 1 files 12.2K bytes", 1},
  };
  for (const auto& c : cases) {
    // The outer result says whether parsing failed, the optional inside it whether a count was
    // found.
    const auto count = parseFileCount(c.output, c.path);
    ASSERT_TRUE(count) << c.output << ": " << count.error().text();
    EXPECT_EQ(*count, c.count) << c.output;
  }
}

// The number is 2^63, one more than the largest value the table above still accepts.
TEST(ParseFileCount, ACountBeyond64BitsIsAParseFailureNamingThePath) {
  const auto count = parseFileCount("9,223,372,036,854,775,808 files", "//d/big/...");
  ASSERT_FALSE(count);
  EXPECT_TRUE(count.error().text().starts_with("parse dv sizes file count for \"//d/big/...\": "))
      << count.error().text();
  EXPECT_TRUE(count.error().is(ErrorKind::Parse));
}

using corvane::testing::failing;
using corvane::testing::FakeClient;
using corvane::testing::hanging;
using corvane::testing::ManualClock;
using corvane::testing::out;

// On the test clock a hanging command meets its limit at once, and one that
// answers never does.
constexpr auto kNever = std::chrono::hours(1);
constexpr auto kSoon = std::chrono::milliseconds(20);

TEST(SizesWithinTimeout, TellsATimeoutFromAFailure) {
  ManualClock clock;
  FakeClient fake(clock);
  fake.on("sizes -sh //d/small/...", out("//d/small/... 3 files 12 bytes\n"))
      .on("sizes -sh //d/nocount/...", out("//d/nocount/... - no such file(s).\n"))
      .on("sizes -sh //d/big/...", hanging())
      .on("sizes -sh //d/bad/...", failing("no permission"));
  const Cancel cancel = Cancel::background(clock);

  EXPECT_EQ(sizesWithinTimeout(fake, cancel, "//d/small/...", kNever), true);
  // An answer without a count still came in time, which is all that is asked here.
  EXPECT_EQ(sizesWithinTimeout(fake, cancel, "//d/nocount/...", kNever), true);
  EXPECT_EQ(sizesWithinTimeout(fake, cancel, "//d/big/...", kSoon), false);

  const auto bad = sizesWithinTimeout(fake, cancel, "//d/bad/...", kNever);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "dv sizes -sh //d/bad/...: exit status 1: no permission");
  // The limit that ended the big sizing must not end the caller's handle, which the next sizing
  // shares.
  EXPECT_FALSE(cancel.done());
}

TEST(FilesWithinTimeout, CountsOrSaysWhyNot) {
  ManualClock clock;
  FakeClient fake(clock);
  fake.on("sizes -sh //d/small/...", out("//d/small/... 1,234 files 12 bytes\n"))
      .on("sizes -sh //d/nocount/...", out("//d/nocount/... - no such file(s).\n"))
      .on("sizes -sh //d/big/...", hanging())
      .on("sizes -sh //d/bad/...", failing("no permission"));
  const Cancel cancel = Cancel::background(clock);

  EXPECT_EQ(filesWithinTimeout(fake, cancel, "//d/small/...", kNever), 1234);

  // With no count to return, a timeout has to be an error here; its kind sets it apart from a
  // failed command.
  const auto big = filesWithinTimeout(fake, cancel, "//d/big/...", kSoon);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(), "dv sizes timed out for \"//d/big/...\"");
  EXPECT_TRUE(big.error().is(ErrorKind::DeadlinePassed));

  const auto nocount = filesWithinTimeout(fake, cancel, "//d/nocount/...", kNever);
  ASSERT_FALSE(nocount);
  EXPECT_EQ(nocount.error().text(),
            "could not parse file count from dv sizes output for \"//d/nocount/...\"");

  const auto bad = filesWithinTimeout(fake, cancel, "//d/bad/...", kNever);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "dv sizes -sh //d/bad/...: exit status 1: no permission");
}

TEST(SizingWithinTimeout, CancellingTheCallersHandleIsAFailureNotATimeout) {
  ManualClock clock;
  const Cancel outer = Cancel::background(clock).withCancel();
  FakeClient fake(clock);
  // The cancel comes from inside the running command, while the limit of an hour is still far off.
  fake.on("sizes -sh //d/...", hanging([&outer] { outer.cancel(); }));

  const auto sized = sizesWithinTimeout(fake, outer, "//d/...", kNever);
  ASSERT_FALSE(sized);
  EXPECT_TRUE(sized.error().text().starts_with("dv sizes -sh //d/...: ")) << sized.error().text();

  // The handle is still cancelled from the call above, so this sizing begins under an ended
  // handle.
  const auto counted = filesWithinTimeout(fake, outer, "//d/...", kNever);
  ASSERT_FALSE(counted);
  EXPECT_FALSE(counted.error().is(ErrorKind::DeadlinePassed)) << counted.error().text();
  EXPECT_TRUE(counted.error().text().starts_with("dv sizes -sh //d/...: "));
}

}  // namespace
}  // namespace corvane::paths
