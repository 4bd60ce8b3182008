// What one DvClient::run of a trivial child costs next to starting the same
// child with posix_spawn and waitpid from minimal code, and whether the cost
// grows with the size of the parent's memory (it must not: glibc spawns with
// a vfork-like clone, so no page tables are copied).
//
// BM_RatioInterleaved reports runner time over direct time (aim: <= 1.2); the
// /1024 variants (MiB of touched heap) should cost what the /0 ones do.
//
// BM_DeadlineToEndOfAWrapperCall reports, as its time, how long a call whose
// client is a wrapper script that does not exec (its own child holds the
// output pipe) goes on past its deadline: the kill of the whole group, the
// end of the streams and the reap.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "client/dv_client.h"
#include "platform/cancel.h"
#include "platform/process.h"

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

// The reference: the least code that starts the child and waits for it.
bool spawnDirectly() {
  char* argv[] = {const_cast<char*>(SPAWN_CHILD), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, SPAWN_CHILD, nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return true;
}

void BM_DirectSpawn(benchmark::State& state) {
  const auto heap = touchHeap(state.range(0));
  for (auto _ : state) {
    if (!spawnDirectly()) {
      state.SkipWithError("posix_spawn failed");
      return;
    }
  }
}

void BM_RunnerRun(benchmark::State& state) {
  const auto heap = touchHeap(state.range(0));
  StringWriter sink;
  Logger logger(sink, LogLevel::Info, [] { return LocalTime{}; });
  const DvClient client({.bin = SPAWN_CHILD, .port = "srv:1666", .user = "ann"}, &logger);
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
  const DvClient client({.bin = SPAWN_CHILD, .port = {}, .user = {}}, &logger);
  const Cancel root = Cancel::background();
  const std::vector<std::string> args{"sizes", "-sh", "//depot/a/..."};
  for (auto _ : state) {
    const Cancel cancel = root.withTimeout(std::chrono::minutes(5));
    RunResult r = client.run(cancel, args);
    benchmark::DoNotOptimize(r);
  }
}

// Both ways in turn within each iteration, so a change in the machine's load
// hits both alike; the counter "ratio" is runner time over direct time.
void BM_RatioInterleaved(benchmark::State& state) {
  StringWriter sink;
  Logger logger(sink, LogLevel::Info, [] { return LocalTime{}; });
  const DvClient client({.bin = SPAWN_CHILD, .port = "srv:1666", .user = "ann"}, &logger);
  const Cancel cancel = Cancel::background();
  const std::vector<std::string> args{"sizes", "-sh", "//depot/a/..."};
  std::chrono::nanoseconds direct{0};
  std::chrono::nanoseconds runner{0};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool started = spawnDirectly();
    const auto t1 = std::chrono::steady_clock::now();
    RunResult r = client.run(cancel, args);
    const auto t2 = std::chrono::steady_clock::now();
    if (!started || !r.status) {
      state.SkipWithError("start failed");
      return;
    }
    direct += t1 - t0;
    runner += t2 - t1;
  }
  state.counters["ratio"] =
      static_cast<double>(runner.count()) / static_cast<double>(direct.count());
}

void BM_DeadlineToEndOfAWrapperCall(benchmark::State& state) {
  const Cancel root = Cancel::background();
  // The shell waits for sleep, which holds the pipe for a minute.
  const std::vector<std::string> args{"-c", "sleep 60; exit 0"};
  for (auto _ : state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    const platform::Captured c =
        platform::runCaptured(root.withDeadline(deadline), "/bin/sh", args);
    const auto ended = std::chrono::steady_clock::now();
    if (c.status) {
      state.SkipWithError("the wrapper was not killed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(ended - deadline).count());
  }
}

BENCHMARK(BM_DirectSpawn)->Arg(0)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerRun)->Arg(0)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunnerRunWithDeadline)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RatioInterleaved)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeadlineToEndOfAWrapperCall)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
