#include "seed/throttle.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "client/contract.h"
#include "client/patterns.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane {

namespace {

bool toInt64(std::string_view digits, std::int64_t& out) {
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, out);
  return ec == std::errc() && ptr == end;
}

// Whether a line says that -h is what was refused ("Invalid option: -h.",
// "unknown flag '-h'"): -h, as an option of its own, is the line's last word
// and the only option it names. A synopsis that lists -h ("[-l -s -h]") comes
// from a client that knows it, and a line that names -h beside another option
// or goes on after it ("run dv -h for help") is about something else. Not -h:
// -lsh, -help, a path such as //d/x-h, an assignment such as -h=1.
bool refusesMinusH(std::string_view line) {
  constexpr std::string_view kApart = " \t[]()|,;:'\"";
  std::string_view last;
  int options = 0;
  for (std::size_t at = line.find_first_not_of(kApart); at != std::string_view::npos;) {
    const std::size_t end = std::min(line.find_first_of(kApart, at), line.size());
    std::string_view word = line.substr(at, end - at);
    while (word.size() > 1 && word.back() == '.') {
      word.remove_suffix(1);
    }
    if (word.size() > 1 && word[0] == '-') {
      ++options;
    }
    last = word;
    at = line.find_first_not_of(kApart, end);
  }
  return last == "-h" && options == 1;
}

}  // namespace

Result<QueueStatus> parseQueueStatus(std::string_view output, std::string_view command) {
  const std::optional<patterns::QueueStatusMatch> m = patterns::queueStatus(output);
  if (!m) {
    return fail(errorf(ErrorKind::Parse, "could not parse dv %s output: %q", command,
                       trimUnicode(output)));
  }
  QueueStatus status;
  // The pattern admits only digits, so a failed conversion means a count too
  // large for 64 bits.
  if (!toInt64(m->active, status.active) || !toInt64(m->total, status.total)) {
    return fail(errorf(ErrorKind::Parse, "invalid transfer counts in dv %s output", command));
  }
  status.activeBytes = m->activeBytes;
  status.totalBytes = m->totalBytes;
  return status;
}

Result<QueueStatus> queueStatus(const DvClient& client, const Cancel& cancel) {
  RunResult r = client.run(cancel, contract::pullQueue());
  TRY(std::move(r.status));
  return parseQueueStatus(r.output);
}

bool refusesHumanSizes(const RunExit& run) {
  // Only a client that ended by itself with a failing status refused the
  // option; a usage text on a run that succeeded is left to the parser, which
  // reports it.
  if (run.result.status || !run.exit || run.exit->how != platform::ExitInfo::How::Exited ||
      run.exit->killedByHandle || run.exit->code == 0) {
    return false;
  }
  // The refusal follows the usage line, which lists what the client knows.
  bool inUsage = false;
  for (std::string_view line : split(run.result.output, '\n')) {
    line = trimUnicode(line);
    if (!inUsage) {
      inUsage = line.starts_with("Usage:") || line.starts_with("usage:");
    } else if (refusesMinusH(line)) {
      return true;
    }
  }
  return false;
}

Result<QueueStatus> QueueStatusQuery::status(const DvClient& client, const Cancel& cancel) {
  if (!withoutH_) {
    RunExit r = client.runWithExit(cancel, contract::pullQueue());
    if (!refusesHumanSizes(r)) {
      TRY(std::move(r.result.status));
      return parseQueueStatus(r.result.output);
    }
    withoutH_ = true;
    if (client.logger != nullptr) {
      client.logger->warnf(
          "dv pull -lsh: the client does not know -h; using dv pull -ls for the rest of the run");
    }
  }
  RunResult r = client.run(cancel, contract::pullQueueWithoutH());
  TRY(std::move(r.status));
  return parseQueueStatus(r.output, "pull -ls");
}

Status waitForQueue(const Cancel& cancel, DvClient client, std::int64_t threshold,
                    Duration interval, QueueStatusQuery& query) {
  for (;;) {
    const QueueStatus q = TRY(query.status(client, cancel));
    if (client.logger != nullptr) {
      client.logger->infof("Pull queue: %d active/%d total transfers, %s active/%s total bytes",
                           q.active, q.total, q.activeBytes, q.totalBytes);
    }
    // A total equal to the threshold is within it; active transfers do not count.
    if (q.total <= threshold) {
      return ok();
    }
    if (client.logger != nullptr) {
      client.logger->infof("Pull queue size %d exceeds threshold %d; waiting %s", q.total,
                           threshold, formatDuration(interval));
    }
    TRY(cancel.sleepFor(interval));
  }
}

Status waitForQueue(const Cancel& cancel, DvClient client, std::int64_t threshold,
                    Duration interval) {
  QueueStatusQuery query;
  return waitForQueue(cancel, std::move(client), threshold, interval, query);
}

std::function<Status(const Cancel&, const DvClient&, std::int64_t, Duration)> queueWaitForRun() {
  auto query = std::make_shared<QueueStatusQuery>();
  return [query](const Cancel& cancel, const DvClient& client, std::int64_t threshold,
                 Duration interval) {
    return waitForQueue(cancel, client, threshold, interval, *query);
  };
}

}  // namespace corvane
