// The replica's pull queue: scheduling transfers with verify -t, draining
// them over (simulated) time, and many schedulers at once losing nothing.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "dvsim/replica.h"
#include "dvsim/store.h"
#include "harness.h"
#include "util/strings.h"

namespace dvsim::testing {
namespace {

// Short report lines on standard output, and a verify -t that exits 0: the
// queue is what these tests look at.
constexpr const char* kModel = R"(
depot depot local
set verify.format short
set verify.stream stdout
set transfer.stream stdout
set transfer.exit-on-report no
set pull.concurrency 2
set pull.ms-per-transfer 100
//depot/a.c ok missing:1K
//depot/b.c bad:2K
//depot/c.c missing:3K
//depot/d.c ok
)";

// Empty pieces are dropped, including the one after the final newline, so size() is the number of
// printed lines. The lines are copied, because split returns views into text.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (const auto l : corvane::split(text, '\n')) {
    if (!l.empty()) {
      out.emplace_back(l);
    }
  }
  return out;
}

TEST(Queue, VerifyTransferSchedulesOneTransferPerMissingOrBadRevision) {
  Server server(kModel);
  // One entry for each case: missing, bad, missing beyond the two slots, fine, and unknown. The
  // fine one prints nothing, and the unknown one goes to standard error without changing the
  // status from 0.
  const std::string batch = server.batch(
      {"//depot/a.c#2", "//depot/b.c#1", "//depot/c.c#1", "//depot/d.c#1", "//depot/zz.c#1"});
  const Outcome o = server.run({"-x", batch, "verify", "-qt", "--only", "MISSING"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "//depot/a.c#2 - MISSING! (transfer scheduled)\n"
            "//depot/b.c#1 - BAD! (transfer scheduled)\n"
            "//depot/c.c#1 - MISSING! (transfer scheduled)\n");
  EXPECT_EQ(o.err, "//depot/zz.c#1 - no such file(s).\n");
  // Two slots hold a.c and b.c, 1K + 2K = 3K active; c.c waits and adds its 3K to the total only.
  EXPECT_EQ(server.run({"pull", "-lsh"}).out,
            "File transfers: 2 active/3 total, bytes: 3.0K active/6.0K total.\n");
  EXPECT_EQ(server.run({"pull", "-ls"}).out,
            "File transfers: 2 active/3 total, bytes: 3072 active/6144 total.\n");
  EXPECT_EQ(server.run({"pull", "-l"}).out,
            "//depot/a.c#2 active 1024\n//depot/b.c#1 active 2048\n//depot/c.c#1 queued 3072\n");
}

TEST(Queue, TransfersEndOverTimeAndMakeTheirArchivesPresent) {
  Server server(kModel);
  const std::string batch = server.batch({"//depot/a.c#2", "//depot/b.c#1", "//depot/c.c#1"});
  ASSERT_EQ(server.run({"-x", batch, "verify", "-qt", "--only", "MISSING"}).status, 0);

  // One millisecond short of the 100 ms a transfer takes, so all three are still reported.
  server.clock.advanceMs(99);
  EXPECT_EQ(server.run({"verify", "-q", "//depot/..."}).out,
            "//depot/a.c#2 - MISSING!\n//depot/b.c#1 - BAD!\n//depot/c.c#1 - MISSING!\n");
  server.clock.advanceMs(1);  // the first two slots finish; c.c starts
  EXPECT_EQ(server.run({"pull", "-lsh"}).out,
            "File transfers: 1 active/1 total, bytes: 3.0K active/3.0K total.\n");
  EXPECT_EQ(server.run({"verify", "-q", "//depot/..."}).out, "//depot/c.c#1 - MISSING!\n");
  // c.c started at 100 ms when a slot came free, so it ends at 200 ms.
  server.clock.advanceMs(100);
  EXPECT_EQ(server.run({"pull", "-lsh"}).out,
            "File transfers: 0 active/0 total, bytes: 0.0B active/0.0B total.\n");
  const Outcome clean = server.run({"verify", "-q", "//depot/..."});
  EXPECT_EQ(clean.out, "");
  EXPECT_EQ(clean.status, 0);
  // A transferred archive needs no transfer again.
  EXPECT_EQ(server.run({"-x", batch, "verify", "-qt", "--only", "MISSING"}).out, "");
}

TEST(Queue, AQueuedRevisionIsNotQueuedTwice) {
  Server server(kModel);
  const std::string batch = server.batch({"//depot/c.c#1"});
  ASSERT_EQ(server.run({"-x", batch, "verify", "-qt", "--only", "MISSING"}).status, 0);
  // The clock has not moved, so the first transfer is still in the queue. The revision is reported
  // again with another ending, and the total stays at 1.
  const Outcome again = server.run({"-x", batch, "verify", "-qt", "--only", "MISSING"});
  EXPECT_EQ(again.out, "//depot/c.c#1 - MISSING! (transfer already queued)\n");
  EXPECT_EQ(server.run({"pull", "-lsh"}).out,
            "File transfers: 1 active/1 total, bytes: 3.0K active/3.0K total.\n");
}

TEST(Queue, TransferTimeGrowsWithBytesOverTheBandwidth) {
  // These options override the model's values. With the fixed time at 0, only size over bandwidth
  // counts: 2048 bytes at 1024 per second is 2000 ms, so the revision is still reported at 1999
  // and gone at 2000.
  Server server(kModel, {"--set", "pull.ms-per-transfer=0", "--set", "pull.bytes-per-second=1024"});
  ASSERT_EQ(server.run({"verify", "-qt", "//depot/b.c"}).status, 0);  // 2 KiB: two seconds
  server.clock.advanceMs(1999);
  EXPECT_EQ(linesOf(server.run({"verify", "-q", "//depot/b.c"}).out).size(), 1u);
  server.clock.advanceMs(1);
  EXPECT_EQ(server.run({"verify", "-q", "//depot/b.c"}).out, "");
}

TEST(Queue, TransferLinesFollowTheirStreamAndStatusSettings) {
  // Reverses the model's two transfer settings, so the same reports move to standard error and
  // make the status 1.
  Server server(kModel,
                {"--set", "transfer.stream=stderr", "--set", "transfer.exit-on-report=yes"});
  const Outcome o = server.run({"verify", "-qt", "--only", "MISSING", "//depot/..."});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(linesOf(o.err).size(), 3u);
  // d.c has only a fine revision. With nothing to report, the status stays 0 even with
  // exit-on-report on.
  EXPECT_EQ(server.run({"verify", "-qt", "--only", "MISSING", "//depot/d.c"}).status, 0);
}

TEST(Queue, AFailedTransferTakesNoSlotStaysInTheTotalAndLeavesItsArchiveMissing) {
  // Transfers are counted in the order they are scheduled, so with 2 it is b.c, the second in the
  // batch, that fails. Active bytes are then 1024 + 3072 = 4096, while the total of 6144 still
  // includes b.c's 2048.
  Server server(kModel, {"--set", "pull.fail-every=2"});
  const std::string batch = server.batch({"//depot/a.c#2", "//depot/b.c#1", "//depot/c.c#1"});
  ASSERT_EQ(server.run({"-x", batch, "verify", "-qt", "--only", "MISSING"}).status, 0);
  // The second transfer fails, so a.c and c.c have the two slots.
  EXPECT_EQ(server.run({"pull", "-ls"}).out,
            "File transfers: 2 active/3 total, bytes: 4096 active/6144 total.\n");
  // Far past the 100 ms each transfer needs: a.c and c.c have left the queue, and the failed entry
  // does not leave with time.
  server.clock.advanceMs(100'000);
  EXPECT_EQ(server.run({"pull", "-ls"}).out,
            "File transfers: 0 active/1 total, bytes: 0 active/2048 total.\n");
  EXPECT_EQ(server.run({"pull", "-l"}).out, "//depot/b.c#1 failed 2048\n");
  EXPECT_EQ(server.run({"verify", "-q", "//depot/..."}).out, "//depot/b.c#1 - BAD!\n");
  // The failed entry still counts as queued, so another verify -t does not schedule it again.
  EXPECT_EQ(server.run({"-x", batch, "verify", "-qt", "--only", "MISSING"}).out,
            "//depot/b.c#1 - BAD! (transfer already queued)\n");
}

TEST(Queue, ResetForgetsTransfers) {
  Server server(kModel);
  ASSERT_EQ(server.run({"verify", "-qt", "//depot/..."}).status, 0);
  // Enough for all three: a.c and b.c end at 100 ms, c.c at 200 ms. The empty report that follows
  // shows the archives were present before the reset, so the three lines after it come from the
  // reset.
  server.clock.advanceMs(1000);
  ASSERT_EQ(server.run({"verify", "-q", "//depot/..."}).out, "");
  ASSERT_EQ(server.run({"reset"}).status, 0);
  EXPECT_EQ(linesOf(server.run({"verify", "-q", "//depot/..."}).out).size(), 3u);
}

// A client killed after its queue's upkeep cut the file shorter and before
// its commit leaves a queue the next client reads: here every transfer has
// ended, so opening the replica empties the queue, and nothing is committed.
TEST(Queue, AClientKilledBeforeItsCommitLeavesAReadableQueue) {
  Server server(kModel);
  ASSERT_EQ(server.run({"verify", "-qt", "//depot/..."}).status, 0);
  server.clock.advanceMs(1000);
  {
    // Store and Replica are used directly because a whole client run could not be stopped between
    // opening the replica and its commit.
    auto store = Store::open(server.dir());
    ASSERT_TRUE(store) << store.error().text();
    Settings settings;
    settings.pullConcurrency = 2;
    // The server's own clock is passed in, so the open sees all transfers as ended. Leaving the
    // block destroys the replica with no commit call, which plays the killed client.
    auto opened = Replica::open(server.dir(), store->revisionCount(), settings, server.clock.now);
    ASSERT_TRUE(opened) << opened.error().text();
  }
  const Outcome o = server.run({"pull", "-lsh"});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "File transfers: 0 active/0 total, bytes: 0.0B active/0.0B total.\n");
}

TEST(Queue, ConcurrentSchedulersLoseNoTransferAndQueueNoneTwice) {
  // Nothing drains during the test, so the queue shows every transfer made.
  Server server(Server::Generate{}, {"--revisions", "3000", "--missing", "0.1", "--seed", "11",
                                     "--set", "pull.ms-per-transfer=100000000"});
  // A generated server does not get kModel's stream settings, so its reports are read from
  // standard error.
  const Outcome all = server.run({"verify", "-q", "//depot/..."});
  std::vector<std::string> revisions;
  for (const auto& line : linesOf(all.err)) {
    revisions.push_back(line.substr(0, line.find(' ')));
  }
  // About 300 of the 3000 revisions are expected to be missing; the lower bound makes sure there
  // is enough work to contend for.
  ASSERT_GT(revisions.size(), 200u);

  // Eight schedulers, each with an overlapping half of the revisions.
  constexpr int kWorkers = 8;
  std::vector<std::string> batches;
  for (int w = 0; w < kWorkers; ++w) {
    std::vector<std::string> mine;
    for (std::size_t i = 0; i < revisions.size(); ++i) {
      // The parity test gives each revision to four workers, and the modulo 7 test adds some of
      // the other parity. Revision 7 goes to workers 1, 3, 5 and 7 by parity and to worker 0 by
      // the second test.
      if ((i + static_cast<std::size_t>(w)) % 2 == 0 || i % 7 == static_cast<std::size_t>(w) % 7) {
        mine.push_back(revisions[i]);
      }
    }
    batches.push_back(server.batch(mine));
  }
  // Sized up front, so the threads write separate elements and the vector never reallocates under
  // them.
  std::vector<Outcome> results(kWorkers);
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWorkers; ++w) {
      threads.emplace_back([&, w] {
        // The workers are threads sharing one Server, so run has to stand concurrent calls.
        results[static_cast<std::size_t>(w)] = server.run(
            {"-x", batches[static_cast<std::size_t>(w)], "verify", "-qt", "--only", "MISSING"});
      });
    }
  }
  std::multiset<std::string> scheduled;
  for (const Outcome& r : results) {
    EXPECT_EQ(r.status, 1) << r.err;  // every batch reports, on standard error
    for (const auto& line : linesOf(r.err)) {
      // A worker that comes second to a revision gets the "already queued" ending, which is not
      // counted.
      if (line.ends_with("(transfer scheduled)")) {
        scheduled.insert(line.substr(0, line.find(' ')));
      }
    }
  }
  // Equal to the number of revisions means none was lost; the distinct count below being equal too
  // means none was scheduled twice.
  EXPECT_EQ(scheduled.size(), revisions.size());
  EXPECT_EQ(std::set<std::string>(scheduled.begin(), scheduled.end()).size(), revisions.size());
  const std::string status = server.run({"pull", "-ls"}).out;
  // The leading slash pins the start of the number, so 300 cannot match inside 1300, and "bytes:"
  // ties it to the transfer count, not the byte total.
  EXPECT_NE(status.find("/" + std::to_string(revisions.size()) + " total, bytes:"),
            std::string::npos)
      << status;
}

TEST(Queue, AChangedConcurrencyAppliesToNewTransfers) {
  Server server(kModel);
  // The change has to come before scheduling, since the test is about transfers made after it.
  ASSERT_EQ(server.run({"set", "pull.concurrency", "1"}).status, 0);
  ASSERT_EQ(server.run({"verify", "-qt", "//depot/..."}).status, 0);
  EXPECT_EQ(server.run({"pull", "-lsh"}).out,
            "File transfers: 1 active/3 total, bytes: 1.0K active/6.0K total.\n");
  // With one slot the transfers run in turn: a.c until 100 ms, b.c until 200, c.c until 300. At
  // 250 only c.c is left.
  server.clock.advanceMs(250);
  EXPECT_EQ(server.run({"pull", "-lsh"}).out,
            "File transfers: 1 active/1 total, bytes: 3.0K active/3.0K total.\n");
}

}  // namespace
}  // namespace dvsim::testing
