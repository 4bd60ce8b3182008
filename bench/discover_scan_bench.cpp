// Where the time of one scan goes, per stage, over an in-memory verify report
// of 1,000,000 lines (mostly MISSING, some BAD, a few diagnostics): splitting
// into lines, then matching, then the locked write into a worker's buffer,
// then that buffer writing a file in $CORVANE_BENCH_DIR (default /dev/shm).
// Each stage includes the ones before it. bench/discover_bench.sh compares
// whole runs of the program.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "client/patterns.h"
#include "discover/buffered_sink.h"
#include "platform/files.h"
#include "util/line_reader.h"
#include "util/strings.h"

namespace corvane {
namespace {

const std::string& report() {
  static const std::string text = [] {
    std::string t;
    char line[160];
    for (int i = 0; i < 1'000'000; ++i) {
      const int r = i % 50;
      if (r < 45) {
        std::snprintf(line, sizeof line, "//depot/main/src/module%03d/file%07d.c#%d - MISSING!\n",
                      i % 997, i, i % 9 + 1);
      } else if (r < 49) {
        std::snprintf(line, sizeof line,
                      "//depot/main/src/module%03d/file%07d.c#%d - edit change %d (text) BAD!\n",
                      i % 997, i, i % 9 + 1, i);
      } else {
        std::snprintf(line, sizeof line, "//depot/main/lib/x%07d/... - no such file(s).\n", i);
      }
      t += line;
    }
    return t;
  }();
  return text;
}

enum class Stage { Lines, Match, Sink, File };

// The reader's loop of the scan, cut off after the given stage.
void scanStage(benchmark::State& state, Stage stage) {
  const std::string& text = report();
  const char* dirEnv = std::getenv("CORVANE_BENCH_DIR");
  const std::string dir = dirEnv != nullptr && dirEnv[0] != '\0' ? dirEnv : "/dev/shm";
  std::int64_t found = 0;
  for (auto _ : state) {
    std::size_t at = 0;
    LineReader reader([&](char* buffer, std::size_t n) -> Result<std::size_t> {
      // A pipe hands out at most 64 KiB at a time.
      const std::size_t k = std::min({n, text.size() - at, std::size_t{64 * 1024}});
      std::memcpy(buffer, text.data() + at, k);
      at += k;
      return k;
    });
    std::optional<platform::TempFile> file;
    if (stage == Stage::File) {
      file.emplace(*platform::TempFile::create(dir, ".corvane-bench-*.txt"));
    }
    discover::BufferedSink sink(
        [&](std::string_view block) -> Status { return file ? file->write(block) : ok(); });
    std::mutex lock;
    std::string out;
    std::string diagnostics;
    found = 0;
    while (true) {
      auto next = reader.next();
      if (!next || !*next) {
        break;
      }
      const std::string_view line = **next;
      if (stage == Stage::Lines) {
        benchmark::DoNotOptimize(line.data());
        continue;
      }
      if (const auto revision = patterns::missingRevision(line)) {
        ++found;
        if (stage == Stage::Match) {
          continue;
        }
        out.assign(*revision);
        out += '\n';
        std::lock_guard guard(lock);
        benchmark::DoNotOptimize(sink.write(out));
      } else if (!trimUnicode(line).empty()) {
        diagnostics += line;
        diagnostics += '\n';
      }
    }
    benchmark::DoNotOptimize(sink.flush());
    if (file) {
      file->discard();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(report().size()));
  state.counters["revisions"] = static_cast<double>(found);
}

BENCHMARK_CAPTURE(scanStage, lines, Stage::Lines)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanStage, match, Stage::Match)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanStage, sink, Stage::Sink)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scanStage, file, Stage::File)->Unit(benchmark::kMillisecond);

// The bare copy of the same bytes, for scale.
void copyOnly(benchmark::State& state) {
  const std::string& text = report();
  std::string buffer(64 * 1024, '\0');
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += buffer.size()) {
      const std::size_t k = std::min(buffer.size(), text.size() - at);
      std::memcpy(buffer.data(), text.data() + at, k);
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(copyOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane

BENCHMARK_MAIN();
