// dvsim against the client contract as corvane holds it: the argument lists
// of client/contract.h, and the output read with corvane's own patterns, on
// a server that adds noise and CR LF to its default, real-like shapes.
#include <gtest/gtest.h>

#include "client/contract.h"
#include "client/patterns.h"
#include "harness.h"
#include "util/strings.h"

namespace dvsim::testing {
namespace {

// Each word after a path is one revision, numbered from 1, so a.c has a good #1 and a missing #2.
// The settings make the output hard to read on purpose: noise lines on both streams, CR LF ends,
// and reports that switch between the streams.
constexpr const char* kModel = R"(
set noise.lines 6
set noise.stream both
set crlf yes
set verify.stream alternate
set sizes.commas yes
depot depot local
depot streams stream depth=2
depot spec spec
//depot/main/a.c ok missing
//depot/main/b.c bad
//depot/rel/c.c ok
//streams/team/main/f.c missing
//streams/team/dev/g.c ok
)";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (const auto l : corvane::split(text, '\n')) {
    const auto t = corvane::trimAscii(l);
    if (!t.empty()) {
      out.emplace_back(t);
    }
  }
  return out;
}

class Contract : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so transfers scheduled by one test are not in
  // the queue of another.
  Server server{kModel};
};

TEST_F(Contract, DepotListingHasTaggedNameTypeAndDepth) {
  const Outcome o = server.run(corvane::contract::depots());
  ASSERT_EQ(o.status, 0);
  std::vector<std::string> seen;
  for (const auto& l : lines(o.both)) {
    const auto f = corvane::fieldsAscii(l);
    // Tagged lines read "... name depot". The size check comes first, so that short noise lines
    // are never indexed past their end.
    if (f.size() >= 3 && f[0] == "...") {
      seen.push_back(std::string(f[1]) + "=" + std::string(f[2]));
    }
  }
  for (const char* want :
       {"name=depot", "type=local", "name=streams", "type=stream", "streamdepth=2", "type=spec"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), want), seen.end()) << want;
  }
}

TEST_F(Contract, DirectoryLinesBeginWithSlashesAndEmptyMatchesSayNoSuchFiles) {
  const Outcome o = server.run(corvane::contract::dirs("//depot/*"));
  ASSERT_EQ(o.status, 0);
  std::vector<std::string> dirs;
  for (const auto& l : lines(o.both)) {
    if (l.starts_with("//")) {
      dirs.push_back(l);
    }
  }
  // Compares the whole list, so a missing, extra or misplaced directory fails as well.
  EXPECT_EQ(dirs, (std::vector<std::string>{"//depot/main", "//depot/rel"}));
  // //depot/rel holds a file but no directory below it. An empty match is still status 0, so only
  // the text tells it apart.
  const Outcome none = server.run(corvane::contract::dirs("//depot/rel/*"));
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.both.find(corvane::contract::kNoSuchFiles), std::string::npos);
  const Outcome streams = server.run(corvane::contract::streamDirs("//streams/*/*"));
  dirs.clear();
  for (const auto& l : lines(streams.both)) {
    if (l.starts_with("//streams/")) {
      dirs.push_back(l);
    }
  }
  // The model lists main before dev; the output is expected in sorted order.
  EXPECT_EQ(dirs, (std::vector<std::string>{"//streams/team/dev", "//streams/team/main"}));
}

TEST_F(Contract, SizesGiveAFileCountThatThePatternFindsFirst) {
  const Outcome o = server.run(corvane::contract::sizes("//depot/..."));
  ASSERT_EQ(o.status, 0);
  // Three files, not the four revisions that they hold.
  EXPECT_EQ(corvane::patterns::fileCount(o.both), "3");
}

TEST_F(Contract, EveryReportLineNamesItsRevisionAndNothingElseLooksLikeOne) {
  const Outcome o = server.run(corvane::contract::verifyMissing({"//depot/...", "//streams/..."}));
  EXPECT_EQ(o.status, 1);
  std::vector<std::string> found;
  for (const auto& l : lines(o.out + o.err)) {
    if (auto rev = corvane::patterns::missingRevision(l)) {
      found.emplace_back(*rev);
    }
  }
  // Alternating reports land on two streams, so joining out and err does not keep path order.
  // Sorting makes the comparison independent of which stream got which line.
  std::sort(found.begin(), found.end());
  // b.c is bad rather than missing, yet it must be found too: the pattern has to accept both kinds
  // of report.
  EXPECT_EQ(found, (std::vector<std::string>{"//depot/main/a.c#2", "//depot/main/b.c#1",
                                             "//streams/team/main/f.c#1"}));
  EXPECT_FALSE(o.out.empty());
  EXPECT_FALSE(o.err.empty());
}

TEST_F(Contract, BatchVerifyReportsOneMissingOrBadLinePerScheduledTransfer) {
  const std::string batch =
      server.batch({"//depot/main/a.c#1", "//depot/main/a.c#2", "//depot/main/b.c#1"});
  const Outcome o = server.run(corvane::contract::verifyBatch(batch));
  EXPECT_EQ(o.status, 1);  // as the real client, after reporting
  int counted = 0;
  for (const auto l : corvane::split(o.both, '\n')) {
    // The condition adds 0 or 1, so a line counts once even if it held both words.
    counted +=
        l.find("MISSING") != std::string_view::npos || l.find("BAD") != std::string_view::npos;
  }
  // a.c#1 is intact and gives no line; a.c#2 and b.c#1 do.
  EXPECT_EQ(counted, 2);
  // Must follow the batch verify, which is what fills the queue.
  const Outcome pull = server.run(corvane::contract::pullQueue());
  EXPECT_EQ(pull.status, 0);
  const auto q = corvane::patterns::queueStatus(pull.both);
  ASSERT_TRUE(q) << pull.both;
  EXPECT_EQ(q->active, "2");
  EXPECT_EQ(q->total, "2");
  // Revisions without a stated size have 1000 bytes: 2000 / 1024 = 1.95, shown as 2.0K.
  EXPECT_EQ(q->totalBytes, "2.0K");
}

}  // namespace
}  // namespace dvsim::testing
