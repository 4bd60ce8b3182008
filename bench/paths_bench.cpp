// The paths phase on a simulated server of 50 depots of uneven size (45 local,
// 5 stream) with 10 workers, against the ideal schedule: the larger of the
// slowest depot's own time and the sum of all depots' own times over the
// worker count. A depot's own time is what its generation takes alone, by the
// same call the driver makes for it; sizing costs simulated time per file, so
// the larger local depots time out at their root and are split.
//
// The counter "ratio" is the driver's wall time over the ideal (aim: <= 1.2).
// Depots are handed out in listing order, so a slow depot listed late starts
// late; "over_list" is the wall time over that order's own best (the own
// times laid out greedily on the workers in listing order), which is the
// driver's overhead alone. Needs dvsim: the build's own, or
// $CORVANE_BENCH_DVSIM.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client/dv_client.h"
#include "paths/depots.h"
#include "paths/local_paths.h"
#include "paths/paths_driver.h"
#include "paths/stream_paths.h"
#include "platform/cancel.h"
#include "platform/files.h"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 10;
constexpr auto kPathTimeout = std::chrono::milliseconds(200);
constexpr std::int64_t kMaxStreamFiles = 1'000'000;
constexpr int kSamples = 10;

std::string dvsimPath() {
  if (const char* env = std::getenv("CORVANE_BENCH_DVSIM"); env != nullptr && *env != '\0') {
    return env;
  }
#ifdef DVSIM_PATH
  return DVSIM_PATH;
#else
  return {};
#endif
}

// Relative depot sizes: mostly 5 to 100, every seventeenth four times that.
std::string unevenWeights() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> weight(5, 100);
  std::string weights;
  for (int i = 0; i < 50; ++i) {
    const int w = weight(random) * (i % 17 == 3 ? 4 : 1);
    weights += (i == 0 ? "" : ",") + std::to_string(w);
  }
  return weights;
}

/// The simulated server, made once per process in a temporary directory.
class Server {
 public:
  static const Server& get() {
    static const Server server;
    return server;
  }
  [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }
  [[nodiscard]] DvClient client() const {
    return DvClient({.bin = dvsim_, .port = dir_, .user = {}}, nullptr);
  }
  [[nodiscard]] std::string output() const { return platform::joinPath(dir_, "paths.txt"); }

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  Server()
      : dvsim_(dvsimPath()),
        dir_(platform::joinPath(platform::temporaryDirectory(),
                                "corvane-paths-bench-" + std::to_string(std::random_device{}()))) {
    if (dvsim_.empty()) {
      failure_ = "dvsim not built: set CORVANE_BENCH_DVSIM";
      return;
    }
    const DvClient maker({.bin = dvsim_, .port = {}, .user = {}}, nullptr);
    const RunResult made =
        maker.run(Cancel::background(),
                  {"init", dir_, "--revisions", "600000", "--missing", "0.01", "--local-depots",
                   "45", "--stream-depots", "5", "--streams", "12", "--depot-weights",
                   unevenWeights(), "--no-other-depots", "--set", "sizes.us-per-file=20"});
    if (!made.status) {
      failure_ = made.status.error().text();
    }
  }

  std::string dvsim_;
  std::string dir_;
  std::optional<std::string> failure_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// When the last depot ends if each starts, in listing order, on the first
// worker to become free and takes its own time.
double listSchedule(const std::vector<double>& own, int workers) {
  std::vector<double> freeAt(static_cast<std::size_t>(workers), 0.0);
  double end = 0;
  for (const double t : own) {
    const auto first = std::min_element(freeAt.begin(), freeAt.end());
    *first += t;
    end = std::max(end, *first);
  }
  return end;
}

void BM_PathsOverIdealSchedule(benchmark::State& state) {
  const Server& server = Server::get();
  if (server.failure()) {
    state.SkipWithError(server.failure()->c_str());
    return;
  }
  const DvClient client = server.client();
  const Cancel cancel = Cancel::background();
  const auto depots = paths::localOrStreamDepots(client, cancel);
  if (!depots || depots->size() != 50) {
    state.SkipWithError("the simulated server does not list 50 depots");
    return;
  }

  double wall = 0;
  double ideal = 0;
  double slowest = 0;
  double sum = 0;
  std::vector<double> own;
  for (auto _ : state) {
    state.PauseTiming();
    slowest = 0;
    sum = 0;
    own.clear();
    for (const paths::Depot& depot : *depots) {
      const auto start = Clock::now();
      const bool done =
          depot.typeName == "stream"
              ? paths::generateStreamPaths(client, cancel, depot, kPathTimeout, kMaxStreamFiles,
                                           kSamples)
                    .has_value()
              : paths::generateLocalDepotPaths(client, cancel, depot.name, kPathTimeout)
                    .has_value();
      if (!done) {
        state.SkipWithError(("generate the paths of depot " + depot.name).c_str());
        return;
      }
      own.push_back(seconds(Clock::now() - start));
      slowest = std::max(slowest, own.back());
      sum += own.back();
    }
    (void)platform::removeFile(server.output());
    state.ResumeTiming();

    const auto start = Clock::now();
    const auto lines = paths::generateDepotPathsWithWorkers(
        cancel, client, server.output(), kPathTimeout, kMaxStreamFiles, kSamples, kWorkers);
    wall = seconds(Clock::now() - start);
    if (!lines) {
      state.SkipWithError(lines.error().text().c_str());
      return;
    }
    ideal = std::max(slowest, sum / kWorkers);
  }
  (void)platform::removeFile(server.output());
  state.counters["wall_s"] = wall;
  state.counters["slowest_s"] = slowest;
  state.counters["sum_s"] = sum;
  state.counters["ideal_s"] = ideal;
  state.counters["ratio"] = wall / ideal;
  state.counters["over_list"] = wall / listSchedule(own, kWorkers);
}

BENCHMARK(BM_PathsOverIdealSchedule)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
