// Batch submission against the client played in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "../testlib/fake_client.h"
#include "../testlib/temp_dir.h"
#include "../testlib/scoped_tmpdir.h"
#include "platform/files.h"
#include "platform/process.h"
#include "seed/batch_submit.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane {
namespace {

using corvane::testing::FakeClient;
using corvane::testing::readFile;
using corvane::testing::Reply;
using corvane::testing::ScopedTmpdir;
using corvane::testing::TempDir;

// Keeps the given order, which is also the order of lines expected in the batch file.
RevisionList batchOf(const std::vector<std::string>& revisions) {
  RevisionList out;
  for (const std::string& r : revisions) {
    out.push_back(r);
  }
  return out;
}

// The system's temporary directory is a fresh one of the test's own, so
// anything left behind there shows.
class VerifyBatchTest : public ::testing::Test {
 protected:
  // tmpdir_ only names this directory, so it has to be created before a test runs; a batch cannot
  // write its file into a missing one.
  void SetUp() override { std::filesystem::create_directories(tmp_); }

  // The verify command keeps a copy of the arguments file it receives, then
  // replies.
  void client(Reply reply) {
    // One test installs a new reply for each case on the same client, so every call starts by
    // resetting it.
    client_.reset();
    client_.logTo(&logger_).onMatch("-x * verify -qt --only MISSING",
                                    reply.onStart([this](const std::vector<std::string>& args) {
                                      // The copy is taken while the client runs, because the file
                                      // is gone once verifyBatch returns. args[1] is the path that
                                      // follows -x. The text is appended, so a second run within a
                                      // test would show as extra lines.
                                      copy_ += readFile(args[1]);
                                    }));
  }
  // Bare names in whatever order the directory gives them; the tests only compare the list with an
  // empty one.
  [[nodiscard]] std::vector<std::string> leftInTmp() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  // The order of these members matters. tmp_ is built from dir_ and tmpdir_ from tmp_, while
  // logger_ writes to log_ and client_ uses logger_. Destruction runs the other way, so nothing
  // outlives what it depends on.
  TempDir dir_;
  std::string tmp_ = dir_.file("tmp");
  ScopedTmpdir tmpdir_{tmp_};
  std::string copy_;
  StringWriter log_;
  // The clock returns a default LocalTime, so log lines do not depend on when the test runs.
  Logger logger_{log_, LogLevel::Info, [] { return LocalTime{}; }};
  FakeClient client_;
};

TEST_F(VerifyBatchTest, SendsTheBatchInAFileRemovedAfterwards) {
  // Two of these three lines report MISSING! or BAD!, which gives the count of 2 below. The count
  // comes from this output, not from the names in the batch.
  client(testing::out("//d/a.c#1 - MISSING!\n//d/b.c#2 - ok\n//d/c.c#3 - BAD!\n"));
  const Result<std::int64_t> n = verifyBatch(Cancel::background(), client_,
                                             batchOf({"//d/a.c#1", "//d/b c.c#2", "//d/c.c#3"}));
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2);
  // One revision to a line, without quoting: the blank in "b c.c" reaches the client as it is.
  EXPECT_EQ(copy_, "//d/a.c#1\n//d/b c.c#2\n//d/c.c#3\n");

  const std::vector<std::vector<std::string>> runs = client_.argumentLists();
  ASSERT_EQ(runs.size(), 1u);
  // The size is asserted first because the lines below index up to 1 and then take everything from
  // index 2 as the fixed part of the command.
  ASSERT_EQ(runs[0].size(), 6u);
  EXPECT_EQ(runs[0][0], "-x");
  EXPECT_TRUE(runs[0][1].starts_with(platform::joinPath(tmp_, "corvane-batch-"))) << runs[0][1];
  EXPECT_TRUE(runs[0][1].ends_with(".txt")) << runs[0][1];
  EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 2, runs[0].end()),
            (std::vector<std::string>{"verify", "-qt", "--only", "MISSING"}));
  EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
}

TEST_F(VerifyBatchTest, TheBatchFileIsReadableByItsOwnerOnly) {
  if (!platform::kPermissionBits) {
    GTEST_SKIP() << "no permission bits here; an owner-only ACL keeps the file private";
  }
  std::filesystem::perms mode{};
  // The rule is set without the helper because the mode has to be read while the file still
  // exists. Exit status 2 makes the batch fail, which does not matter to the permissions.
  client_.onMatch("-x *", Reply{}.exitWith(2).onStart([&](const std::vector<std::string>& args) {
    mode = std::filesystem::status(args[1]).permissions();
  }));
  const Result<std::int64_t> n = verifyBatch(Cancel::background(), client_, batchOf({"//d/a#1"}));
  ASSERT_FALSE(n);
  // An exact comparison: one extra bit for the group or for others fails the test.
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(VerifyBatchTest, ExitStatusOneIsASuccessOnlyWhenEveryLineIsAccountedFor) {
  // Two long reports, one MISSING! and one BAD!. Cases that add a harmless line to them still
  // expect 2.
  const std::string kReplica =
      "//d/a#1 - edit change 3 (text) 9F2C MISSING! (transfer scheduled)\n"
      "//d/b#1 - edit change 4 (text) 77AA BAD! (transfer scheduled)\n";
  const struct {
    const char* name;
    Reply reply;
    std::optional<std::int64_t> want;  // nullopt: the batch fails
    const char* failure;               // how the runner's error ends
    const char* warning;               // the one warning logged, if any
  } cases[] = {
      {"status 1 with transfers",
       testing::out("//d/a#1 - MISSING!\n").err("//d/b#1 - BAD!\n").exitWith(1), 2, "", ""},
      {"status 1 with the replica's long reports", testing::err(kReplica).exitWith(1), 2, "", ""},
      {"status 1 with transfers and a pattern that matched nothing",
       testing::err(kReplica + "//d/gone#3 - no such file(s).\n").exitWith(1), 2, "",
       "Ignoring dv verify diagnostic: //d/gone#3 - no such file(s)."},
      {"status 1 with transfers and a revision that verified fine",
       testing::err(kReplica + "//d/c#2 - edit change 5 (text) CF1DCB7A02E5B0C117CFCB2E6B778272\n")
           .exitWith(1),
       2, "", ""},
      {"status 1 with a report that announces no transfer",
       testing::out("//d/a#1 - missing\n").exitWith(1), std::nullopt,
       ": exit status 1: //d/a#1 - missing", ""},
      {"status 1 without", testing::out("//d/a#1 - ok\n").exitWith(1), std::nullopt,
       ": exit status 1: //d/a#1 - ok", ""},
      {"status 1 after usage text naming the words",
       testing::err("Usage: verify [-q] [-t] [--only BAD|MISSING] files...\n").exitWith(1),
       std::nullopt, ": exit status 1: Usage: verify [-q] [-t] [--only BAD|MISSING] files...", ""},
      {"status 1 after a transfer and a lost connection",
       testing::out("//d/a#1 - MISSING!\nerror: Connection to replica lost; 39 revisions not "
                    "verified\n")
           .exitWith(1),
       std::nullopt,
       ": exit status 1: //d/a#1 - MISSING!\nerror: Connection to replica lost; 39 revisions not "
       "verified",
       ""},
      {"status 2 with transfers", testing::out("//d/a#1 - MISSING!\n").exitWith(2), std::nullopt,
       ": exit status 2: //d/a#1 - MISSING!", ""},
      {"killed with transfers", testing::out("//d/a#1 - MISSING!\n").killedBy(9), std::nullopt,
       ": signal: killed: //d/a#1 - MISSING!", ""},
      {"status 0 without", Reply{}, 0, "", ""},
      {"status 0 after a transfer and an error",
       testing::out("//d/a#1 - MISSING!\nTCP receive failed.\n"), 1, "",
       " verify -qt --only MISSING succeeded but printed 1 unrecognised lines; the first: "
       "TCP receive failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client(c.reply);
    // log_ keeps the text of earlier cases, so only what follows this length belongs to the
    // current one.
    const std::size_t logged = log_.text().size();
    const Result<std::int64_t> n =
        verifyBatch(Cancel::background(), client_, batchOf({"//d/a#1", "//d/b#1"}));
    // Tests whether a count is wanted, not whether it is nonzero: the case with status 0 and no
    // output wants a success with 0.
    if (c.want) {
      ASSERT_TRUE(n) << n.error().text();
      EXPECT_EQ(*n, *c.want);
    } else {
      ASSERT_FALSE(n);
      // The middle of the message holds the generated file name, which the test cannot know, so
      // only its start and end are compared.
      EXPECT_TRUE(
          n.error().text().starts_with("dv -x " + platform::joinPath(tmp_, "corvane-batch-")))
          << n.error().text();
      EXPECT_TRUE(n.error().text().ends_with(c.failure)) << n.error().text();
      EXPECT_TRUE(n.error().is(ErrorKind::Process));
    }
    const std::string log = log_.text().substr(logged);
    // An empty string means that the case may log nothing at all.
    if (*c.warning == '\0') {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(log.starts_with("time=")) << log;
      EXPECT_NE(log.find("level=warning msg=\""), std::string::npos) << log;
      // The wanted text is the tail of the quoted message, so only the closing quote and the line
      // feed may follow it.
      EXPECT_TRUE(log.ends_with(std::string(c.warning) + "\"\n")) << log;
      // One line feed means one record; a second warning would fail here.
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
    // Checked for each case, since the file must go after a failure as well as after a success.
    EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
  }
}

TEST_F(VerifyBatchTest, AClientThatCannotStartFailsTheBatchAndLeavesNoFile) {
  // There is no exit status when the process never starts, so the error's own kind, NotFound, has
  // to reach the caller.
  client(Reply{}.cannotStart(Error(ErrorKind::NotFound, "start \"dv\": not found")));
  const Result<std::int64_t> n = verifyBatch(Cancel::background(), client_, batchOf({"//d/a#1"}));
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrorKind::NotFound)) << n.error().text();
  EXPECT_EQ(leftInTmp(), std::vector<std::string>{});
}

TEST_F(VerifyBatchTest, AMissingTemporaryDirectoryFailsBeforeAnyClientRuns) {
  // Redirects the temporary directory again, over the fixture's redirection, to a name that was
  // never created.
  ScopedTmpdir gone(dir_.file("gone"));
  const Result<std::int64_t> n = verifyBatch(Cancel::background(), client_, batchOf({"//d/a#1"}));
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrorKind::NotFound)) << n.error().text();
  // No call was recorded, so the NotFound comes from preparing the batch file and not from the
  // client.
  EXPECT_TRUE(client_.calls().empty());
}

}  // namespace
}  // namespace corvane
