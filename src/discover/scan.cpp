// The missing-revision scan: one verify command whose two output streams are
// read line by line, each by a thread of its own, while the client runs.
#include "discover/discover.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "client/contract.h"
#include "client/list_files.h"
#include "client/verify_output.h"
#include "platform/process.h"
#include "platform/worker_pool.h"
#include "util/line_reader.h"
#include "util/strings.h"
#include "util/text_head.h"

namespace corvane {

namespace {

/// What one stream's reader hands back when its stream has ended.
struct ScanResult {
  std::int64_t found = 0;
  /// The lines that reported nothing, as read, each with an LF: their first
  /// 64 KiB, so a client that prints on and on costs no memory.
  TextHead diagnostics;
  std::optional<Error> err;   ///< the first failed sink write, else what stopped the reading
  verify::OutputTally tally;  ///< the stream's lines by kind, for the exit status 1 verdict
};

/// Room for the two results of a call, so no reader waits to hand its result back.
class ResultQueue {
 public:
  ResultQueue() { results_.reserve(2); }  // so that put() cannot fail
  void put(ScanResult r) {
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(r));
    arrived_.notify_one();
  }
  /// The results in the order the readers finished.
  [[nodiscard]] std::vector<ScanResult> takeBoth() {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [this] { return results_.size() == 2; });
    return std::move(results_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ScanResult> results_;
};

struct Shared {
  Logger* logger;
  platform::Process& child;
  RevisionSink& sink;
  std::mutex sinkLock;  // keeps the two readers' lines whole in the sink
  ResultQueue results;
};

ScanResult readStream(platform::ReadPipe& pipe, Shared& shared) {
  ScanResult r;
  LineReader reader([&pipe](char* buffer, std::size_t n) { return pipe.read(buffer, n); });
  std::string line;  // reused, so a revision costs no allocation once it has grown
  for (;;) {
    Result<std::optional<std::string_view>> next = reader.next();
    if (!next) {
      if (!r.err) {
        r.err = next.error();
      }
      // Nobody reads this stream any more: a client still writing to it would
      // block for ever, and with it the other stream and the wait. Killing it
      // ends both streams; what is left in the pipe is thrown away.
      shared.child.kill();
      char scrap[4096];
      while (true) {
        Result<std::size_t> n = pipe.read(scrap, sizeof scrap);
        if (!n || *n == 0) {
          break;
        }
      }
      break;
    }
    if (!*next) {
      break;
    }
    const std::string_view text = **next;
    const verify::Line kind = r.tally.add(text);
    if (kind.kind == verify::LineKind::Report) {
      if (!r.err) {
        line.clear();
        lists::appendRevisionLine(line, kind.revision);
        std::lock_guard lock(shared.sinkLock);
        if (Status written = shared.sink.write(line); !written) {
          r.err = std::move(written).error();
        }
      }
      ++r.found;
    } else if (kind.kind != verify::LineKind::Blank) {
      if (kind.kind == verify::LineKind::Harmless) {
        verify::warnHarmless(shared.logger, text);
      }
      r.diagnostics.append(text);
      r.diagnostics.append("\n");
    }
  }
  return r;
}

// Every reader hands back a result, also when it ran out of memory: the
// scan waits for two.
void readInto(platform::ReadPipe& pipe, Shared& shared) {
  ScanResult r;
  try {
    r = readStream(pipe, shared);
  } catch (const std::bad_alloc&) {
    r.err = outOfMemory();
    shared.child.kill();  // nobody reads this stream any more
  }
  shared.results.put(std::move(r));
}

}  // namespace

ScanOutcome discoverMissing(const Client& client, const Cancel& cancel,
                            const std::vector<std::string>& specs, RevisionSink& sink) {
  if (specs.empty()) {
    return {.found = 0,
            .status = fail(ErrorKind::Other, "verify requires at least one depot path")};
  }
  const std::vector<std::string> args = contract::verifyMissing(specs);
  Result<std::unique_ptr<platform::Process>> started =
      client.start(cancel, args, platform::OutputMode::Separate);
  if (!started) {
    return {.found = 0, .status = fail(std::move(started).error())};
  }
  platform::Process& child = **started;

  Shared shared{
      .logger = client.logger(), .child = child, .sink = sink, .sinkLock = {}, .results = {}};
  std::vector<ScanResult> results;
  {
    WorkerPool readers(cancel);
    Status reading = readers.start([&] {
      readInto(child.output(), shared);
      return ok();
    });
    if (reading) {
      reading = readers.start([&] {
        readInto(child.errors(), shared);
        return ok();
      });
    }
    if (!reading) {
      // A reader that did start sees its stream end and is joined here.
      child.kill();
      return {.found = 0, .status = fail(wrap(reading.error(), "start verify output reader"))};
    }
    results = shared.results.takeBoth();
  }
  const ScanResult& r1 = results[0];
  const ScanResult& r2 = results[1];
  const std::int64_t total = r1.found + r2.found;

  // The child is waited for only now, once both of its streams have ended.
  const platform::ExitInfo info = child.wait();
  if (r1.err) {
    return {.found = total, .status = fail(*r1.err)};
  }
  if (r2.err) {
    return {.found = total, .status = fail(*r2.err)};
  }
  verify::OutputTally tally = r1.tally;
  tally.merge(r2.tally);
  if (info.success()) {
    // The client says the scan succeeded; a line it printed that is neither a
    // report nor a known diagnostic may still say otherwise, so it is logged.
    verify::warnUnrecognised(client.logger(), args, tally);
    return {.found = total, .status = ok()};
  }
  // The client reports missing revisions with status 1, but fails with it
  // too: only a status 1 whose every line is accounted for is a success.
  if (info.how == platform::ExitInfo::How::Exited && info.code == 1 && tally.statusOneSucceeds()) {
    return {.found = total, .status = ok()};
  }
  return {.found = total,
          .status = fail(Client::commandError(args, platform::exitError(info),
                                              r1.diagnostics.text() + r2.diagnostics.text()))};
}

}  // namespace corvane
