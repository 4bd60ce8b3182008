// Throughput of the missing-revision matcher over verify output: mostly
// matching lines with some diagnostics, as a large verify run prints them.
// RE2 on the same lines is the reference when it is built in.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "client/patterns.h"

#if CORVANE_HAVE_RE2
#include <re2/re2.h>
#endif

namespace {

using corvane::patterns::missingRevision;

// About 1,000,000 lines; nine in ten report a missing or bad revision. The
// lines lie one after another in one buffer, as the line reader hands them out.
struct Corpus {
  std::string text;
  std::vector<std::string_view> lines;
};

const Corpus& verifyOutput() {
  static const Corpus corpus = [] {
    std::mt19937_64 rng(42);
    const auto below = [&](std::uint64_t n) { return rng() % n; };
    const char* dirs[] = {"main", "release/2.4", "dev/feature-auth", "third_party/zlib"};
    const char* exts[] = {".c", ".h", ".cpp", ".txt", ".png", ""};
    Corpus c;
    std::vector<std::size_t> ends;
    for (int i = 0; i < 1000000; ++i) {
      std::string path = "//depot/";
      path.append(dirs[below(4)]).append("/src/module").append(std::to_string(below(100)));
      path.append("/file_").append(std::to_string(below(10000))).append(exts[below(6)]);
      path.append("#").append(std::to_string(1 + below(40)));
      switch (below(20)) {
        case 0:
          c.text.append(path).append(" - no such file(s).");
          break;
        case 1:
          c.text.append("//depot/").append(dirs[below(4)]).append("/... - file(s) not on client.");
          break;
        case 2:
          c.text.append(path)
              .append(" - BAD! (text+k) 3A5F9C0D12E4B7A6 lbr ")
              .append(path)
              .append(",v");
          break;
        default:
          c.text.append(path).append(" - MISSING!");
      }
      ends.push_back(c.text.size());
      c.text += '\n';
    }
    std::size_t start = 0;
    for (std::size_t end : ends) {
      c.lines.emplace_back(c.text.data() + start, end - start);
      start = end + 1;
    }
    return c;
  }();
  return corpus;
}

void BM_MissingRevision(benchmark::State& state) {
  const auto& [text, lines] = verifyOutput();
  std::int64_t found = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto rev = missingRevision(line);
      benchmark::DoNotOptimize(rev);
      found += rev.has_value();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["found_per_pass"] =
      static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MissingRevision)->Unit(benchmark::kMillisecond);

#if CORVANE_HAVE_RE2
void BM_MissingRevisionRe2(benchmark::State& state) {
  const auto& [text, lines] = verifyOutput();
  const RE2 re(R"((?i)(//[^#\s]+#\d+)\b.*\b(?:BAD|MISSING)\b)");
  std::int64_t found = 0;
  for (auto _ : state) {
    for (const auto& line : lines) {
      re2::StringPiece rev;
      const bool hit = RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re, &rev);
      benchmark::DoNotOptimize(rev);
      found += hit;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["found_per_pass"] =
      static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MissingRevisionRe2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
