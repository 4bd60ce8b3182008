// The discovery driver: one thread reads the depot path list and hands each
// line to whichever worker is free; every worker scans into a file of its own;
// the files are joined and published only when every scan succeeded.
#include "discover/discover.h"

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "discover/buffered_sink.h"
#include "discover/list_files.h"
#include "platform/files.h"
#include "platform/handoff.h"
#include "util/format.h"
#include "util/line_reader.h"

namespace corvane {

namespace {

constexpr std::string_view kWorkerPattern = ".corvane-discovery-*.txt";
constexpr std::string_view kMergedPattern = ".corvane-input-*.txt";
// The merge copies in pieces of this size, so its memory does not grow with
// the output.
constexpr std::size_t kCopyChunk = 256 * 1024;

/// Cancels the scope on every way out of the driver.
struct CancelOnExit {
  Cancel scope;
  ~CancelOnExit() { scope.cancel(); }
};

/// What the workers share with the reading thread while they run.
struct Phase {
  Cancel scope;
  HandOff<std::vector<std::string>> jobs;  // the path specs of one line
  ErrorBox firstFailure;

  void failed(Error e) {
    if (firstFailure.offer(std::move(e))) {
      scope.cancel();
    }
  }
};

void work(const DvClient client, Phase& phase, platform::TempFile& file, std::int64_t& count) {
  discover::BufferedSink sink([&file](std::string_view data) { return file.write(data); });
  while (std::optional<std::vector<std::string>> job = phase.jobs.take(phase.scope)) {
    ScanOutcome scanned = discoverMissing(client, phase.scope, *job, sink);
    if (!scanned.status) {
      phase.failed(std::move(scanned.status).error());
      break;
    }
    count += scanned.found;
  }
  if (Status flushed = sink.flush(); !flushed) {
    phase.failed(std::move(flushed).error());
  }
}

/// Appends a closed worker file to the merged file piece by piece.
Status append(platform::TempFile& merged, const std::string& path, char* chunk) {
  platform::InputFile in = TRY(platform::InputFile::open(path));
  for (;;) {
    const std::size_t n = TRY(in.read(chunk, kCopyChunk));
    if (n == 0) {
      break;
    }
    TRY(merged.write(std::string_view(chunk, n)));
  }
  return in.close();
}

}  // namespace

Result<std::int64_t> discoverRevisions(const Cancel& cancel, const DvClient& client,
                                       const std::string& input, const std::string& output,
                                       std::int64_t workers, ReplaceOutput replace,
                                       std::string_view replaceFlag) {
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
  platform::InputFile in = TRY(platform::InputFile::open(input));
  const std::string dir = platform::directoryOf(output);
  if (Status made = platform::createDirectories(dir); !made && dir != ".") {
    return fail(std::move(made).error());
  }

  // Each worker file removes itself when it goes, on every way out.
  std::vector<platform::TempFile> files;
  files.reserve(static_cast<std::size_t>(workers));
  for (std::int64_t i = 0; i < workers; ++i) {
    files.push_back(TRY(platform::TempFile::create(dir, kWorkerPattern)));
  }
  std::vector<std::int64_t> counts(files.size(), 0);
  // Publishing opens the directory too: one that cannot be opened (written
  // but not read) is found before the scans, not after hours of them.
  TRY(platform::DirectoryHandle::open(dir));

  Phase phase{.scope = cancel.withCancel(), .jobs = {}, .firstFailure = {}};
  const CancelOnExit cancelOnExit{phase.scope};

  std::optional<Error> readFailure;
  std::optional<Error> invalidPath;
  {
    std::vector<std::jthread> threads;
    threads.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      threads.emplace_back(work, client, std::ref(phase), std::ref(files[i]), std::ref(counts[i]));
    }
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
      Result<std::vector<std::string>> job = discover::depotPathJob(**line, lineNumber);
      if (!job) {
        invalidPath = std::move(job).error();
        phase.scope.cancel();
        break;
      }
      if (job->empty()) {
        continue;
      }
      (void)phase.jobs.put(std::move(*job), phase.scope);
      if (phase.scope.done()) {
        break;
      }
    }
    phase.jobs.close();
  }  // every worker has ended here, its buffer flushed

  for (platform::TempFile& file : files) {
    TRY(file.close());
  }
  if (readFailure) {
    return fail(*readFailure);
  }
  if (invalidPath) {
    return fail(*invalidPath);
  }
  if (std::optional<Error> failed = phase.firstFailure.get()) {
    return fail(*failed);
  }
  TRY(cancel.status());

  platform::TempFile merged = TRY(platform::TempFile::create(dir, kMergedPattern));
  const std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
  std::int64_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    TRY(append(merged, files[i].path(), chunk.get()));
    total += counts[i];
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
  if (published->unflushed && client.logger != nullptr) {
    client.logger->warnf("Wrote %s but could not flush its directory to disk: %s", output,
                         *published->unflushed);
  }
  return total;
}

}  // namespace corvane
