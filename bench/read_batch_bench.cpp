// The revision reader over a 10-million-line list in batches of 10000, against
// one sequential read of the same file, both on a tmpfs; the first and the
// last 100 batches, to show a batch costs the same at any offset; and the cost
// of one checkpoint write with and without the flush, on the tmpfs and on disk.
//
// The list goes to $CORVANE_BENCH_DIR (default /dev/shm), the checkpoints on
// disk to $CORVANE_BENCH_DISK_DIR (default the working directory). The ratios
// are printed after the table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "seed/checkpoint.h"
#include "seed/reader.h"

namespace corvane {
namespace {

constexpr std::int64_t kLines = 10'000'000;
constexpr std::int64_t kBatchSize = 10'000;
constexpr std::int64_t kBatches = kLines / kBatchSize;
constexpr std::int64_t kEdgeBatches = 100;

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : fallback;
}

// A scratch directory that is removed when the program ends.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir(const std::string& parent, const std::string& use)
      : path(std::filesystem::path(parent) /
             ("corvane-bench-" + use + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// The revision list, with the reading position at the start of every batch.
struct Input {
  ScratchDir dir{envOr("CORVANE_BENCH_DIR", "/dev/shm"), "input"};
  std::string path = (dir.path / "revs.txt").string();
  std::int64_t size = 0;
  std::vector<std::int64_t> batchOffsets;

  Input() {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::perror(path.c_str());
      std::exit(1);
    }
    char line[128];
    for (std::int64_t i = 0; i < kLines; ++i) {
      if (i % kBatchSize == 0) {
        batchOffsets.push_back(size);
      }
      const int n = std::snprintf(
          line, sizeof line, "//depot/main/src/module%03d/file%07lld.c#%d\n",
          static_cast<int>(i % 997), static_cast<long long>(i), static_cast<int>(i % 9 + 1));
      std::fwrite(line, 1, static_cast<std::size_t>(n), f);
      size += n;
    }
    std::fclose(f);
  }
};

const Input& input() {
  static const Input in;
  return in;
}

// What a plain sequential read of the file costs: read it in large chunks and
// count its lines, as a line counting tool does.
void BM_SequentialRead(benchmark::State& state) {
  const Input& in = input();
  const auto buffer = std::make_unique<char[]>(128 * 1024);
  for (auto _ : state) {
    auto file = platform::InputFile::open(in.path);
    std::int64_t lines = 0;
    for (;;) {
      const std::size_t n = file->read(buffer.get(), 128 * 1024).value_or(0);
      if (n == 0) {
        break;
      }
      const char* p = buffer.get();
      const char* end = p + n;
      while ((p = static_cast<const char*>(
                  std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++lines;
        ++p;
      }
    }
    if (lines != kLines) {
      state.SkipWithError("wrong line count");
    }
  }
  state.SetBytesProcessed(state.iterations() * in.size);
}

void BM_ReadAllBatches(benchmark::State& state) {
  const Input& in = input();
  for (auto _ : state) {
    std::int64_t offset = 0;
    std::int64_t lines = 0;
    std::int64_t revisions = 0;
    for (;;) {
      auto batch = readBatch(in.path, offset, lines, kBatchSize, LastLine::TakeUnterminated);
      if (!batch) {
        state.SkipWithError(batch.error().text().c_str());
        return;
      }
      revisions += static_cast<std::int64_t>(batch->revisions.size());
      offset = batch->offset;
      lines = batch->linesRead;
      if (batch->endOfFile) {
        break;
      }
    }
    if (revisions != kLines) {
      state.SkipWithError("wrong revision count");
    }
  }
  state.SetBytesProcessed(state.iterations() * in.size);
}

// 100 batches from the start (arg 0) or the end (arg 1) of the file.
void BM_EdgeBatches(benchmark::State& state) {
  const Input& in = input();
  const std::int64_t first = state.range(0) == 0 ? 0 : kBatches - kEdgeBatches;
  for (auto _ : state) {
    for (std::int64_t b = first; b < first + kEdgeBatches; ++b) {
      auto batch = readBatch(in.path, in.batchOffsets[static_cast<std::size_t>(b)], b * kBatchSize,
                             kBatchSize, LastLine::TakeUnterminated);
      if (!batch || static_cast<std::int64_t>(batch->revisions.size()) != kBatchSize) {
        state.SkipWithError("short batch");
        return;
      }
      benchmark::DoNotOptimize(batch->revisions[0].data());
    }
  }
}

std::string checkpointDir(std::int64_t where) {
  static const ScratchDir shm(envOr("CORVANE_BENCH_DIR", "/dev/shm"), "checkpoint");
  static const ScratchDir disk(envOr("CORVANE_BENCH_DISK_DIR", "."), "checkpoint");
  return (where == 0 ? shm.path : disk.path).string();
}

// One checkpoint write: args are where (0 tmpfs, 1 disk) and flush (0 no, 1 yes).
void BM_WriteCheckpoint(benchmark::State& state) {
  const std::string path = checkpointDir(state.range(0)) + "/revs.txt.corvane.json";
  const FlushToDisk flush = state.range(1) == 1 ? FlushToDisk::Yes : FlushToDisk::No;
  Checkpoint record{input().path, 0, 0, 0, 0, {}, {}};
  for (auto _ : state) {
    record.Offset += 430'000;
    record.LinesRead += kBatchSize;
    record.Processed += kBatchSize;
    record.Batches += 1;
    if (auto written = writeCheckpoint(path, record, flush); !written) {
      state.SkipWithError(written.error().text().c_str());
      return;
    }
  }
}

BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadAllBatches)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EdgeBatches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WriteCheckpoint)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"disk", "flush"})
    ->Unit(benchmark::kMicrosecond);

// Prints the table as usual and keeps each benchmark's real time per
// iteration (the best of its repetitions) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A custom reporter does not see --benchmark_color: colour only on a terminal.
  RatioReporter() : ConsoleReporter(::isatty(1) != 0 ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) {
        continue;
      }
      const double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
      auto [it, fresh] = seconds_.emplace(r.benchmark_name(), seconds);
      if (!fresh) {
        it->second = std::min(it->second, seconds);
      }
    }
  }

  void printRatios() const {
    const auto get = [this](const std::string& name) {
      const auto it = seconds_.find(name);
      return it == seconds_.end() ? 0.0 : it->second;
    };
    const double seq = get("BM_SequentialRead/min_time:2.000");
    const double all = get("BM_ReadAllBatches/min_time:2.000");
    const double first = get("BM_EdgeBatches/0/min_time:1.000");
    const double last = get("BM_EdgeBatches/1/min_time:1.000");
    if (seq > 0 && all > 0) {
      std::printf("readBatch over the whole file: %.1f ms; sequential read: %.1f ms; ratio %.2fx\n",
                  all * 1e3, seq * 1e3, all / seq);
    }
    if (first > 0 && last > 0) {
      std::printf("last 100 batches / first 100 batches: %.2fx\n", last / first);
    }
    for (const char* where : {"0", "1"}) {
      const std::string base = std::string("BM_WriteCheckpoint/disk:") + where;
      const double without = get(base + "/flush:0");
      const double with = get(base + "/flush:1");
      if (without > 0 && with > 0) {
        std::printf("checkpoint write on %s: %.3f ms without flush, %.3f ms with flush\n",
                    where[0] == '0' ? "tmpfs" : "disk", without * 1e3, with * 1e3);
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  corvane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
