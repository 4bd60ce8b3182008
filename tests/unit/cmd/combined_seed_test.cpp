// The combined mode's seeding job against the client played in process: a
// discovery writes the input first, or runs alone.
#include "cmd/combined_seed.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../testlib/scoped_tmpdir.h"
#include "../testlib/fake_client.h"
#include "../testlib/log_lines.h"
#include "../testlib/manual_clock.h"
#include "../testlib/temp_dir.h"
#include "seed/checkpoint.h"
#include "util/format.h"

namespace corvane::cmd {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FakeClient;
using corvane::testing::fixedTime;
using corvane::testing::logLines;
using corvane::testing::out;
using corvane::testing::readFile;

// SetUp appends a depot path to this prefix, and the fake client replies only to the command line
// that results.
constexpr const char* kVerify = "verify -q --only MISSING ";

// Counts line feeds, so a last line without one would not be counted.
std::ptrdiff_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The depot path list has three lines, each scan reports four revisions; the
// batch verify copies the batches it gets, the queue is empty.
class CombinedSeed : public ::testing::Test {
 protected:
  // Everything a run needs is prepared here: the path list, one scan reply per listed path, the
  // batch verify, the queue report and the settings.
  void SetUp() override {
    fs::create_directories(tmp_);
    dir_.write("paths.txt", "//d/a/...\n//d/b/...\n//d/c/...\n");
    // Three paths with four revisions each give the 12 that the tests expect, from //d/a/f1.c#1 to
    // //d/c/f4.c#1.
    for (const char* d : {"a", "b", "c"}) {
      std::string report;
      for (int i = 1; i <= 4; ++i) {
        report += "//d/" + std::string(d) + "/f" + std::to_string(i) + ".c#1 - MISSING!\n";
      }
      // The scan exits with status 1 when it has revisions to report, and the runs below still
      // have to succeed.
      client_.on(kVerify + std::string("//d/") + d + "/...", out(report).exitWith(1));
    }
    // The star stands for the batch file's name, which is args[1]. The file is read as the command
    // starts, and appending keeps the batches in the order they were submitted.
    client_
        .onMatch("-x * verify -qt --only MISSING",
                 out("").onStart([this](const std::vector<std::string>& args) {
                   submitted_ += readFile(args[1]);
                 }))
        .on("pull -lsh", out("File transfers: 0 active/0 total, bytes: 0 active/0 total.\n"));
    settings_.input = input_;
    settings_.pollInterval = std::chrono::seconds(1);
    // The first test passes the relative name paths.txt and expects the absolute one in the log,
    // so the working directory has to be the one holding that file.
    fs::current_path(dir_.path());
  }
  // TearDown runs before the fixture's members are destroyed, so the process has left the
  // temporary directory by the time dir_ goes away.
  void TearDown() override { fs::current_path(previous_); }

  // The logger lives only as long as this call, so the client is detached from it before returning
  // and keeps no dangling pointer. log_ holds the latest run alone, while submitted_ goes on
  // growing over the runs of a test.
  Status run(const DiscoverSettings& discovery, DiscoveryOnly only) {
    StringWriter log;
    Logger logger(log, LogLevel::Info, fixedTime);
    client_.logTo(&logger);
    Status s = seedWithDiscovery(root_, client_, logger, settings_, discovery, only);
    client_.logTo(nullptr);
    log_ = log.text();
    return s;
  }

  // The order of the members matters: previous_ is read before SetUp changes the directory, dir_
  // comes before the paths built from it, and clock_ before root_, which is made from it.
  fs::path previous_ = fs::current_path();
  testing::TempDir dir_;
  std::string tmp_ = dir_.file("tmp");
  testing::ScopedTmpdir tmpdir_{tmp_};
  testing::ManualClock clock_;
  const Cancel root_ = Cancel::background(clock_);
  FakeClient client_;
  std::string input_ = dir_.file("revs.txt");
  std::string paths_ = dir_.file("paths.txt");
  SeedSettings settings_;
  std::string submitted_;
  std::string log_;
};

// With absolute paths in the log; discovery only stops before any checkpoint
// and takes none, so it runs while another run holds it.
TEST_F(CombinedSeed, DiscoveryAloneWritesTheInputAndTouchesNoCheckpoint) {
  const std::string checkpoint = defaultCheckpointPath(input_);
  // The lock stays held in this variable until the test ends, so the run below succeeds only if it
  // does not claim the checkpoint itself.
  Result<platform::FileLock> other = claimCheckpoint(checkpoint);
  ASSERT_TRUE(other) << other.error().text();
  ASSERT_TRUE(run({.paths = "paths.txt", .workers = 3, .replace = false}, DiscoveryOnly::Yes))
      << log_;
  // The whole log is compared, so a further line from the seeding phase would fail the test.
  EXPECT_EQ(log_, logLines({"Discovering missing revisions from " + paths_ + " with 3 workers",
                            "Discovery wrote 12 missing revisions to " + input_}));
  EXPECT_EQ(lines(readFile(input_)), 12);
  EXPECT_EQ(client_.count("-x *"), 0U);
  EXPECT_FALSE(fs::exists(checkpoint));
}

TEST_F(CombinedSeed, DiscoveryThenSeedingOfWhatItFound) {
  ASSERT_TRUE(run({.paths = paths_, .workers = 2, .replace = false}, DiscoveryOnly::No)) << log_;
  // The batches put together equal the discovered input byte for byte: nothing is lost, repeated
  // or reordered on the way.
  EXPECT_EQ(submitted_, readFile(input_));
  EXPECT_EQ(lines(submitted_), 12);
  // Only the beginning is compared, because seeding logs its own lines after these two.
  EXPECT_TRUE(
      log_.starts_with(logLines({"Discovering missing revisions from " + paths_ + " with 2 workers",
                                 "Discovery wrote 12 missing revisions to " + input_})))
      << log_;
  const Result<Checkpoint> done = loadCheckpoint(defaultCheckpointPath(input_), input_);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->Processed, 12);
}

// An existing input is replaced only when allowed; a failed discovery is
// wrapped, and nothing is seeded.
TEST_F(CombinedSeed, AnExistingInputIsReplacedOnlyWhenAllowed) {
  dir_.write("revs.txt", "//d/old#1\n");
  const Status s = run({.paths = paths_, .workers = 2, .replace = false}, DiscoveryOnly::No);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "discover missing revisions: discovery output " + quote(input_) +
                                  " already exists; use --replace-input to overwrite it");
  EXPECT_TRUE(s.error().is(ErrorKind::AlreadyExists));
  // The announcement is logged before the refusal, and no line about written revisions follows it.
  EXPECT_EQ(log_, logLines({"Discovering missing revisions from " + paths_ + " with 2 workers"}));
  EXPECT_EQ(readFile(input_), "//d/old#1\n");
  EXPECT_EQ(submitted_, "");

  // Twelve lines, not thirteen, show that the old content was replaced rather than added to.
  ASSERT_TRUE(run({.paths = paths_, .workers = 2, .replace = true}, DiscoveryOnly::Yes)) << log_;
  EXPECT_EQ(lines(readFile(input_)), 12);
}

}  // namespace
}  // namespace corvane::cmd
