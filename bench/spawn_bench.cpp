// What one DvClient::run of a trivial child costs next to starting the same
// child with posix_spawn and waitpid from minimal code, and whether the cost
// grows with the size of the parent's memory (it must not: glibc spawns with
// a vfork-like clone, so no page tables are copied).
//
// Compare BM_RunnerRun with BM_DirectSpawn (real time; aim: ratio <= 1.2), and
// the /1024 (MiB of touched heap) variants with /0.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <vector>

#include "client/dv_client.h"
#include "platform/cancel.h"

extern char** environ;

namespace {

using namespace corvane;

// Keeps the given amount of heap resident while a benchmark runs.
std::unique_ptr<char[]> touchHeap(std::int64_t mebibytes) {
  const auto bytes = static_cast<std::size_t>(mebibytes) << 20;
  auto heap = std::make_unique<char[]>(bytes + 1);
  std::memset(heap.get(), 1, bytes + 1);
  return heap;
}

void BM_DirectSpawn(benchmark::State& state) {
  const auto heap = touchHeap(state.range(0));
  char* argv[] = {const_cast<char*>(SPAWN_CHILD), nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (::posix_spawn(&pid, SPAWN_CHILD, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
  }
}

void BM_RunnerRun(benchmark::State& state) {
  const auto heap = touchHeap(state.range(0));
  StringWriter sink;
  Logger logger(sink, LogLevel::Info, [] { return LocalTime{}; });
  const DvClient client{.bin = SPAWN_CHILD, .port = "srv:1666", .user = "ann", .logger = &logger};
  const Cancel cancel = Cancel::background();
  const std::vector<std::string> args{"sizes", "-sh", "//depot/a/..."};
  for (auto _ : state) {
    RunResult r = client.run(cancel, args);
    if (!r.status) {
      state.SkipWithError(r.status.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

// Under a derived handle with a deadline, as the sizing runs its commands.
void BM_RunnerRunWithDeadline(benchmark::State& state) {
  StringWriter sink;
  Logger logger(sink, LogLevel::Info, [] { return LocalTime{}; });
  const DvClient client{.bin = SPAWN_CHILD, .port = {}, .user = {}, .logger = &logger};
  const Cancel root = Cancel::background();
  const std::vector<std::string> args{"sizes", "-sh", "//depot/a/..."};
  for (auto _ : state) {
    const Cancel cancel = root.withTimeout(std::chrono::minutes(5));
    RunResult r = client.run(cancel, args);
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_DirectSpawn)->Arg(0)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerRun)->Arg(0)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerRunWithDeadline)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
