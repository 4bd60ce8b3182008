// SIGKILL at random moments of `paths` and `discover`: whenever the kill
// comes, the output is either absent (or, with --replace, the old file) or
// complete, and the only debris are temporary files of the documented
// patterns. (Seeding's kills and resumes are tested end to end beside the
// other seed flows.)
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"

namespace corvane::reliability {
namespace {

struct Tally {
  int kills = 0;
  int absentOrOld = 0;  // killed before the rename
  int complete = 0;     // the rename had happened
  int debris = 0;       // temporary files left, all of the documented patterns
  int orphans = 0;      // clients still running after the kill, ended by the test
};

// Checks and removes what a kill left in dir: files of the given patterns.
void sweepDebris(const std::string& dir, const std::vector<std::string>& patterns,
                 const std::vector<std::string>& keep, Tally& tally) {
  for (const std::string& f : filesBelow(dir)) {
    if (std::find(keep.begin(), keep.end(), f) != keep.end()) {
      continue;
    }
    const std::string name = std::filesystem::path(f).filename().string();
    const bool documented = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
      return matchesPattern(name, p);
    });
    EXPECT_TRUE(documented) << "unexpected file after a kill: " << f;
    ++tally.debris;
    std::filesystem::remove(std::filesystem::path(dir) / f);
  }
}

void record(const Tally& t) {
  ::testing::Test::RecordProperty("kills", t.kills);
  ::testing::Test::RecordProperty("absent_or_old", t.absentOrOld);
  ::testing::Test::RecordProperty("complete", t.complete);
  ::testing::Test::RecordProperty("debris", t.debris);
  ::testing::Test::RecordProperty("orphans", t.orphans);
  std::cout << "kills " << t.kills << ": output absent or old " << t.absentOrOld << ", complete "
            << t.complete << ", temporary files left " << t.debris << ", orphaned clients "
            << t.orphans << "\n";
}

// Kill moments spread over the length of a clean run, and a bit beyond.
std::chrono::microseconds randomMoment(std::mt19937& random, std::chrono::milliseconds clean) {
  const auto span = std::max<std::int64_t>(2000, 1200 * clean.count());
  return std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, span)(random));
}

constexpr int kKills = 25;
constexpr auto kBudget = 60s;

TEST(KillPaths, TheOutputIsNeverPartial) {
  Workspace ws;
  // Local depots only, so every complete output is the same. Each depot's
  // root sizing hangs until the path timeout kills it, so every run splits
  // all three depots and lasts about one timeout, whatever the load.
  Server server(ws.path("server"), {"--revisions", "30000", "--local-depots", "3",
                                    "--no-other-depots", "--seed", "21"});
  server.fault({"sizes", "//*/*", "hang"});
  const std::string output = ws.path("out/paths.txt");
  std::vector<std::string> args = {"paths", "-o", output, "--path-timeout", "1s"};
  for (const std::string& f : clientFlags(server)) {
    args.push_back(f);
  }
  const Outcome clean = ws.corvane(args);
  ASSERT_TRUE(clean.succeeded()) << clean.describe();
  const std::string reference = testing::readFile(output);
  ASSERT_EQ(sortedLines(reference).size(), 27u) << "not every depot was split: " << reference;

  std::mt19937 random(std::random_device{}());
  Tally tally;
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  for (; tally.kills < kKills && std::chrono::steady_clock::now() < deadline; ++tally.kills) {
    std::filesystem::remove(output);
    RunOptions options;
    options.killAfter = randomMoment(random, clean.took);
    const Outcome o = ws.corvane(args, options);
    if (const std::optional<std::string> now = contentOf(output)) {
      ASSERT_EQ(*now, reference) << "after a kill at " << options.killAfter->count() << " us";
      ++tally.complete;
    } else {
      ++tally.absentOrOld;
    }
    sweepDebris(ws.path("out"), {".corvane-paths-*.txt"}, {"paths.txt"}, tally);
    EXPECT_EQ(filesBelow(ws.tmp()), std::vector<std::string>{});
    // A killed corvane cannot end its clients; a hanging one is ended here.
    tally.orphans += static_cast<int>(leftoverProcesses().size());
  }
  record(tally);
}

TEST(KillDiscover, TheOutputIsTheOldOneOrCompleteNeverPartial) {
  Workspace ws;
  Server server(ws.path("server"), {"--revisions", "60000", "--missing", "0.05",
                                    "--local-depots", "3", "--no-other-depots", "--seed", "22"});
  server.set("verify.us-per-revision", "30");
  std::string list;
  for (const char* depot : {"//depot/*/*", "//depot2/*/*", "//depot3/*/*"}) {
    for (const std::string& dir : sortedLines(server.dvsim({"dirs", "-D", depot}))) {
      list += dir + "/...\n";
    }
  }
  const std::string paths = ws.write("paths.txt", list);
  const std::string output = ws.path("out/revs.txt");
  const std::string old = "//old/file.c#1\n";
  std::vector<std::string> args = {"discover", "--paths", paths, "-o", output, "--replace"};
  for (const std::string& f : clientFlags(server)) {
    args.push_back(f);
  }
  const Outcome clean = ws.corvane(args);
  ASSERT_TRUE(clean.succeeded()) << clean.describe();
  const std::vector<std::string> reference = sortedLines(testing::readFile(output));
  ASSERT_GT(reference.size(), 1000u);

  std::mt19937 random(std::random_device{}());
  Tally tally;
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  for (; tally.kills < kKills && std::chrono::steady_clock::now() < deadline; ++tally.kills) {
    ws.write("out/revs.txt", old);
    RunOptions options;
    options.killAfter = randomMoment(random, clean.took);
    (void)ws.corvane(args, options);
    const std::optional<std::string> now = contentOf(output);
    ASSERT_TRUE(now.has_value()) << "the old output vanished";
    if (*now == old) {
      ++tally.absentOrOld;
    } else {
      ASSERT_TRUE(now->ends_with("\n"));
      ASSERT_EQ(sortedLines(*now), reference) << "after a kill at " << options.killAfter->count() << " us";
      ++tally.complete;
    }
    sweepDebris(ws.path("out"), {".corvane-discovery-*.txt", ".corvane-input-*.txt"},
                {"revs.txt"}, tally);
    EXPECT_EQ(filesBelow(ws.tmp()), std::vector<std::string>{});
    tally.orphans += static_cast<int>(leftoverProcesses(10s).size());
  }
  record(tally);
}

}  // namespace
}  // namespace corvane::reliability
