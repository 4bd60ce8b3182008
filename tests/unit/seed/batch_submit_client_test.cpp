// Batch submission against the test child playing the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../../support/testchild.h"
#include "../testlib/temp_dir.h"
#include "scoped_tmpdir.h"
#include "platform/files.h"
#include "platform/process.h"
#include "seed/batch_submit.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane {
namespace {

using corvane::testing::readFile;
using corvane::testing::ScopedEnv;
using corvane::testing::ScopedTmpdir;
using corvane::testing::TempDir;
using corvane::testing::testChildPath;

RevisionList batchOf(const std::vector<std::string>& revisions) {
  RevisionList out;
  for (const std::string& r : revisions) {
    out.push_back(r);
  }
  return out;
}

// The client is the test child; the system's temporary directory is a fresh
// one of the test's own, so anything left behind there shows.
class VerifyBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(tmp_); }

  // The verify command copies the arguments file it receives, prints `output`
  // and ends with the status.
  void client(const std::string& actions) {
    script_.emplace("CORVANE_TESTCHILD_SCRIPT",
                    dir_.write("scenario.txt", "*-x * verify -qt --only MISSING => append-file:{" +
                                                   std::string(argIndex_) + "}>" + copyPath_ + " " +
                                                   actions + "\n"));
  }
  [[nodiscard]] std::vector<std::string> recorded() const {
    std::vector<std::string> out;
    const std::string text = readFile(recordPath_);
    for (const std::string_view l : split(text, '\n')) {
      if (!l.empty()) {
        out.emplace_back(l);
      }
    }
    return out;
  }
  [[nodiscard]] std::vector<std::string> leftInTmp() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  TempDir dir_;
  std::string tmp_ = dir_.file("tmp");
  ScopedTmpdir tmpdir_{tmp_};
  std::string recordPath_ = dir_.file("record.txt");
  std::string copyPath_ = dir_.file("copy.txt");
  ScopedEnv record_{"CORVANE_TESTCHILD_RECORD", recordPath_};
  std::optional<ScopedEnv> script_;
  const char* argIndex_ = "2";
  StringWriter log_;
  Logger logger_{log_, LogLevel::Info, [] { return LocalTime{}; }};
  DvClient client_{.bin = testChildPath(), .port = {}, .user = {}, .logger = &logger_};
};

TEST_F(VerifyBatchTest, SendsTheBatchInAFileRemovedAfterwards) {
  client_.port = "srv:1666";
  client_.user = "ann";
  argIndex_ = "6";  // after -p srv:1666 -u ann -x
  client("out:\"//d/a.c#1 - MISSING!\\n//d/b.c#2 - ok\\n//d/c.c#3 - BAD!\\n\"");
  const Result<std::int64_t> n = verifyBatch(Cancel::background(), client_,
                                             batchOf({"//d/a.c#1", "//d/b c.c#2", "//d/c.c#3"}));
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(readFile(copyPath_), "//d/a.c#1\n//d/b c.c#2\n//d/c.c#3\n");

  const std::vector<std::string> runs = recorded();
  ASSERT_EQ(runs.size(), 1u);
  // The record puts an argument with a backslash (any Windows path) in
  // double quotes with backslash escapes.
  const std::string start = platform::joinPath(tmp_, "corvane-batch-");
  const bool quoted = start.find_first_of(" \"\\") != std::string::npos;
  const std::string shown = quoted ? quote(start).substr(0, quote(start).size() - 1) : start;
  EXPECT_TRUE(runs[0].starts_with("-p srv:1666 -u ann -x " + shown)) << runs[0];
  EXPECT_TRUE(runs[0].ends_with(std::string(".txt") + (quoted ? "\"" : "") +
                                " verify -qt --only MISSING"))
      << runs[0];
  EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
}

TEST_F(VerifyBatchTest, TheBatchFileIsReadableByItsOwnerOnly) {
  if (!platform::kPermissionBits) {
    GTEST_SKIP() << "no permission bits here; an owner-only ACL keeps the file private";
  }
  // The child reports the file's mode through the failure text.
  client("mode:{2} exit:2");
  const Result<std::int64_t> n = verifyBatch(Cancel::background(), client_, batchOf({"//d/a#1"}));
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().text().ends_with(": exit status 2: 600")) << n.error().text();
}

TEST_F(VerifyBatchTest, ExitStatusOneIsASuccessOnlyWhenEveryLineIsAccountedFor) {
  const std::string kReplica =
      R"(err:"//d/a#1 - edit change 3 (text) 9F2C MISSING! (transfer scheduled)\n)"
      R"(//d/b#1 - edit change 4 (text) 77AA BAD! (transfer scheduled)\n)";
  const struct {
    const char* name;
    std::string actions;
    std::optional<std::int64_t> want;  // nullopt: the batch fails
    const char* failure;               // how the runner's error ends
    const char* warning;               // the one warning logged, if any
  } cases[] = {
      {"status 1 with transfers", "out:\"//d/a#1 - MISSING!\\n\" err:\"//d/b#1 - BAD!\\n\" exit:1",
       2, "", ""},
      {"status 1 with the replica's long reports", kReplica + "\" exit:1", 2, "", ""},
      {"status 1 with transfers and a pattern that matched nothing",
       kReplica + "//d/gone#3 - no such file(s).\\n\" exit:1", 2, "",
       "Ignoring dv verify diagnostic: //d/gone#3 - no such file(s)."},
      {"status 1 with transfers and a revision that verified fine",
       kReplica + "//d/c#2 - edit change 5 (text) CF1DCB7A02E5B0C117CFCB2E6B778272\\n\" exit:1", 2,
       "", ""},
      {"status 1 with a report that announces no transfer", "out:\"//d/a#1 - missing\\n\" exit:1",
       std::nullopt, ": exit status 1: //d/a#1 - missing", ""},
      {"status 1 without", "out:\"//d/a#1 - ok\\n\" exit:1", std::nullopt,
       ": exit status 1: //d/a#1 - ok", ""},
      {"status 1 after usage text naming the words",
       "err:\"Usage: verify [-q] [-t] [--only BAD|MISSING] files...\\n\" exit:1", std::nullopt,
       ": exit status 1: Usage: verify [-q] [-t] [--only BAD|MISSING] files...", ""},
      {"status 1 after a transfer and a lost connection",
       "out:\"//d/a#1 - MISSING!\\nerror: Connection to replica lost; 39 revisions not "
       "verified\\n\" exit:1",
       std::nullopt,
       ": exit status 1: //d/a#1 - MISSING!\nerror: Connection to replica lost; 39 revisions not "
       "verified",
       ""},
      {"status 2 with transfers", "out:\"//d/a#1 - MISSING!\\n\" exit:2", std::nullopt,
       ": exit status 2: //d/a#1 - MISSING!", ""},
      {"killed with transfers", "out:\"//d/a#1 - MISSING!\\n\" signal:9", std::nullopt,
       ": signal: killed: //d/a#1 - MISSING!", ""},
      {"status 0 without", "", 0, "", ""},
      {"status 0 after a transfer and an error", "out:\"//d/a#1 - MISSING!\\nTCP receive failed.\\n\"",
       1, "", " verify -qt --only MISSING succeeded but printed 1 unrecognised lines; the first: "
              "TCP receive failed."},
  };
  for (const auto& c : cases) {
    if (!platform::kProcessSignals && c.actions.find("signal:") != std::string::npos) {
      continue;  // a child cannot die of a signal here
    }
    SCOPED_TRACE(c.name);
    client(c.actions);
    const std::size_t logged = log_.text().size();
    const Result<std::int64_t> n =
        verifyBatch(Cancel::background(), client_, batchOf({"//d/a#1", "//d/b#1"}));
    if (c.want) {
      ASSERT_TRUE(n) << n.error().text();
      EXPECT_EQ(*n, *c.want);
    } else {
      ASSERT_FALSE(n);
      EXPECT_TRUE(n.error().text().starts_with("dv -x " + platform::joinPath(tmp_, "corvane-batch-")))
          << n.error().text();
      EXPECT_TRUE(n.error().text().ends_with(c.failure)) << n.error().text();
      EXPECT_TRUE(n.error().is(ErrorKind::Process));
    }
    const std::string log = log_.text().substr(logged);
    if (*c.warning == '\0') {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(log.starts_with("time=")) << log;
      EXPECT_NE(log.find("level=warning msg=\""), std::string::npos) << log;
      EXPECT_TRUE(log.ends_with(std::string(c.warning) + "\"\n")) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
  }
}

TEST_F(VerifyBatchTest, AClientThatCannotStartFailsTheBatchAndLeavesNoFile) {
  client_.bin = dir_.file("no-such-dv");
  const Result<std::int64_t> n = verifyBatch(Cancel::background(), client_, batchOf({"//d/a#1"}));
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrorKind::NotFound)) << n.error().text();
  EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
}

TEST_F(VerifyBatchTest, AMissingTemporaryDirectoryFailsBeforeAnyClientRuns) {
  ScopedTmpdir gone(dir_.file("gone"));
  const Result<std::int64_t> n = verifyBatch(Cancel::background(), client_, batchOf({"//d/a#1"}));
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrorKind::NotFound)) << n.error().text();
  EXPECT_EQ(recorded(), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane
