// Seeding against clients that misbehave: a failed batch leaves the
// checkpoint of the batch before it byte for byte, removes its batch file,
// kills nothing it should not and leaves nothing running; a resumed run then
// submits every revision.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "platform/files.h"

namespace corvane::reliability {
namespace {

// Drives corvane seed in batches of 50 against a test server whose client is told to fail in a
// chosen way. SetUp builds the input from the revisions the server itself reports, so the tests
// know how many must be submitted. A test records some batches, sets faults and resumes; the
// checkpoint file beside the input carries the progress from one seed call to the next. Faults
// hold across runs until cleared, which expectResumedToTheEnd does before its own run, so it comes
// last in a test.
class SeedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.set("pull.concurrency", "16");
    server_.set("pull.ms-per-transfer", "1");
    std::string list;
    for (const std::string& line : server_.verifyReports({"verify", "-q", "//..."})) {
      // A report names its revision before the first " - "; only that part belongs in the input,
      // one revision to a line.
      list += line.substr(0, line.find(" - ")) + "\n";
      ++revisions_;
    }
    // At least 301 revisions make seven batches of 50, so a run that stops after two or four
    // batches leaves work to resume. A shorter list fails here and the test body does not run.
    ASSERT_GT(revisions_, 300);
    input_ = ws_.write("revs.txt", list);
    checkpoint_ = input_ + ".corvane.json";
  }

  Outcome seed(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"seed", "--input",          input_,   "--batch-size",
                                     "50",   "--max-pull-queue", "100000", "--poll-interval",
                                     "10ms"};
    for (const std::string& f : clientFlags(server_)) {
      args.push_back(f);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return ws_.corvane(args);
  }

  // A failed batch: its text names the batch and the batch file in TMPDIR.
  void expectBatchFailure(const Outcome& o, int batch, const std::string& rest) {
    // The batch file's name is matched in two pieces, up to "corvane-batch-" here and from ".txt"
    // below, because the part between is not known to the test.
    expectFailure(o, "batch " + std::to_string(batch) + ": dv -x " + ws_.tmp() +
                         platform::kPathSeparator + "corvane-batch-");
    EXPECT_NE(o.err.find(".txt verify -qt --only MISSING: " + rest), std::string::npos) << o.err;
  }

  // Resumes without faults to the end: every revision of the input submitted.
  void expectResumedToTheEnd() {
    server_.clearFaults();
    const Outcome o = seed({"--resume"});
    ASSERT_TRUE(o.succeeded()) << o.describe();
    const std::string done = testing::readFile(checkpoint_);
    // The comma closes the number: without it, a count of 500 would also match 5000.
    EXPECT_NE(done.find("\"processed\": " + std::to_string(revisions_) + ","), std::string::npos)
        << done;
    EXPECT_EQ(done.find("\"completed_at\": \"0001-01-01T00:00:00Z\""), std::string::npos) << done;
    // The checkpoint is only corvane's own account, so the server is asked as well.
    EXPECT_EQ(server_.stillMissing(input_), std::vector<std::string>{});
    expectNothingLeft(ws_.path("."), ws_.tmp());
  }

  // Declared before server_, whose initializer calls ws_.path(): members are built in this order.
  Workspace ws_;
  Server server_{ws_.path("server"),
                 {"--revisions", "1000", "--missing", "0.5", "--seed", "9", "--no-other-depots"}};
  std::string input_;
  std::string checkpoint_;
  int revisions_ = 0;
};

TEST_F(SeedFaults, AFailedBatchKeepsTheCheckpointOfTheBatchBefore) {
  ASSERT_TRUE(seed({"--max-batches", "2"}).succeeded());
  const std::string recorded = testing::readFile(checkpoint_);
  struct Case {
    std::vector<std::string> fault;
    std::string rest;
  };
  // Each fault needs at least three elements, since the trace in the loop reads the second and
  // third.
  const std::vector<Case> cases = {
      {{"transfer", "die", "3"}, clientDiedStatus() + ": "},
      {{"transfer", "exit", "2", "replica unreachable"}, "exit status 2: replica unreachable"},
      {{"transfer", "exit", "1", "license expired"}, "exit status 1: license expired"},
      {{"transfer", "exit", "255"}, "exit status 255: "},
      {{"transfer", "exit-after", "3", "late"}, "exit status 3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault[1] + " " + c.fault[2]);
    server_.clearFaults();
    server_.fault(c.fault);
    // The number stays 3 in each round: a failed batch is not recorded, so the next resume starts
    // again after batch 2.
    expectBatchFailure(seed({"--resume"}), 3, c.rest);
    expectFile(checkpoint_, recorded);
    expectNothingLeft(ws_.path("."), ws_.tmp());
  }
  expectResumedToTheEnd();
}

TEST_F(SeedFaults, AFailedQueueQueryEndsTheRunAfterTheBatchWasRecorded) {
  server_.fault({"pull", "exit", "2", "replica down"});
  // No batch limit is given, so a recorded count of 1 shows that the failed query ended the run.
  const Outcome first = seed();
  expectFailure(first, "dv pull -lsh: exit status 2: replica down");
  EXPECT_NE(testing::readFile(checkpoint_).find("\"batches\": 1,"), std::string::npos);
  expectNothingLeft(ws_.path("."), ws_.tmp());

  server_.clearFaults();
  server_.fault({"pull", "die", "0"});
  const std::string recorded = testing::readFile(checkpoint_);
  // The resumed run submits and records batch 2 before its own query fails, so the count moves
  // from 1 to 2.
  const Outcome second = seed({"--resume"});
  expectFailure(second, "dv pull -lsh: " + clientDiedStatus() + ": ");
  EXPECT_NE(testing::readFile(checkpoint_).find("\"batches\": 2,"), std::string::npos);
  expectNothingLeft(ws_.path("."), ws_.tmp());
  EXPECT_NE(recorded, testing::readFile(checkpoint_));
  expectResumedToTheEnd();
}

TEST_F(SeedFaults, GarbageAroundTheReportsIsLoggedAfterStatusZeroAndFailsAfterStatusOne) {
  const std::vector<std::vector<std::string>> faults = {
      {"pull", "garbage", "3"},          {"pull", "invalid-utf8", "2"},
      {"pull", "long-line", "5242880"},  {"transfer", "garbage", "2"},
      {"transfer", "invalid-utf8", "2"}, {"*", "noise", "4"},
  };
  // Nothing is cleared between these calls: the runs below meet all the faults together.
  for (const auto& f : faults) {
    server_.fault(f);
  }
  server_.set("crlf", "yes");
  // Status 0: the batches count, and what else the client said is logged.
  server_.set("transfer.exit-on-report", "no");
  const Outcome zero = seed({"--max-batches", "2"});
  ASSERT_TRUE(zero.succeeded()) << zero.describe();
  EXPECT_NE(zero.err.find(" verify -qt --only MISSING succeeded but printed "), std::string::npos)
      << zero.describe();
  const std::string recorded = testing::readFile(checkpoint_);

  // Status 1 with those lines is a failed batch, not recorded.
  server_.fault({"transfer", "exit-after", "1"});
  // The garbage faults are still set, so status 1 comes with lines that are not reports.
  expectBatchFailure(seed({"--resume"}), 3, "exit status 1: ");
  expectFile(checkpoint_, recorded);

  // Status 1 after nothing but reports is the client's way of saying it
  // scheduled transfers.
  server_.clearFaults();
  server_.set("transfer.exit-on-report", "yes");
  // The limit includes the two batches already recorded: the checkpoint must then say 4, not 6.
  const Outcome one = seed({"--resume", "--max-batches", "4"});
  ASSERT_TRUE(one.succeeded()) << one.describe();
  EXPECT_NE(testing::readFile(checkpoint_).find("\"batches\": 4,"), std::string::npos);
  expectResumedToTheEnd();
}

}  // namespace
}  // namespace corvane::reliability
