// groupStreamPaths over a million stream directories, against the cost of
// sorting the same strings once with std::sort (the copy is not timed).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "paths/stream_groups.h"

namespace {

using corvane::paths::groupStreamPaths;

constexpr int kStreams = 1'000'000;

std::string randomName(std::mt19937_64& random, std::string_view stem) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> length(3, 9);
  std::uniform_int_distribution<std::size_t> letter(0, kLetters.size() - 1);
  std::string name(stem);
  for (std::size_t n = length(random); n > 0; --n) {
    name += kLetters[letter(random)];
  }
  return name;
}

// fanout^depth directories //streams/..., in a shuffled listing order.
std::vector<std::string> makeDirs(int depth, int fanout) {
  std::mt19937_64 random(42);
  std::vector<std::string> dirs = {"//streams"};
  for (int level = 0; level < depth; ++level) {
    std::vector<std::string> next;
    next.reserve(dirs.size() * static_cast<std::size_t>(fanout));
    for (const std::string& parent : dirs) {
      for (int i = 0; i < fanout; ++i) {
        next.push_back(parent + "/" + randomName(random, level + 1 == depth ? "s-" : "team-"));
      }
    }
    dirs = std::move(next);
  }
  std::shuffle(dirs.begin(), dirs.end(), random);
  return dirs;
}

const std::vector<std::string>& dirsAt(int depth) {
  static const std::vector<std::string> depth2 = makeDirs(2, 1000);
  static const std::vector<std::string> depth3 = makeDirs(3, 100);
  return depth == 2 ? depth2 : depth3;
}

void BM_SortOnce(benchmark::State& state) {
  const std::vector<std::string>& dirs = dirsAt(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> copy = dirs;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
    state.PauseTiming();
    copy = {};
    state.ResumeTiming();
  }
}

// The estimate decides how deep grouping goes: range(1) is the level at
// which groups fit (the full depth splits every group down to single streams).
void BM_GroupStreamPaths(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  const int fitLevel = static_cast<int>(state.range(1));
  const std::vector<std::string>& dirs = dirsAt(depth);
  const std::int64_t maximum = 1'000'000;
  // A group at fitLevel holds kStreams / fanout^fitLevel streams.
  std::int64_t members = kStreams;
  const std::int64_t fanout = depth == 2 ? 1000 : 100;
  for (int level = 0; level < fitLevel; ++level) {
    members /= fanout;
  }
  const std::int64_t estimate = maximum / members;
  std::size_t lines = 0;
  for (auto _ : state) {
    auto result = groupStreamPaths("streams", dirs, depth, estimate, maximum);
    lines = result ? result->size() : 0;
    benchmark::DoNotOptimize(result);
  }
  state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(BM_SortOnce)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupStreamPaths)
    ->Args({2, 2})
    ->Args({2, 1})
    ->Args({3, 3})
    ->Args({3, 2})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
