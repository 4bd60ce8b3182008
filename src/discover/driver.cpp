// The discovery driver: one thread reads the depot path list and hands each
// line to whichever worker is free, starting one more while none is and the
// worker count allows; every worker scans into a file of its own; the files
// are joined and published only when every scan succeeded.
#include "discover/discover.h"

#include <deque>
#include <iterator>
#include <optional>
#include <vector>

#include "discover/buffered_sink.h"
#include "client/list_files.h"
#include "discover/journal.h"
#include "platform/files.h"
#include "platform/handoff.h"
#include "platform/worker_pool.h"
#include "util/format.h"
#include "util/line_reader.h"

namespace corvane {

namespace {

constexpr std::string_view kWorkerPattern = ".corvane-discovery-*.txt";
constexpr std::string_view kMergedPattern = ".corvane-input-*.txt";

/// One worker's file and count, written by that worker alone while it runs.
struct Worker {
  platform::TempFile file;
  std::int64_t count = 0;
  std::size_t slot = 0;  // in the progress figures' workers
};

/// One line of the path list: its number and its path specs.
struct Job {
  std::int64_t line = 0;
  std::vector<std::string> specs;
};

/// What the workers share with the reading thread while they run. Workers
/// are started as the jobs need them, up to the worker count: more workers
/// than lines start no more threads (and create no more files) than lines.
struct Phase {
  DiscoverProgress* progress;
  HandOff<Job> jobs;
  std::deque<Worker> workers;            // grows at the back only: a worker's element stays put
  discover::Journal* journal = nullptr;  // records each line whose scan succeeded
  // Last, so that on every way out its end (cancel the scope, join every
  // worker) comes before what the workers use goes.
  WorkerPool pool;
};

/// Counts each revision on its way to the worker's sink.
class CountingSink final : public RevisionSink {
 public:
  CountingSink(RevisionSink& inner, DiscoverProgress& progress)
      : inner_(inner), progress_(progress) {}
  Status write(std::string_view text) override {
    TRY(inner_.write(text));
    progress_.update([](DiscoverFigures& f) { ++f.found; });
    return ok();
  }

 private:
  RevisionSink& inner_;
  DiscoverProgress& progress_;
};

// Marks the worker's slot busy with the job for as long as its scan runs.
class ScanShown {
 public:
  ScanShown(DiscoverProgress* progress, std::size_t slot, const std::vector<std::string>& job)
      : progress_(progress), slot_(slot) {
    if (progress_ != nullptr) {
      progress_->update([&](DiscoverFigures& f) {
        f.workers[slot_] = RunningScan{.spec = job.front(),
                                       .specs = static_cast<std::int64_t>(job.size()),
                                       .since = std::chrono::steady_clock::now()};
      });
    }
  }
  ~ScanShown() {
    if (progress_ != nullptr) {
      progress_->update([this](DiscoverFigures& f) {
        f.workers[slot_] = RunningScan{};
        ++f.linesDone;
      });
    }
  }
  ScanShown(const ScanShown&) = delete;
  ScanShown& operator=(const ScanShown&) = delete;

 private:
  DiscoverProgress* progress_;
  std::size_t slot_;
};

Status work(const Client& client, Phase& phase, Worker& worker) {
  discover::BufferedSink buffered(
      [&worker](std::string_view data) { return worker.file.write(data); });
  std::optional<CountingSink> counting;
  if (phase.progress != nullptr) {
    counting.emplace(buffered, *phase.progress);
  }
  RevisionSink& sink = counting ? static_cast<RevisionSink&>(*counting) : buffered;
  Status scanned = ok();
  while (std::optional<Job> job = phase.jobs.take(phase.pool.scope())) {
    const ScanShown shown(phase.progress, worker.slot, job->specs);
    ScanOutcome outcome;
    if (phase.journal == nullptr) {
      outcome = discoverMissing(client, phase.pool.scope(), job->specs, sink);
    } else {
      discover::LineRecorder recorder(*phase.journal, job->line, sink);
      outcome = discoverMissing(client, phase.pool.scope(), job->specs, recorder);
      if (outcome.status) {
        outcome.status = recorder.finish(outcome.found);
      }
    }
    if (!outcome.status) {
      scanned = std::move(outcome.status);
      break;
    }
    worker.count += outcome.found;
  }
  Status flushed = buffered.flush();
  TRY(std::move(scanned));
  return flushed;
}

/// One more worker with a file of its own in dir.
Status startWorker(const Client& client, Phase& phase, const std::string& dir) {
  platform::TempFile file = TRY(platform::TempFile::create(dir, kWorkerPattern));
  Worker& worker = phase.workers.emplace_back(
      Worker{.file = std::move(file), .count = 0, .slot = phase.workers.size()});
  if (phase.progress != nullptr) {
    phase.progress->update([](DiscoverFigures& f) { f.workers.emplace_back(); });
  }
  Status started =
      phase.pool.start([&client, &phase, &worker] { return work(client, phase, worker); });
  if (!started) {
    return fail(wrap(started.error(), "start discovery worker"));
  }
  return ok();
}

/// The output: worker 1's file with the other workers' files appended in
/// worker order, each removed once it is in; or an empty file when no line
/// started a worker. Worker 1's bytes are never copied, and the others' are
/// moved by the system where it can.
Result<platform::TempFile> merge(std::deque<Worker>& workers, const std::string& dir) {
  if (workers.empty()) {
    return platform::TempFile::create(dir, kMergedPattern);
  }
  platform::TempFile& merged = workers.front().file;
  for (auto worker = std::next(workers.begin()); worker != workers.end(); ++worker) {
    platform::InputFile in = TRY(platform::InputFile::open(worker->file.path()));
    TRY(merged.append(in));
    TRY(in.close());
    // Gone at once, so that the output and its parts never fill the disk twice over.
    worker->file.discard();
  }
  return std::move(merged);
}

/// The lines of the list that hold specs, as the hand-out counts them; the
/// count stops at a line that cannot be read, whose failure the hand-out
/// reports.
Result<std::int64_t> countJobs(const std::string& input) {
  platform::InputFile in = TRY(platform::InputFile::open(input));
  LineReader lines([&in](char* buffer, std::size_t n) { return in.read(buffer, n); });
  std::int64_t jobs = 0;
  for (std::int64_t lineNumber = 1;; ++lineNumber) {
    Result<std::optional<std::string_view>> line = lines.next();
    if (!line || !*line) {
      break;
    }
    Result<std::vector<std::string>> specs = lists::depotPathJob(**line, lineNumber);
    if (!specs) {
      break;
    }
    jobs += specs->empty() ? 0 : 1;
  }
  return jobs;
}

}  // namespace

Result<std::int64_t> discoverRevisions(const Cancel& cancel, const Client& client,
                                       const std::string& input, const std::string& output,
                                       std::int64_t workers, ReplaceOutput replace,
                                       std::string_view replaceFlag, discover::Journal* journal,
                                       DiscoverProgress* progress) {
  if (workers < 1) {
    return fail(ErrorKind::Other, "discovery workers must be positive");
  }
  const auto exists = [&] {
    return fail(errorf(ErrorKind::AlreadyExists,
                       "discovery output %q already exists; use %s to overwrite it", output,
                       replaceFlag));
  };
  if (TRY(platform::pathExists(output)) && replace == ReplaceOutput::No) {
    return exists();
  }
  TRY(platform::checkReplaceable(output));
  platform::InputFile in = TRY(platform::InputFile::open(input));
  const std::string dir = platform::directoryOf(output);
  if (Status made = platform::createDirectories(dir); !made && dir != ".") {
    return fail(std::move(made).error());
  }

  // Publishing opens the directory too: one that cannot be opened (written
  // but not read) is found before the scans, not after hours of them.
  TRY(platform::DirectoryHandle::open(dir));
  if (journal != nullptr) {
    TRY(journal->start(in));
  }

  if (progress != nullptr) {
    const std::int64_t jobs = TRY(countJobs(input));
    progress->update([jobs](DiscoverFigures& f) { f.lines = jobs; });
  }

  // Each worker file removes itself when it goes, on every way out.
  Phase phase{.progress = progress,
              .jobs = {},
              .workers = {},
              .journal = journal,
              .pool = WorkerPool(cancel)};
  const Cancel& scope = phase.pool.scope();
  std::optional<Error> readFailure;
  std::optional<Error> handOutFailure;  // an invalid path, or a worker that could not start
  LineReader lines([&in](char* buffer, std::size_t n) { return in.read(buffer, n); });
  for (std::int64_t lineNumber = 1;; ++lineNumber) {
    Result<std::optional<std::string_view>> line = lines.next();
    if (!line) {
      // Scans already handed out still finish; only then is this returned.
      readFailure = std::move(line).error();
      break;
    }
    if (!*line) {
      break;
    }
    Result<std::vector<std::string>> specs = lists::depotPathJob(**line, lineNumber);
    if (!specs) {
      if (journal != nullptr) {
        journal->inputRefused();
      }
      handOutFailure = std::move(specs).error();
      scope.cancel();
      break;
    }
    if (specs->empty()) {
      continue;
    }
    if (journal != nullptr && journal->recorded(lineNumber)) {
      if (progress != nullptr) {
        progress->update([](DiscoverFigures& f) { ++f.linesDone; });  // by an earlier run
      }
      continue;
    }
    Job job{.line = lineNumber, .specs = std::move(*specs)};
    if (static_cast<std::int64_t>(phase.pool.size()) < workers) {
      const auto offered = phase.jobs.offer(job, scope);
      if (offered == HandOff<Job>::Offered::Taken) {
        continue;
      }
      if (offered == HandOff<Job>::Offered::NoTaker) {
        if (Status started = startWorker(client, phase, dir); !started) {
          handOutFailure = std::move(started).error();
          scope.cancel();
          break;
        }
      }
    }
    (void)phase.jobs.put(std::move(job), scope);
    if (scope.done()) {
      break;
    }
  }
  phase.jobs.close();
  phase.pool.join();  // every worker has ended here, its buffer flushed

  // Worker 1's file stays open: it becomes the output, and publishing closes it.
  for (std::size_t i = 1; i < phase.workers.size(); ++i) {
    TRY(phase.workers[i].file.close());
  }
  if (readFailure) {
    if (journal != nullptr && readFailure->is(ErrorKind::LineTooLong)) {
      journal->inputRefused();
    }
    return fail(*readFailure);
  }
  if (handOutFailure) {
    return fail(*handOutFailure);
  }
  if (std::optional<Error> failed = phase.pool.firstFailure()) {
    return fail(*failed);
  }
  TRY(cancel.status());

  std::int64_t total = 0;
  for (const Worker& worker : phase.workers) {
    total += worker.count;
  }
  platform::TempFile merged = TRY(merge(phase.workers, dir));
  if (journal != nullptr) {
    // What earlier runs found goes after this run's parts; the order of a
    // revision list is no part of its meaning.
    total += TRY(journal->appendRecorded(merged));
  }
  // One rename over the old output: a failure at any point up to it leaves
  // the old output as it was, and the data is on disk before the name is.
  // Without replace, a file that appeared at the output meanwhile (another
  // discovery's) is kept and this one fails.
  Result<platform::Published> published = merged.publishTo(
      output, replace == ReplaceOutput::Yes ? platform::Replace::Yes : platform::Replace::No);
  if (!published) {
    if (replace == ReplaceOutput::No && published.error().kind() == ErrorKind::AlreadyExists) {
      return exists();
    }
    return fail(std::move(published).error());
  }
  if (published->unflushed && client.logger() != nullptr) {
    client.logger()->warnf("Wrote %s but could not flush its directory to disk: %s", output,
                           *published->unflushed);
  }
  return total;
}

}  // namespace corvane
