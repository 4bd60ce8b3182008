// The real client's own lines (tests/data/real-client-output) read through
// corvane's readers, each the way its note in that folder's README says: the
// pure parsers first, then the same lines replayed by the test child through
// the runner, the scan, the batch submit and the throttle, with the streams
// and exit statuses the real client gives them.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../support/testchild.h"
#include "../testlib/scoped_tmpdir.h"
#include "../testlib/temp_dir.h"
#include "client/dv_client.h"
#include "client/patterns.h"
#include "discover/discover.h"
#include "paths/depots.h"
#include "paths/dirs.h"
#include "paths/sizing.h"
#include "seed/batch_submit.h"
#include "seed/throttle.h"
#include "util/strings.h"

namespace corvane {
namespace {

using corvane::testing::readFile;
using corvane::testing::ScopedEnv;
using corvane::testing::ScopedTmpdir;
using corvane::testing::TempDir;
using corvane::testing::testChildPath;

// Feeds captured client text from CORVANE_REAL_OUTPUT_DIR to the parsers and pins the results as
// literals, so changing a data file means changing the numbers here. The plain tests hand a file's
// text straight to a parser. The fixture tests write a scenario whose rules tie a command's
// arguments to files for its two output streams and an exit status, then make the call through
// DvClient and look at the result and the captured log. In those tests the scenario has to be set
// before the first client call.
std::string realPath(const std::string& name) {
  return (std::filesystem::path(CORVANE_REAL_OUTPUT_DIR) / name).string();
}

// One of the files, which must exist and hold at least one line.
std::string real(const std::string& name) {
  // Empty text has no final LF and fails here as well. A function that returns a value cannot use
  // ASSERT, so the caller still goes on with the text.
  const std::string text = readFile(realPath(name));
  EXPECT_TRUE(text.ends_with('\n')) << name;
  return text;
}

// The file's single line, without its LF.
std::string realLine(const std::string& name) {
  const std::string text = real(name);
  // The first LF must also be the last byte. For empty text both sides are npos and this passes,
  // which leaves that case to the check in real().
  EXPECT_EQ(text.find('\n'), text.size() - 1) << name << " holds more than one line";
  return std::string(trimUnicode(text));
}

TEST(RealOutput, DepotListingsAreReadOnlyInTheTaggedForm) {
  const Result<std::vector<paths::Depot>> untagged =
      paths::parseDepots(real("depots-untagged.txt"));
  // Untagged lines are no error: the parse succeeds with an empty list.
  ASSERT_TRUE(untagged) << untagged.error().text();
  EXPECT_TRUE(untagged->empty());
  // The tagged form with the keys public readers use, for the same depots.
  const Result<std::vector<paths::Depot>> tagged = paths::parseDepots(
      "... name depot\n... time 1707350400\n... type local\n... map depot/...\n"
      "... desc Default depot\n\n"
      "... name synctest\n... time 1703030400\n... type stream\n... map synctest/...\n"
      "... streamdepth 1\n... desc Synchronization test depot\n\n");
  ASSERT_TRUE(tagged) << tagged.error().text();
  ASSERT_EQ(tagged->size(), 2u);
  EXPECT_EQ((*tagged)[0].name, "depot");
  EXPECT_EQ((*tagged)[0].typeName, "local");
  EXPECT_EQ((*tagged)[1].name, "synctest");
  EXPECT_EQ((*tagged)[1].streamDepth, 1);
}

TEST(RealOutput, ANoSuchFilesLineIsADiagnosticAndTheBareOneNoDirectory) {
  const std::string line = realLine("dirs-no-such.txt");
  for (const std::string_view prefix : {std::string_view("//"), std::string_view("//depot/")}) {
    const paths::DirListing listing = paths::parseDirs(real("dirs-no-such.txt"), prefix);
    EXPECT_TRUE(listing.dirs.empty());
    EXPECT_EQ(listing.diagnostics, std::vector<std::string>{line});
  }
  const paths::DirListing bare = paths::parseDirs("No such file(s).\n", "//");
  EXPECT_TRUE(bare.dirs.empty());
  EXPECT_TRUE(bare.diagnostics.empty());
}

TEST(RealOutput, SizingLinesGiveTheirFileCount) {
  const struct {
    const char* file;
    const char* path;
    std::int64_t files;
  } cases[] = {{"sizes-sh-depot.txt", "//depot/...", 50550},
               {"sizes-sh-one-file.txt", "@=18170780", 1}};
  for (const auto& c : cases) {
    const std::string text = real(c.file);
    EXPECT_TRUE(text.starts_with(std::string(c.path) + " ")) << c.file;
    // The Result tells whether parsing failed, the optional inside it whether a count was found;
    // the comparison below fails on an empty optional.
    const Result<std::optional<std::int64_t>> count = paths::parseFileCount(text, c.path);
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(*count, c.files) << c.file;
  }
  // The sized path may itself hold blanks, and figures that look like a count.
  const std::string text = real("sizes-sh-depot.txt");
  const std::string path = "//depot/2 files of art/...";
  // The original path has no blank, so the text from the first blank on is everything after it. A
  // parser that looked for the first number before "files" would answer 2 here instead of 50550,
  // which is why the path is passed in.
  const Result<std::optional<std::int64_t>> count =
      paths::parseFileCount(path + text.substr(text.find(' ')), path);
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(*count, 50550);
}

TEST(RealOutput, AProblemReportNamesItsRevisionAndAFineLineNothing) {
  const std::string missing = realLine("verify-missing.txt");
  const std::string fine = realLine("verify-ok.txt");
  EXPECT_EQ(patterns::missingRevision(missing), "//depot/old_project/foo.txt#2");
  EXPECT_EQ(patterns::missingRevision(fine), std::nullopt);
  EXPECT_EQ(countTransfers(real("verify-missing.txt")), 1);
  EXPECT_EQ(countTransfers(real("verify-ok.txt")), 0);
  // The suffix neither hides the line nor counts it twice: one report with it and one fine line
  // still make 1.
  EXPECT_EQ(countTransfers(missing + " (transfer scheduled)\n" + fine + "\n"), 1);
  // File paths may hold blanks.
  std::string blank = missing;
  // 11 is the length of old_project. Should the data file lose that name, find gives npos and
  // replace throws.
  blank.replace(blank.find("old_project"), 11, "old project");
  EXPECT_EQ(patterns::missingRevision(blank), "//depot/old project/foo.txt#2");
}

TEST(RealOutput, TheStatusLineIsReadAndTheTaggedFiguresAreNot) {
  const Result<QueueStatus> plain = parseQueueStatus(real("pull-ls.txt"), "pull -ls");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(*plain, (QueueStatus{0, 0, "0", "0"}));
  // corvane never asks for the tagged form; a tagged answer is no status line.
  const Result<QueueStatus> tagged = parseQueueStatus(real("pull-ls-ztag.txt"));
  ASSERT_FALSE(tagged);
  // The error quotes the output with its LF escaped as a backslash and an n. Called without a
  // second argument, the parser names pull -lsh as the command.
  EXPECT_TRUE(tagged.error().text().starts_with(
      "could not parse dv pull -lsh output: \"... replicaTransfersActive 0\\n"))
      << tagged.error().text();
}

// Collects what the scan writes, adding nothing between pieces, so the LF after a revision in the
// expected text comes from the scan itself. Its write cannot fail.
class Sink final : public RevisionSink {
 public:
  Status write(std::string_view text) override {
    text_ += text;
    return ok();
  }
  std::string text_;
};

// The test child replays the files on the streams the real client uses.
class RealOutputReplayed : public ::testing::Test {
 protected:
  // tmpdir_ is built from this path before the directory exists; SetUp runs after the members are
  // constructed and before the test body.
  void SetUp() override { std::filesystem::create_directories(tmp_); }
  void scenario(const std::string& rules) {
    // A second call would drop the earlier setting before making the new one, and would write to
    // the same file name.
    script_.emplace("CORVANE_TESTCHILD_SCRIPT", dir_.write("scenario.txt", rules));
  }

  // The order of these members matters: tmp_ needs dir_, tmpdir_ needs tmp_, and client_ points to
  // logger_, which uses log_. Destruction runs backwards, so dir_ goes last.
  TempDir dir_;
  std::string tmp_ = dir_.file("tmp");
  ScopedTmpdir tmpdir_{tmp_};
  std::optional<ScopedEnv> script_;
  StringWriter log_;
  Logger logger_{log_, LogLevel::Info, [] { return LocalTime{}; }};
  DvClient client_{{.bin = testChildPath(), .port = {}, .user = {}}, &logger_};
};

TEST_F(RealOutputReplayed, TheScanTakesTheReportFromStandardErrorWithStatusOneAndAFineLineIsNone) {
  // The first rule puts the fine line on standard output and the report on standard error with
  // status 1; the second has the fine line alone and names no status.
  scenario("verify -q --only MISSING //depot/... => out-file:" + realPath("verify-ok.txt") +
           " err-file:" + realPath("verify-missing.txt") + " exit:1\n" +
           "verify -q --only MISSING //depot/graph/... => out-file:" + realPath("verify-ok.txt") +
           "\n");
  Sink sink;
  const ScanOutcome got = discoverMissing(client_, Cancel::background(), {"//depot/..."}, sink);
  // Status 1 must not become an error here, because a report came with it.
  ASSERT_TRUE(got.status) << got.status.error().text();
  EXPECT_EQ(got.found, 1);
  EXPECT_EQ(sink.text_, "//depot/old_project/foo.txt#2\n");
  Sink none;
  const ScanOutcome fine =
      discoverMissing(client_, Cancel::background(), {"//depot/graph/..."}, none);
  ASSERT_TRUE(fine.status) << fine.status.error().text();
  EXPECT_EQ(fine.found, 0);
  EXPECT_EQ(none.text_, "");
  // A revision that verified fine is neither a report nor an unknown line.
  EXPECT_EQ(log_.text(), "");
}

TEST_F(RealOutputReplayed, TheBatchCountsTheScheduledTransferWithStatusOne) {
  const std::string scheduled =
      dir_.write("scheduled.txt", realLine("verify-missing.txt") + " (transfer scheduled)\n");
  // The revision is not among the rule's arguments; the * matches whatever value follows -x.
  scenario("-x * verify -qt --only MISSING => err-file:" + scheduled + " exit:1\n");
  RevisionList batch;
  batch.push_back("//depot/old_project/foo.txt#2");
  const Result<std::int64_t> transfers = verifyBatch(Cancel::background(), client_, batch);
  ASSERT_TRUE(transfers) << transfers.error().text();
  EXPECT_EQ(*transfers, 1);
}

TEST_F(RealOutputReplayed, ADirectoryPatternWithoutMatchIsAWarningAndTheQueueIsRead) {
  scenario("dirs -D //depot/foo/bar/* => err-file:" + realPath("dirs-no-such.txt") + "\n" +
           "pull -lsh => out-file:" + realPath("pull-ls.txt") + "\n");
  const Result<std::vector<std::string>> dirs =
      paths::directories(client_, Cancel::background(), "//depot/foo/bar/*");
  // The diagnostic on standard error leaves the call successful with no directories; only the log
  // tells of it.
  ASSERT_TRUE(dirs) << dirs.error().text();
  EXPECT_TRUE(dirs->empty());
  EXPECT_NE(log_.text().find("level=warning msg=\"Ignoring dv dirs diagnostic: "
                             "//depot/foo/bar/* - no such file(s).\""),
            std::string::npos)
      << log_.text();
  const Result<QueueStatus> q = queueStatus(client_, Cancel::background());
  ASSERT_TRUE(q) << q.error().text();
  EXPECT_EQ(q->total, 0);
}

}  // namespace
}  // namespace corvane
