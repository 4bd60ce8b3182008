/*
 * Checks how parseDepots turns a tagged depot listing into Depot values, and how
 * localOrStreamDepots runs the client for such a listing or passes its failure on. Parsing carries
 * state from line to line: a name line opens a depot, and the type and depth lines after it belong
 * to that depot until the next name. The tests fix which depots are kept, in which order, and the
 * exact error text for a refused depth.
 */
#include "paths/depots.h"

#include <gtest/gtest.h>

#include "../testlib/fake_client.h"

namespace corvane::paths {

// Stands outside the unnamed namespace so that argument-dependent lookup finds it when std::vector
// compares its elements.
bool operator==(const Depot& a, const Depot& b) {
  return a.name == b.name && a.typeName == b.typeName && a.streamDepth == b.streamDepth;
}

// Found by gtest through the same lookup; it makes a failed comparison show the fields of each
// depot.
void PrintTo(const Depot& d, std::ostream* os) {
  *os << "{" << d.name << ", " << d.typeName << ", " << d.streamDepth << "}";
}

namespace {

TEST(ParseDepots, KeepsLocalAndStreamDepotsInListingOrder) {
  // Keys and types match in any letter case, "depot" works as "name" and "streamdepth" as "depth".
  // Lines without the "..." marker followed by a blank are ignored, so neither "hidden" nor
  // "glued" opens a depot.
  const std::string listing =
      "... Name Foo\r\n"
      "... Type Stream\r\n"
      "... Depth 2\r\n"
      "... map Foo/...\r\n"
      "\r\n"
      "... name spec\n"
      "... type spec\n"
      "... streamdepth 1\n"
      "... depot Local Depot  Two\n"
      "...\ttype   LOCAL\n"
      "... owner\n"
      "info name hidden\n"
      "...name glued\n"
      "... name nameless-type\n"
      "... name bare\n"
      "... type stream\n"
      "... depth +3\n"
      "... depot synctest\n"
      "... type stream\n"
      "... streamdepth //synctest/1\n"
      "... name Foo\n"
      "... type stream\n"
      "... name remote\n"
      "... type remote\n";
  const auto depots = parseDepots(listing);
  ASSERT_TRUE(depots) << depots.error().text();
  // The spec and remote depots are dropped for their type, and nameless-type for having none. The
  // run of blanks in "Local Depot  Two" shrinks to one space. Foo appears twice because duplicates
  // are kept, and the second has depth 0: the 2 of the first does not carry over.
  EXPECT_EQ(*depots, (std::vector<Depot>{
                         {"Foo", "stream", 2},
                         {"Local Depot Two", "local", 0},
                         {"bare", "stream", 3},
                         {"synctest", "stream", 1},
                         {"Foo", "stream", 0},
                     }));
}

TEST(ParseDepots, EmptyListingGivesNoDepots) {
  const auto depots = parseDepots("");
  ASSERT_TRUE(depots);
  EXPECT_TRUE(depots->empty());
}

TEST(ParseDepots, RejectsADepthThatIsNotAPositiveInteger) {
  // The message quotes the whole value as written, with the name seen so far, which is empty
  // before the first name line. Names in the depot form are case-sensitive, so //S/2 does not fit
  // depot s. The "///2" row guards the empty name: a bare prefix test for "//" + name + "/" would
  // match it and accept depth 2.
  const struct {
    std::string listing;
    std::string message;
  } cases[] = {
      {"... name Foo\n... type stream\n... depth two\n",
       "invalid stream depth \"two\" for depot \"Foo\""},
      {"... name Foo\n... depth 0\n", "invalid stream depth \"0\" for depot \"Foo\""},
      {"... name Foo\n... depth -1\n", "invalid stream depth \"-1\" for depot \"Foo\""},
      {"... name Foo\n... depth 2x\n", "invalid stream depth \"2x\" for depot \"Foo\""},
      {"... name Foo\n... depth +-2\n", "invalid stream depth \"+-2\" for depot \"Foo\""},
      {"... name Foo\n... depth 99999999999\n",
       "invalid stream depth \"99999999999\" for depot \"Foo\""},
      {"... name Foo\n... depth 1 2\n", "invalid stream depth \"1 2\" for depot \"Foo\""},
      // Checked whatever the type, and before any name was seen.
      {"... name r\n... type remote\n... StreamDepth x\n",
       "invalid stream depth \"x\" for depot \"r\""},
      {"... depth 0\n... name Foo\n", "invalid stream depth \"0\" for depot \"\""},
      // The depot form counts only with the depot's own name, and a number.
      {"... name s\n... depth //t/2\n", "invalid stream depth \"//t/2\" for depot \"s\""},
      {"... name s\n... depth //S/2\n", "invalid stream depth \"//S/2\" for depot \"s\""},
      {"... name s\n... depth //s/0\n", "invalid stream depth \"//s/0\" for depot \"s\""},
      {"... name s\n... depth //s/\n", "invalid stream depth \"//s/\" for depot \"s\""},
      {"... name s\n... depth //s/2/3\n", "invalid stream depth \"//s/2/3\" for depot \"s\""},
      {"... name s\n... depth //s//2\n", "invalid stream depth \"//s//2\" for depot \"s\""},
      {"... depth ///2\n... name s\n", "invalid stream depth \"///2\" for depot \"\""},
  };
  for (const auto& c : cases) {
    const auto depots = parseDepots(c.listing);
    ASSERT_FALSE(depots) << c.listing;
    EXPECT_EQ(depots.error().text(), c.message);
    EXPECT_TRUE(depots.error().is(ErrorKind::Parse));
  }
}

TEST(ParseDepots, ADepthNoCommandLineCouldHoldFailsTheListingInsteadOfExhaustingMemory) {
  // One listing line of depth 2147483647 once made the stream listing build a
  // 4 GiB pattern (and a failure text twice that) until the process was killed.
  for (const char* depth : {"2147483647", "10001"}) {
    // 2147483647 still fits a 32-bit int, so an overflow check alone would let it through; 10001
    // is the first value past the limit.
    const Result<std::vector<Depot>> r =
        parseDepots(std::string("... name s\n... type stream\n... depth ") + depth + "\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              std::string("invalid stream depth \"") + depth + "\" for depot \"s\"");
  }
  // The limit itself is accepted. The literals 10000 and 10001 must move together with
  // kMaxStreamDepth.
  const Result<std::vector<Depot>> deepest =
      parseDepots("... name s\n... type stream\n... depth 10000\n");
  ASSERT_TRUE(deepest) << deepest.error().text();
  EXPECT_EQ(deepest->front().streamDepth, kMaxStreamDepth);
}

TEST(LocalOrStreamDepots, ListsTaggedDepotsOrPassesTheFailureOn) {
  corvane::testing::FakeClient fake;
  fake.on("-ztag depots", corvane::testing::out("... name d\n... type local\n"));
  const auto depots = localOrStreamDepots(fake, Cancel::background());
  ASSERT_TRUE(depots);
  EXPECT_EQ(*depots, (std::vector<Depot>{{"d", "local", 0}}));

  corvane::testing::FakeClient down;
  // The output holds a complete local depot before "lost", so this would succeed if the listing
  // were parsed in spite of the exit status.
  down.on("-ztag depots", corvane::testing::failing("... name d\n... type local\nlost"));
  const auto failed = localOrStreamDepots(down, Cancel::background());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("dv -ztag depots: exit status 1: "));
}

}  // namespace
}  // namespace corvane::paths
