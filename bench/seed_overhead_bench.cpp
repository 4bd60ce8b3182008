// What corvane itself adds to each batch of a real seed run against dvsim:
// the run through runSeed (batch file, client runner, counting, checkpoint,
// log lines, queue poll and parse) against the same client commands started
// back to back by a bare posix_spawn and waitpid, output to /dev/null. The
// difference per batch is corvane's own cost; everything else is the client's.
//
// Needs the built dvsim: $CORVANE_DVSIM, else ../dvsim/dvsim next to this
// program. The scratch directory (server, list, checkpoint) goes to
// $CORVANE_BENCH_DIR (default /dev/shm); set it to a disk directory to include
// the checkpoint flush of each batch.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "client/dv_client.h"
#include "platform/process.h"
#include "seed/seed.h"
#include "util/strings.h"

extern char** environ;

namespace corvane {
namespace {

constexpr int kRevisions = 20000;
constexpr int kBatchSize = 100;
constexpr int kBatches = kRevisions / kBatchSize;

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : fallback;
}

class NullWriter final : public Writer {
 public:
  void write(std::string_view) override {}
};

struct Setup {
  std::string dvsim;
  std::filesystem::path dir;
  std::string server;
  std::string list;
  std::string checkpoint;
  std::vector<std::string> batchFiles;  // for the bare runs

  // The output of a dvsim command; exit status 1 is accepted, since a verify
  // that reports revisions ends with it.
  std::string run(const std::vector<std::string>& args) const {
    const platform::Captured c = platform::runCaptured(Cancel::background(), dvsim, args);
    if (!c.status &&
        !(c.exit && c.exit->how == platform::ExitInfo::How::Exited && c.exit->code == 1)) {
      std::fprintf(stderr, "dvsim %s: %s\n%s", join(args, " ").c_str(),
                   c.status.error().text().c_str(), c.output.c_str());
      std::exit(1);
    }
    return c.output;
  }

  void make(const std::string& dvsimPath) {
    dvsim = dvsimPath;
    dir = std::filesystem::path(envOr("CORVANE_BENCH_DIR", "/dev/shm")) /
          ("corvane-bench-overhead-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    server = (dir / "server").string();
    list = (dir / "revs.txt").string();
    checkpoint = (dir / "revs.txt.corvane.json").string();
    (void)run({"init", server, "--revisions", std::to_string(kRevisions), "--missing", "0.5",
               "--seed", "3", "--no-other-depots"});
    // Every revision of the server, half of them missing.
    const std::string report = run({"-p", server, "verify", "//..."});
    std::ofstream out(list, std::ios::binary);
    std::ofstream batch;
    int n = 0;
    for (const std::string_view line : split(report, '\n')) {
      const std::size_t end = line.find(" - ");
      if (end == std::string_view::npos) {
        continue;
      }
      const std::string_view revision = line.substr(0, end);
      out << revision << '\n';
      if (n % kBatchSize == 0) {
        batchFiles.push_back((dir / ("batch" + std::to_string(n / kBatchSize) + ".txt")).string());
        batch = std::ofstream(batchFiles.back(), std::ios::binary);
      }
      batch << revision << '\n';
      ++n;
    }
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Setup setup;
std::vector<double> seedSeconds;
std::vector<double> bareSeconds;

void reset() {
  (void)setup.run({"-p", setup.server, "reset"});
  std::filesystem::remove(setup.checkpoint);
}

// One child with its output on /dev/null, waited for.
void spawnAndWait(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(setup.dvsim.data());
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, setup.dvsim.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
}

double seedRun() {
  NullWriter nothing;
  Logger logger(nothing, LogLevel::Info, [] { return LocalTime{}; });
  SeedSettings s;
  s.input = setup.list;
  s.batchSize = kBatchSize;
  s.maxPullQueue = std::numeric_limits<std::int64_t>::max();
  s.checkpointPath = setup.checkpoint;
  const auto start = std::chrono::steady_clock::now();
  const DvClient client({.bin = setup.dvsim, .port = setup.server, .user = {}}, &logger);
  const Status done = runSeed(Cancel::background(), client, logger, s);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!done) {
    std::fprintf(stderr, "seed run failed: %s\n", done.error().text().c_str());
    std::exit(1);
  }
  return took.count();
}

double bareRun() {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& file : setup.batchFiles) {
    spawnAndWait({"-p", setup.server, "-x", file, "verify", "-qt", "--only", "MISSING"});
    spawnAndWait({"-p", setup.server, "pull", "-lsh"});
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

// Each iteration runs both, in alternating order, so a change in the
// machine's load hits both alike; the time shown is the pair's.
void BM_SeedRunThenBareCommands(benchmark::State& state) {
  bool seedFirst = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      state.PauseTiming();
      reset();
      state.ResumeTiming();
      if ((k == 0) == seedFirst) {
        seedSeconds.push_back(seedRun());
      } else {
        bareSeconds.push_back(bareRun());
      }
    }
    seedFirst = !seedFirst;
  }
  state.counters["batches"] = kBatches;
}

BENCHMARK(BM_SeedRunThenBareCommands)->Unit(benchmark::kMillisecond)->Iterations(10);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  const std::filesystem::path self = std::filesystem::absolute(argv[0]);
  const std::string dvsim = corvane::envOr(
      "CORVANE_DVSIM", (self.parent_path().parent_path() / "dvsim" / "dvsim").string());
  if (!std::filesystem::exists(dvsim)) {
    std::fprintf(stderr, "dvsim not found at %s; set CORVANE_DVSIM\n", dvsim.c_str());
    return 1;
  }
  corvane::setup.make(dvsim);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using corvane::kBatches;
  std::vector<double> differences;
  for (std::size_t i = 0; i < std::min(corvane::seedSeconds.size(), corvane::bareSeconds.size());
       ++i) {
    differences.push_back(corvane::seedSeconds[i] - corvane::bareSeconds[i]);
  }
  const double seed = corvane::median(corvane::seedSeconds) * 1e3 / kBatches;
  const double bare = corvane::median(corvane::bareSeconds) * 1e3 / kBatches;
  const double own = corvane::median(differences) * 1e3 / kBatches;
  std::printf("per batch (medians): seed run %.3f ms, bare client commands %.3f ms (%.2fx)\n", seed,
              bare, seed / bare);
  std::printf("corvane's own cost per batch (median of paired differences): %.3f ms\n", own);
  return 0;
}
