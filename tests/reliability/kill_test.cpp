// SIGKILL, SIGINT and SIGTERM at random moments of `paths` and `discover`:
// whenever the signal comes, the output is either absent (or, with --replace,
// the old file) or complete. After a SIGKILL the only debris are temporary
// files of the documented patterns; an interrupt leaves nothing but the
// discovery's journal, no client, and ends corvane by that signal. A
// discovery killed at random moments and resumed each time finds what an
// uninterrupted one finds, scanning no recorded line again. Seeding is
// interrupted at random moments too and resumed each time until nothing is
// lost.
// (Seeding's SIGKILLs and resumes are tested end to end beside the other seed
// flows.)
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "checks.h"
#include "discover/journal_format.h"
#include "harness.h"
#include "../support/random_seed.h"

namespace corvane::reliability {
namespace {

struct Tally {
  int kills = 0;        // signals sent, of every kind
  int interrupts = 0;   // of them SIGINT or SIGTERM
  int absentOrOld = 0;  // killed before the rename
  int complete = 0;     // the rename had happened
  int debris = 0;       // temporary files left, all of the documented patterns
  int orphans = 0;      // clients still running after the kill, ended by the test
};

// SIGKILL, SIGINT or SIGTERM, as likely each.
int randomSignal(std::mt19937& random) {
  const int kinds[] = {SIGKILL, SIGINT, SIGTERM};
  return kinds[std::uniform_int_distribution<int>(0, 2)(random)];
}

// An interrupt ends corvane through its clean-up: by that very signal (or by
// its own end, when it came too late), with nothing left behind.
void expectCleanInterrupt(const Outcome& o, int sig, int debrisBefore, int orphansNow,
                          const Tally& tally) {
  EXPECT_TRUE(o.succeeded() || (!o.exited && o.code == sig)) << o.describe();
  EXPECT_EQ(tally.debris, debrisBefore) << "an interrupt left temporary files";
  EXPECT_EQ(orphansNow, 0) << "an interrupt left clients running";
}

// Checks and removes what a kill left in dir: files of the given patterns.
void sweepDebris(const std::string& dir, const std::vector<std::string>& patterns,
                 const std::vector<std::string>& keep, Tally& tally) {
  for (const std::string& f : filesBelow(dir)) {
    if (std::find(keep.begin(), keep.end(), f) != keep.end()) {
      continue;
    }
    const std::string name = std::filesystem::path(f).filename().string();
    const bool documented =
        std::any_of(patterns.begin(), patterns.end(),
                    [&](const std::string& p) { return matchesPattern(name, p); });
    EXPECT_TRUE(documented) << "unexpected file after a kill: " << f;
    ++tally.debris;
    std::filesystem::remove(std::filesystem::path(dir) / f);
  }
}

void record(const Tally& t) {
  ::testing::Test::RecordProperty("kills", t.kills);
  ::testing::Test::RecordProperty("interrupts", t.interrupts);
  ::testing::Test::RecordProperty("absent_or_old", t.absentOrOld);
  ::testing::Test::RecordProperty("complete", t.complete);
  ::testing::Test::RecordProperty("debris", t.debris);
  ::testing::Test::RecordProperty("orphans", t.orphans);
  std::cout << "signals " << t.kills << " (" << t.interrupts
            << " SIGINT or SIGTERM): output absent or old " << t.absentOrOld << ", complete "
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

  std::mt19937 random(testing::randomSeed());
  Tally tally;
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  for (; tally.kills < kKills && std::chrono::steady_clock::now() < deadline; ++tally.kills) {
    std::filesystem::remove(output);
    RunOptions options;
    options.killAfter = randomMoment(random, clean.took);
    const int sig = randomSignal(random);
    options.signal = sig;
    const Outcome o = ws.corvane(args, options);
    if (const std::optional<std::string> now = contentOf(output)) {
      ASSERT_EQ(*now, reference) << "after signal " << sig << " at " << options.killAfter->count()
                                 << " us";
      ++tally.complete;
    } else {
      ++tally.absentOrOld;
    }
    const int debris = tally.debris;
    sweepDebris(ws.path("out"), {".corvane-paths-*.txt"}, {"paths.txt"}, tally);
    EXPECT_EQ(filesBelow(ws.tmp()), std::vector<std::string>{});
    // A killed corvane cannot end its clients; a hanging one is ended here.
    const int orphans = static_cast<int>(leftoverProcesses().size());
    tally.orphans += orphans;
    if (sig != SIGKILL) {
      ++tally.interrupts;
      expectCleanInterrupt(o, sig, debris, orphans, tally);
    }
  }
  record(tally);
}

TEST(KillDiscover, TheOutputIsTheOldOneOrCompleteNeverPartial) {
  Workspace ws;
  Server server(ws.path("server"), {"--revisions", "60000", "--missing", "0.05", "--local-depots",
                                    "3", "--no-other-depots", "--seed", "22"});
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

  std::mt19937 random(testing::randomSeed());
  Tally tally;
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  for (; tally.kills < kKills && std::chrono::steady_clock::now() < deadline; ++tally.kills) {
    ws.write("out/revs.txt", old);
    RunOptions options;
    options.killAfter = randomMoment(random, clean.took);
    const int sig = randomSignal(random);
    options.signal = sig;
    const Outcome o = ws.corvane(args, options);
    const std::optional<std::string> now = contentOf(output);
    ASSERT_TRUE(now.has_value()) << "the old output vanished";
    if (*now == old) {
      ++tally.absentOrOld;
    } else {
      ASSERT_TRUE(now->ends_with("\n"));
      ASSERT_EQ(sortedLines(*now), reference)
          << "after a kill at " << options.killAfter->count() << " us";
      ++tally.complete;
    }
    const int debris = tally.debris;
    // The journal stays for a resume (this run has none: the next one replaces it).
    sweepDebris(ws.path("out"), {".corvane-discovery-*.txt", ".corvane-input-*.txt"},
                {"revs.txt", ".revs.txt.corvane-journal"}, tally);
    EXPECT_EQ(filesBelow(ws.tmp()), std::vector<std::string>{});
    if (sig == SIGKILL) {
      tally.orphans += static_cast<int>(leftoverProcesses(10s).size());
    } else {
      // No waiting here: an interrupted corvane has ended its clients itself.
      const int orphans = static_cast<int>(leftoverProcesses().size());
      tally.orphans += orphans;
      ++tally.interrupts;
      expectCleanInterrupt(o, sig, debris, orphans, tally);
    }
  }
  record(tally);
}

// The lines a discovery journal records, as the next resume reads them.
std::set<std::int64_t> journalLines(const std::string& journal) {
  std::set<std::int64_t> lines;
  const std::optional<std::string> bytes = contentOf(journal);
  if (!bytes) {
    return lines;
  }
  auto at = std::make_shared<std::size_t>(0);
  discover::journal::FrameReader reader(
      [&bytes, at](char* buffer, std::size_t n) -> Result<std::size_t> {
        const std::size_t got = bytes->copy(buffer, n, *at);
        *at += got;
        return got;
      });
  discover::journal::Contents contents;
  while (true) {
    Result<std::optional<discover::journal::Frame>> frame = reader.next();
    if (!frame || !*frame || !contents.add(**frame)) {
      break;
    }
  }
  for (const discover::journal::RecordedLine& r : contents.recorded()) {
    lines.insert(r.line);
  }
  return lines;
}

// Killed (SIGKILL, or SIGINT with its clean-up) at random moments and resumed
// each time, a discovery publishes exactly the revisions of an uninterrupted
// one, and no run scans a line that the journal it started from records
// (every client call goes through a wrapper that logs it).
TEST(KillDiscover, ResumedAfterEachKillItFindsTheSameRevisionsScanningNoRecordedLine) {
  Workspace ws;
  Server server(ws.path("server"), {"--revisions", "40000", "--missing", "0.05", "--local-depots",
                                    "3", "--no-other-depots", "--seed", "24"});
  server.set("verify.us-per-revision", "40");
  std::vector<std::string> specs;  // line N of the path list is specs[N - 1]
  for (const char* depot : {"//depot/*/*", "//depot2/*/*", "//depot3/*/*"}) {
    for (const std::string& dir : sortedLines(server.dvsim({"dirs", "-D", depot}))) {
      specs.push_back(dir + "/...");
    }
  }
  std::string list;
  for (const std::string& spec : specs) {
    list += spec + "\n";
  }
  const std::string paths = ws.write("paths.txt", list);
  const std::string output = ws.path("out/revs.txt");
  const std::string journal = ws.path("out/.revs.txt.corvane-journal");
  const std::string calls = ws.path("calls");
  std::filesystem::create_directories(calls);
  std::vector<std::string> args = {"discover", "--paths",     paths, "-o",
                                   output,     "--workers",   "4",   "--resume",
                                   "--dvbin",  testProgram(), "-p",  server.dir()};
  RunOptions wrapped;
  wrapped.env = {std::string(kWrapClientVariable) + "=" + dvsimProgram(),
                 std::string(kWrapLogVariable) + "=" + calls};

  const Outcome clean = ws.corvane(args, wrapped);
  ASSERT_TRUE(clean.succeeded()) << clean.describe();
  const std::vector<std::string> reference = sortedLines(testing::readFile(output));
  ASSERT_GT(reference.size(), 1000u);
  ASSERT_EQ(takeWrapperLog(calls).size(), specs.size());
  std::filesystem::remove(output);

  std::mt19937 random(testing::randomSeed());
  Tally tally;
  int runs = 0;
  std::size_t scans = 0;
  bool completed = false;
  bool lastKilledOutright = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!completed) {
    const std::set<std::int64_t> recorded = journalLines(journal);
    const std::optional<std::string> journalBefore = contentOf(journal);
    RunOptions options = wrapped;
    const bool kill = tally.kills < kKills * 2 && std::chrono::steady_clock::now() < deadline;
    const int sig = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? SIGKILL : SIGINT;
    if (kill) {
      // A fifth of a clean run at most, so that it takes several to finish.
      options.killAfter = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(
          0, std::max<std::int64_t>(50'000, 200 * clean.took.count()))(random));
      options.signal = sig;
    }
    const Outcome o = ws.corvane(args, options);
    ++runs;
    // An interrupt that comes once the output is published still ends
    // corvane by the signal; the run is done all the same.
    completed = o.succeeded() || std::filesystem::exists(output);
    lastKilledOutright = kill && sig == SIGKILL && !o.succeeded();
    if (kill && !completed) {
      ++tally.kills;  // a kill that stopped the run
    }
    const std::size_t lastLine =
        o.err.size() < 2 ? std::string::npos : o.err.rfind('\n', o.err.size() - 2);
    const std::string stop = o.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    if (kill && sig == SIGINT) {
      tally.interrupts += completed ? 0 : 1;
      EXPECT_TRUE(completed || (!o.exited && o.code == SIGINT)) << o.describe();
      // An interrupt ends every client itself and leaves only the journal.
      EXPECT_EQ(leftoverProcesses(), std::vector<std::string>{});
      // Its line says what --resume does, unless it came before the run
      // had opened the journal, which is then as it was (so early, even
      // before corvane handled signals, that it printed nothing), or after
      // it was done with it.
      if (completed) {
        EXPECT_FALSE(std::filesystem::exists(journal));
      } else if (o.err.empty() || stop == "stopped by SIGINT\n") {
        EXPECT_EQ(contentOf(journal), journalBefore);
      } else if (!completed) {
        EXPECT_TRUE(std::filesystem::exists(journal)
                        ? stop.starts_with(
                              "stopped by SIGINT; --resume continues from the discovery journal ")
                        : stop ==
                              "stopped by SIGINT; no path list line was recorded, so a new "
                              "run starts from the beginning\n")
            << stop;
      }
    } else if (kill) {
      // Orphaned clients finish; their calls belong to this run.
      tally.orphans += static_cast<int>(leftoverProcesses(10s).size());
    }
    sweepDebris(ws.path("out"), {".corvane-discovery-*.txt", ".corvane-input-*.txt"},
                {"revs.txt", ".revs.txt.corvane-journal"}, tally);
    for (const std::string& call : takeWrapperLog(calls)) {
      ++scans;
      const std::string spec = call.substr(call.rfind(' ') + 1);
      const auto line = std::find(specs.begin(), specs.end(), spec) - specs.begin() + 1;
      EXPECT_FALSE(recorded.contains(line))
          << "run " << runs << " scanned the recorded line " << line;
    }
    if (o.succeeded()) {
      EXPECT_EQ(o.out, "Wrote " + std::to_string(reference.size()) + " missing revisions to " +
                           output + "\n");
    }
    if (::testing::Test::HasFailure()) {
      break;
    }
  }
  ASSERT_TRUE(completed);
  EXPECT_EQ(sortedLines(testing::readFile(output)), reference);
  // A SIGKILL in the instant between the rename and the journal's removal
  // leaves the journal beside the complete output; nothing else does.
  EXPECT_TRUE(!std::filesystem::exists(journal) || lastKilledOutright);
  record(tally);
  std::cout << "survived " << tally.kills << " kills (" << tally.interrupts << " SIGINT) with the "
            << "same revisions: " << runs << " runs, " << scans << " scans of " << specs.size()
            << " lines\n";
  ::testing::Test::RecordProperty("runs", runs);
}

// Interrupted at random moments and resumed each time, seeding submits every
// revision; no interrupt leaves a batch file, a checkpoint's temporary file
// or a client behind.
TEST(InterruptSeed, ResumedAfterEachInterruptItLosesNothing) {
  Workspace ws;
  const std::vector<std::string> model = {
      "--revisions",       "12000",  "--missing", "0.06", "--local-depots", "2",
      "--no-other-depots", "--seed", "23"};
  Server server(ws.path("server"), model);
  server.set("pull.concurrency", "16");
  server.set("pull.ms-per-transfer", "1");
  std::string list;
  for (const std::string& line : server.verifyReports({"verify", "-q", "//..."})) {
    list += line.substr(0, line.find(" - ")) + "\n";
  }
  ASSERT_GT(sortedLines(list).size(), 300u);
  const std::string input = ws.write("revs.txt", list);
  const std::string checkpoint = input + ".corvane.json";
  std::vector<std::string> args = {"seed", "--input",         input, "--batch-size",
                                   "3",    "--poll-interval", "10ms"};
  for (const std::string& f : clientFlags(server)) {
    args.push_back(f);
  }
  // The length of an uninterrupted run, against a copy of the server.
  std::chrono::milliseconds clean{};
  {
    Workspace probe;
    const std::string probeInput = probe.write("revs.txt", list);
    std::vector<std::string> probeArgs = args;
    probeArgs[2] = probeInput;
    Server copy(probe.path("server"), model);
    copy.set("pull.concurrency", "16");
    copy.set("pull.ms-per-transfer", "1");
    probeArgs[probeArgs.size() - 1] = copy.dir();
    const Outcome o = probe.corvane(probeArgs);
    ASSERT_TRUE(o.succeeded()) << o.describe();
    clean = o.took;
  }

  std::mt19937 random(testing::randomSeed());
  Tally tally;
  bool completed = false;
  const auto deadline = std::chrono::steady_clock::now() + kBudget;
  while (!completed && tally.kills < kKills && std::chrono::steady_clock::now() < deadline) {
    std::vector<std::string> run = args;
    if (std::filesystem::exists(checkpoint)) {
      run.push_back("--resume");
    }
    // Each run gets a few batches done, so that it takes many to complete.
    RunOptions options;
    options.killAfter = randomMoment(random, clean / 10);
    const int sig = randomSignal(random) == SIGINT ? SIGINT : SIGTERM;
    options.signal = sig;
    const Outcome o = ws.corvane(run, options);
    ++tally.kills;
    ++tally.interrupts;
    completed = o.succeeded();
    EXPECT_TRUE(completed || (!o.exited && o.code == sig)) << o.describe();
    const int orphans = static_cast<int>(leftoverProcesses().size());
    tally.orphans += orphans;
    EXPECT_EQ(orphans, 0) << "an interrupt left clients running";
    for (const std::string& f : filesBelow(ws.path("."))) {
      const std::string name = std::filesystem::path(f).filename().string();
      EXPECT_FALSE(name.starts_with(".corvane-")) << "left after an interrupt: " << f;
    }
    EXPECT_EQ(filesBelow(ws.tmp()), std::vector<std::string>{}) << "a batch file was left";
  }
  if (!completed) {
    std::vector<std::string> run = args;
    run.push_back("--resume");
    const Outcome o = ws.corvane(run);
    ASSERT_TRUE(o.succeeded()) << o.describe();
  }
  EXPECT_EQ(server.stillMissing(input), std::vector<std::string>{});
  record(tally);
}

}  // namespace
}  // namespace corvane::reliability
