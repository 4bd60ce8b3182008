#include "paths/paths_driver.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "client/list_files.h"
#include "paths/depots.h"
#include "paths/local_paths.h"
#include "paths/stream_paths.h"
#include "platform/files.h"
#include "platform/handoff.h"
#include "platform/worker_pool.h"
#include "util/format.h"

namespace corvane::paths {
namespace {

constexpr std::string_view kTempPattern = ".corvane-paths-*.txt";
// Lines are gathered into writes of about this size, not one write a line.
constexpr std::size_t kWriteChunk = std::size_t{64} * 1024;

struct Settings {
  Duration pathTimeout;
  std::int64_t maxStreamFiles;
  int streamSizeSamples;
};

/// What the workers share with the handing-out thread while they run. Each
/// worker writes only the slots of the jobs it took; the slots are read once
/// every worker has ended. The pool's first failure (only the first: the
/// others are mostly the kills it caused) cancels its scope, under which
/// every client command of the phase runs.
struct Phase {
  const Client& client;
  PathsProgress* progress;
  const std::vector<Depot>& depots;
  Settings settings;
  HandOff<std::size_t> jobs;
  std::vector<std::vector<std::string>> slots;
  // Last, so that on every way out its end (cancel the scope, join every
  // worker) comes before what the workers use goes.
  WorkerPool pool;
};

// The depot's lines as the depot path list holds them: a stream depot's come
// packed and encoded, a local depot's specs are encoded here, one a line.
Result<std::vector<std::string>> depotLines(const Phase& phase, const Depot& depot) {
  const Settings& s = phase.settings;
  const Cancel& scope = phase.pool.scope();
  if (depot.typeName == "stream") {
    return generateStreamPaths(phase.client, scope, depot, s.pathTimeout, s.maxStreamFiles,
                               s.streamSizeSamples);
  }
  std::vector<std::string> lines =
      TRY(generateLocalDepotPaths(phase.client, scope, depot.name, s.pathTimeout, phase.progress));
  for (std::string& line : lines) {
    std::string field;
    lists::appendDepotPathField(field, line);
    line = std::move(field);
  }
  return lines;
}

Status work(Phase& phase) {
  while (std::optional<std::size_t> job = phase.jobs.take(phase.pool.scope())) {
    const Depot& depot = phase.depots[*job];
    phase.slots[*job] = TRY(depotLines(phase, depot));
    const auto lines = static_cast<std::int64_t>(phase.slots[*job].size());
    if (Logger* logger = phase.client.logger(); logger != nullptr) {
      logger->debugf("Depot %s done: %d path lines", depot.name, lines);
    }
    if (phase.progress != nullptr) {
      // A local depot's specs were counted one by one as they were accepted.
      const bool stream = depot.typeName == "stream";
      phase.progress->update([&](PathsFigures& f) {
        ++f.depotsDone;
        f.specs += stream ? lines : 0;
      });
    }
  }
  return ok();
}

// A sizing command's process; the sizing counts as running until it goes.
class CountedProcess final : public platform::Process {
 public:
  CountedProcess(std::unique_ptr<platform::Process> inner, PathsProgress& progress)
      : inner_(std::move(inner)), progress_(progress) {}
  ~CountedProcess() override {
    inner_.reset();
    progress_.update([](PathsFigures& f) { --f.sizings; });
  }
  CountedProcess(const CountedProcess&) = delete;
  CountedProcess& operator=(const CountedProcess&) = delete;
  platform::ReadPipe& output() override { return inner_->output(); }
  platform::ReadPipe& errors() override { return inner_->errors(); }
  void kill() override { inner_->kill(); }
  platform::ExitInfo wait() override { return inner_->wait(); }

 private:
  std::unique_ptr<platform::Process> inner_;
  PathsProgress& progress_;
};

// The phase's client, with its sizing commands counted while they run.
class CountingSizings final : public Client {
 public:
  CountingSizings(const Client& inner, PathsProgress* progress)
      : inner_(inner), progress_(progress) {}
  Result<std::unique_ptr<platform::Process>> start(const Cancel& cancel,
                                                   const std::vector<std::string>& args,
                                                   platform::OutputMode output) const override {
    if (progress_ == nullptr || args.empty() || args.front() != "sizes") {
      return inner_.start(cancel, args, output);
    }
    // Counted from the start, which may take a while itself.
    progress_->update([](PathsFigures& f) { ++f.sizings; });
    Result<std::unique_ptr<platform::Process>> started = inner_.start(cancel, args, output);
    if (!started) {
      progress_->update([](PathsFigures& f) { --f.sizings; });
      return started;
    }
    return std::unique_ptr<platform::Process>(
        std::make_unique<CountedProcess>(std::move(*started), *progress_));
  }
  Logger* logger() const override { return inner_.logger(); }

 private:
  const Client& inner_;
  PathsProgress* progress_;
};

/// Runs the workers and hands out the depots in listing order; returns once
/// every worker has ended.
void generate(Phase& phase, std::int64_t pathWorkers) {
  const std::size_t count = std::min(phase.depots.size(), static_cast<std::size_t>(pathWorkers));
  for (std::size_t i = 0; i < count; ++i) {
    if (Status started = phase.pool.start([&phase] { return work(phase); }); !started) {
      // The workers already running end on the cancellation.
      phase.pool.fail(wrap(started.error(), "start path worker"));
      break;
    }
  }
  for (std::size_t job = 0; job < phase.depots.size(); ++job) {
    // Without a buffer this waits for a free worker; false once the scope ended.
    if (!phase.jobs.put(job, phase.pool.scope())) {
      break;
    }
  }
  phase.jobs.close();
  phase.pool.join();
}

Status writeLines(platform::TempFile& file, const std::vector<std::vector<std::string>>& slots) {
  std::string chunk;
  chunk.reserve(kWriteChunk + 4096);
  for (const std::vector<std::string>& lines : slots) {
    for (const std::string& line : lines) {
      lists::appendDepotPathLine(chunk, line);
      if (chunk.size() >= kWriteChunk) {
        TRY(file.write(chunk));
        chunk.clear();
      }
    }
  }
  if (!chunk.empty()) {
    TRY(file.write(chunk));
  }
  return ok();
}

}  // namespace

Result<std::int64_t> generateDepotPathsWithWorkers(const Cancel& cancel, const Client& client,
                                                   const std::string& output, Duration pathTimeout,
                                                   std::int64_t maxStreamFiles,
                                                   std::int64_t streamSizeSamples,
                                                   std::int64_t pathWorkers,
                                                   PathsProgress* progress) {
  if (pathTimeout <= Duration::zero()) {
    return fail(ErrorKind::Other, "path timeout must be positive");
  }
  if (maxStreamFiles <= 0 || streamSizeSamples <= 0 || pathWorkers <= 0) {
    return fail(ErrorKind::Other,
                "maximum stream files, stream size samples, and path workers must be positive");
  }
  const auto exists = [&output] {
    return fail(errorf(ErrorKind::AlreadyExists, "depot path output %q already exists", output));
  };
  if (TRY(platform::pathExists(output))) {
    return exists();
  }
  // Sizing a large server takes hours: a place where the list cannot be
  // published is found before it, not after.
  const std::string dir = platform::directoryOf(output);
  if (dir != ".") {
    TRY(platform::createDirectories(dir));
  }
  TRY(platform::checkPublishable(dir, kTempPattern));

  const std::vector<Depot> depots = TRY(localOrStreamDepots(client, cancel));
  if (progress != nullptr) {
    progress->update(
        [&depots](PathsFigures& f) { f.depots = static_cast<std::int64_t>(depots.size()); });
  }
  const CountingSizings runner(client, progress);
  // At most that many streams are sampled, so a larger count changes nothing.
  const int samples =
      static_cast<int>(std::min<std::int64_t>(streamSizeSamples, std::numeric_limits<int>::max()));
  Phase phase{.client = runner,
              .progress = progress,
              .depots = depots,
              .settings = {.pathTimeout = pathTimeout,
                           .maxStreamFiles = maxStreamFiles,
                           .streamSizeSamples = samples},
              .jobs = {},
              .slots = std::vector<std::vector<std::string>>(depots.size()),
              .pool = WorkerPool(cancel)};
  generate(phase, pathWorkers);

  if (std::optional<Error> failed = phase.pool.firstFailure()) {
    return fail(*failed);
  }
  TRY(cancel.status());

  std::int64_t lines = 0;
  for (const std::vector<std::string>& slot : phase.slots) {
    lines += static_cast<std::int64_t>(slot.size());
  }
  if (dir != ".") {
    TRY(platform::createDirectories(dir));  // in case it went away meanwhile
  }
  // The temporary file removes itself on every way out but a published one.
  platform::TempFile file = TRY(platform::TempFile::create(dir, kTempPattern));
  TRY(writeLines(file, phase.slots));
  // Flushed before the rename, so a crash never leaves a short file under the
  // final name; and never over a file that appeared there during the run.
  Result<platform::Published> published = file.publishTo(output, platform::Replace::No);
  if (!published) {
    if (published.error().kind() == ErrorKind::AlreadyExists) {
      return exists();
    }
    return fail(std::move(published).error());
  }
  if (published->unflushed && client.logger() != nullptr) {
    client.logger()->warnf("Wrote %s but could not flush its directory to disk: %s", output,
                           *published->unflushed);
  }
  return lines;
}

}  // namespace corvane::paths
