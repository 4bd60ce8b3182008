/*
 * Checks how stream directories are merged into path specs and how those specs are packed onto
 * lines. Grouping keeps a directory whole while its streams times the estimate stay within the
 * maximum, and otherwise descends one level, down to the given depth. Packing then joins
 * neighbouring groups until files or line length would exceed a bound. Two helpers run these
 * stages separately, and groupStreamPaths is compared with the one fed into the other. A plain
 * map-based grouping serves as a second opinion on random input.
 */
#include "paths/stream_groups.h"

#include <gtest/gtest.h>

#include "client/list_files.h"

#include <limits>
#include <map>
#include <random>

namespace corvane::paths {

// The grouping and the packing apart, to check each on its own and to hold
// groupStreamPaths to their composition.
struct StreamGroup {
  std::string filespec;
  std::int64_t streams = 0;
};

bool operator==(const StreamGroup& a, const StreamGroup& b) {
  return a.filespec == b.filespec && a.streams == b.streams;
}

// GoogleTest finds this through the argument's namespace, so that a failed comparison prints
// readable groups.
void PrintTo(const StreamGroup& g, std::ostream* os) {
  *os << "{" << g.filespec << ", " << g.streams << "}";
}

namespace {

using Lines = std::vector<std::string>;
using Groups = std::vector<StreamGroup>;

Result<Groups> groupStreams(std::string_view depotName, const Lines& dirs, int depth,
                            std::int64_t estimate, std::int64_t maximum) {
  Groups groups;
  TRY(forEachStreamGroup(depotName, dirs, depth, estimate, maximum,
                         [&groups](std::string_view filespec, std::int64_t streams) {
                           // The callback receives a view, so the text is copied into a string
                           // that the group owns.
                           groups.push_back({std::string(filespec), streams});
                         }));
  return groups;
}

Lines packStreamGroups(const Groups& groups, std::int64_t estimate, std::int64_t maximum) {
  StreamLinePacker packer(estimate, maximum);
  for (const StreamGroup& g : groups) {
    packer.add(g.filespec, g.streams);
  }
  return packer.finish();
}

const Lines kExample = {"//s/a/x", "//s/a/y", "//s/b/z"};

// With estimate 600 and maximum 1000, "a" holds two streams, 1200 files, and is split, while "b"
// with 600 stays whole; any two of the resulting groups make 1200, so each has its own line. At
// 1200 "a" fits whole, but adding "b" makes 1800. At 2000 both share a line. An estimate of 0
// makes every group weightless.
TEST(GroupStreamPaths, WorkedExample) {
  const struct {
    std::int64_t estimate;
    std::int64_t maximum;
    Groups groups;
    Lines lines;
  } cases[] = {
      {600,
       1000,
       {{"//s/a/x/...", 1}, {"//s/a/y/...", 1}, {"//s/b/...", 1}},
       {"//s/a/x/...", "//s/a/y/...", "//s/b/..."}},
      {600, 1200, {{"//s/a/...", 2}, {"//s/b/...", 1}}, {"//s/a/...", "//s/b/..."}},
      {600, 2000, {{"//s/a/...", 2}, {"//s/b/...", 1}}, {"//s/a/... //s/b/..."}},
      // A single stream above the maximum still gets a group and a line.
      {1500,
       1000,
       {{"//s/a/x/...", 1}, {"//s/a/y/...", 1}, {"//s/b/z/...", 1}},
       {"//s/a/x/...", "//s/a/y/...", "//s/b/z/..."}},
      {0, 1000, {{"//s/a/...", 2}, {"//s/b/...", 1}}, {"//s/a/... //s/b/..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "estimate " << c.estimate << " maximum " << c.maximum);
    const auto groups = groupStreams("s", kExample, 2, c.estimate, c.maximum);
    ASSERT_TRUE(groups) << groups.error().text();
    EXPECT_EQ(*groups, c.groups);
    const auto lines = groupStreamPaths("s", kExample, 2, c.estimate, c.maximum);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, c.lines);
  }
}

TEST(GroupStreamPaths, WalksDepthFirstInByteWiseKeyOrderWhateverTheListingOrder) {
  // Keys compare level by level: "a" before "a-b" although "a-b/..." sorts
  // before "a/..." as a whole path; "B" before "a".
  const Lines dirs = {"//s/c/q/2", "//s/a-b/y/1", "//s/a/x/2", "//s/B/z/1",
                      "//s/a/x/1", "//s/c/p/1",   "//s/c/q/1", "//s/a/w/1"};
  // At 10 files a stream and a maximum of 20, a group may hold two streams. "a" and "c" have three
  // each and are split into one and two; "B" and "a-b" have one and stay at the top level.
  const auto groups = groupStreams("s", dirs, 3, 10, 20);
  ASSERT_TRUE(groups);
  EXPECT_EQ(*groups, (Groups{{"//s/B/...", 1},
                             {"//s/a/w/...", 1},
                             {"//s/a/x/...", 2},
                             {"//s/a-b/...", 1},
                             {"//s/c/p/...", 1},
                             {"//s/c/q/...", 2}}));
}

// The grouping as plainly as it can be written: member lists per key in a
// map, level by level.
void referenceGroups(const std::string& root, const std::vector<std::vector<std::string>>& members,
                     std::size_t level, std::size_t depth, std::int64_t estimate,
                     std::int64_t maximum, Groups& out) {
  // std::string compares its characters as unsigned bytes, so the map yields the keys in the
  // byte-wise order that the grouping must follow, with 0xff last.
  std::map<std::string, std::vector<std::vector<std::string>>> byKey;
  for (const auto& components : members) {
    byKey[components[level - 1]].push_back(components);
  }
  for (const auto& [key, list] : byKey) {
    const auto n = static_cast<std::int64_t>(list.size());
    // At the last level a group is emitted even when it is too heavy, since there is nothing left
    // to split by. This also keeps the index level - 1 within the components.
    if (maximum >= estimate * n || level == depth) {
      std::string spec = root;
      for (std::size_t i = 0; i < level; ++i) {
        // All members of the list agree on the components up to this level, so the first one can
        // stand for them.
        spec += list.front()[i] + "/";
      }
      out.push_back({spec + "...", n});
    } else {
      referenceGroups(root, list, level + 1, depth, estimate, maximum, out);
    }
  }
}

Groups reference(const Lines& dirs, std::size_t depth, std::int64_t estimate,
                 std::int64_t maximum) {
  std::vector<std::vector<std::string>> members;
  for (const std::string& dir : dirs) {
    std::vector<std::string> components;
    // The fixed offset holds only for a depot name of one character.
    std::size_t begin = 4;  // after "//s/"
    for (std::size_t slash; (slash = dir.find('/', begin)) != std::string::npos;
         begin = slash + 1) {
      components.push_back(dir.substr(begin, slash - begin));
    }
    components.push_back(dir.substr(begin));
    members.push_back(components);
  }
  Groups out;
  referenceGroups("//s/", members, 1, depth, estimate, maximum, out);
  return out;
}

// The alphabet is given its length of 9 because it contains a NUL, where a plain C string would
// end. Its literal is broken after \x01 because the B that follows is a hex digit and would join
// the escape.
TEST(GroupStreamPaths, AgreesWithAPlainMapBasedGrouping) {
  // Components from a small pool per round, so that keys repeat; the pool
  // mixes bytes on both sides of "/" in value (a NUL among them), prefixes of
  // one another, and lengths that reach past eight bytes.
  const std::string alphabet(
      "a.!-0\x01"
      "B\xff"
      "\0",
      9);
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const std::size_t depth = 1 + round % 3;
    Lines pool;
    for (int i = 0; i < 5; ++i) {
      std::string component;
      for (std::size_t k = 1 + random() % 6; k > 0; --k) {
        component += alphabet[random() % alphabet.size()];
      }
      pool.push_back(component);
      pool.push_back(component + alphabet[random() % alphabet.size()]);
    }
    Lines dirs;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      std::string dir = "//s";
      for (std::size_t level = 0; level < depth; ++level) {
        dir += '/' + pool[random() % pool.size()];
      }
      dirs.push_back(dir);
    }
    // Estimates run from 0 to 3 and maxima from 1 to 12, so with up to 40 streams some rounds keep
    // every top-level group whole and others must split.
    const std::int64_t estimate = static_cast<std::int64_t>(random() % 4);
    const std::int64_t maximum = 1 + static_cast<std::int64_t>(random() % 12);
    const auto groups = groupStreams("s", dirs, static_cast<int>(depth), estimate, maximum);
    ASSERT_TRUE(groups) << groups.error().text();
    ASSERT_EQ(*groups, reference(dirs, depth, estimate, maximum)) << "round " << round;
    const auto lines = groupStreamPaths("s", dirs, static_cast<int>(depth), estimate, maximum);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, packStreamGroups(*groups, estimate, maximum));
  }
}

// A trailing slash and extra slashes right after the depot are accepted and do not appear in the
// specs. Each group weighs 5, which just meets the maximum, so the two cannot share a line.
TEST(GroupStreamPaths, AcceptsSurroundingSlashesAndKeepsTheListedKey) {
  const auto lines = groupStreamPaths("s", {"//s/a/x/", "//s//b/y"}, 2, 5, 5);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (Lines{"//s/a/...", "//s/b/..."}));
}

TEST(GroupStreamPaths, EmptyListGivesNoLines) {
  const auto lines = groupStreamPaths("s", {}, 2, 10, 100);
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->empty());
}

// The second directory is valid at depth 2, so one bad entry is enough to fail the whole list.
// "//sx" shows that the depot must match as a whole component and not as a prefix, and "//s/a//x"
// that an empty component inside the path is refused.
TEST(GroupStreamPaths, RejectsDirectoriesOutsideTheDepotOrOfAnotherDepth) {
  const struct {
    std::string dir;
    int depth;
  } cases[] = {
      {"//t/a/x", 2},   {"//sx/a/x", 2}, {"//s", 2},      {"//s/a", 2},
      {"//s/a/x/y", 2}, {"s/a/x", 2},    {"//s/a//x", 2}, {"//s/a", 0},
  };
  for (const auto& c : cases) {
    const auto lines = groupStreamPaths("s", {c.dir, "//s/ok/fine"}, c.depth, 1, 10);
    ASSERT_FALSE(lines) << c.dir;
    EXPECT_EQ(lines.error().text(),
              "stream directory \"" + c.dir + "\" does not match depth " + std::to_string(c.depth));
  }
}

TEST(PackStreamGroups, ClosesALineBeforeTheGroupThatWouldExceedTheMaximum) {
  const Groups groups = {
      {"//s/a/...", 3}, {"//s/b/...", 2}, {"//s/c/...", 5}, {"//s/d/...", 6}, {"//s/e/...", 1}};
  // 3 + 2 meets the maximum of 5 exactly and stays on one line. The group of 6 is too heavy by
  // itself but is still written, alone, and the 1 after it starts a new line.
  EXPECT_EQ(packStreamGroups(groups, 1, 5),
            (Lines{"//s/a/... //s/b/...", "//s/c/...", "//s/d/...", "//s/e/..."}));
}

TEST(PackStreamGroups, WeightsBeyondTheIntegerRangeExceedEveryMaximum) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const Groups groups = {{"//s/a/...", 1}, {"//s/b/...", 2}, {"//s/c/...", 1}};
  // The estimate is 2^62 and the maximum 2^63 - 1. One stream fits, but two weigh 2^63, which a
  // signed 64-bit product cannot hold; a wrapped negative weight would wrongly seem to fit.
  EXPECT_EQ(packStreamGroups(groups, kMax / 2 + 1, kMax),
            (Lines{"//s/a/...", "//s/b/...", "//s/c/..."}));
  const auto split = groupStreams("s", {"//s/a/x", "//s/a/y"}, 2, kMax / 2 + 1, kMax);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->size(), 2u);
}

// A spec with white space or a double quote is one quoted field, so the
// discovery reads it back whole.
TEST(GroupStreamPaths, QuotesSpecsThatHoldBlanksOrQuotes) {
  // The estimate of 0 puts all specs on one line, which shows their order and their quoting
  // together. The bytes c2 a0 are a no-break space in UTF-8; it counts as a blank and is written
  // as an escape.
  const auto lines = groupStreamPaths(
      "s", {"//s/say \"hi\"", "//s/plain", "//s/dir one", "//s/x\xc2\xa0y"}, 1, 0, 10);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines,
            (Lines{R"("//s/dir one/..." //s/plain/... "//s/say \"hi\"/..." "//s/x\u00a0y/...")"}));
}

// Small streams pack by length as well as by files: however the names run,
// every line of more than one spec fits the bound, and no line could have
// taken the next spec; a spec that alone is longer has a line of its own.
// The bound counts the written form, quotes and escapes included.
TEST(PackStreamGroups, ClosesALineBeforeTheSpecThatWouldMakeItTooLong) {
  const std::size_t bound = kMaxPackedLineBytes;
  const auto named = [](std::size_t count, const std::string& stem) {
    Groups groups;
    for (std::size_t i = 0; i < count; ++i) {
      groups.push_back({"//streams/" + stem + std::to_string(i) + "/...", 1});
    }
    return groups;
  };
  std::vector<Groups> cases = {
      named(3000, "stream"),
      named(50, std::string(997, 'x')),
      named(10, std::string(7000, '"')),  // twice as long once escaped
      named(40, "dir with blanks "),
  };
  Groups mixed = named(5, "a");
  // The prefix and "/..." add 14 bytes, so these two specs are 14 and 4 bytes over the bound. Each
  // needs a line of its own between the short specs around it.
  mixed.push_back({"//streams/" + std::string(bound, 'L') + "/...", 1});
  mixed.push_back({"//streams/" + std::string(bound - 10, 'M') + "/...", 1});
  for (const StreamGroup& g : named(5, "b")) {
    mixed.push_back(g);
  }
  cases.push_back(mixed);

  for (const Groups& groups : cases) {
    SCOPED_TRACE(groups.front().filespec.substr(0, 40));
    // With an estimate of 0 the file maximum never closes a line, which leaves length as the only
    // reason.
    const Lines lines = packStreamGroups(groups, 0, 1000);
    std::vector<std::string> specs;
    std::vector<std::size_t> firstFieldLength;
    for (const std::string& line : lines) {
      const auto job = lists::depotPathJob(line, 2);
      ASSERT_TRUE(job) << job.error().text();
      EXPECT_TRUE(line.size() <= bound || job->size() == 1) << line.size();
      std::string field;
      // Writing the parsed spec again gives the length of its field with quotes and escapes, which
      // is what the packer had to weigh.
      lists::appendDepotPathField(field, job->front());
      firstFieldLength.push_back(field.size());
      specs.insert(specs.end(), job->begin(), job->end());
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      // The extra 1 is the blank between two fields.
      EXPECT_GT(lines[i].size() + 1 + firstFieldLength[i + 1], bound) << "line " << i;
    }
    ASSERT_EQ(specs.size(), groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(specs[i], groups[i].filespec);
    }
  }
}

TEST(StreamEstimate, RoundsTheAverageUp) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(streamEstimate(21, 2), 11);
  EXPECT_EQ(streamEstimate(20, 2), 10);
  EXPECT_EQ(streamEstimate(1, 10), 1);
  EXPECT_EQ(streamEstimate(0, 3), 0);
  // The largest value is odd, so its half is rounded up. Adding the divisor less one before
  // dividing would overflow here. The next case has no streams to divide by and gives 0.
  EXPECT_EQ(streamEstimate(kMax, 2), kMax / 2 + 1);
  EXPECT_EQ(streamEstimate(5, 0), 0);
}

}  // namespace
}  // namespace corvane::paths
