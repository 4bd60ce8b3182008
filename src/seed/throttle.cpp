#include "seed/throttle.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "client/contract.h"
#include "client/patterns.h"
#include "util/format.h"
#include "util/strings.h"
#include "util/text_head.h"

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
    at = line.find_first_not_of(kApart, end);
    // A full stop ends a sentence, not a word: "-h." and "'-h'." name -h.
    while (!word.empty() && word.back() == '.') {
      word.remove_suffix(1);
    }
    if (word.empty()) {
      continue;
    }
    if (word.size() > 1 && word[0] == '-') {
      ++options;
    }
    last = word;
  }
  return last == "-h" && options == 1;
}

Error unparsable(const TextHead& output, std::string_view command) {
  return errorf(ErrorKind::Parse, "could not parse dv %s output: %q", command,
                trimUnicode(output.text()));
}

constexpr std::string_view kStatusStart = "File transfers:";

}  // namespace

Result<QueueStatus> parseQueueStatus(std::string_view output, std::string_view command) {
  const std::optional<patterns::QueueStatusMatch> m = patterns::queueStatus(output);
  if (!m) {
    TextHead quoted;
    quoted.append(trimUnicode(output));
    return fail(unparsable(quoted, command));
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

void QueueStatusFinder::feed(std::string_view piece) {
  head_.append(piece);
  while (!piece.empty() && !found_) {
    const std::size_t lf = piece.find('\n');
    const std::string_view part = piece.substr(0, lf);
    if (!skipping_) {
      line_ += part;
      if (window_.size() + line_.size() > kWindow) {
        window_.clear();  // its starts would need more than a status line can be
      }
      // A line matters while it is part of a window, or may still begin
      // with the status line's start.
      const std::size_t known = std::min(line_.size(), kStatusStart.size());
      skipping_ = line_.size() > kWindow ||
                  (window_.empty() && line_.compare(0, known, kStatusStart, 0, known) != 0);
      if (skipping_) {
        line_.clear();
      }
    }
    if (lf == std::string_view::npos) {
      return;
    }
    endLine(true);
    piece.remove_prefix(lf + 1);
  }
}

void QueueStatusFinder::endLine(bool withLineEnd) {
  if (!skipping_ && (!window_.empty() || line_.starts_with(kStatusStart))) {
    window_ += line_;
    if (withLineEnd) {
      window_ += '\n';
    }
    look();
  }
  line_.clear();
  skipping_ = false;
}

void QueueStatusFinder::look() {
  if (patterns::queueStatus(window_)) {
    found_ = true;
    return;
  }
  // The window keeps its lines from the first one that may still begin a
  // match; a match already failed at every earlier start.
  while (window_.size() > kWindow) {
    std::size_t next = window_.find('\n');
    while (next != std::string::npos &&
           window_.compare(next + 1, kStatusStart.size(), kStatusStart) != 0) {
      next = window_.find('\n', next + 1);
    }
    window_.erase(0, next == std::string::npos ? window_.size() : next + 1);
  }
}

Result<QueueStatus> QueueStatusFinder::finish(std::string_view command) {
  if (!found_ && !line_.empty()) {
    endLine(false);
  }
  if (found_) {
    return parseQueueStatus(window_, command);
  }
  if (head_.whole()) {
    return parseQueueStatus(head_.kept(), command);
  }
  return fail(unparsable(head_, command));
}

namespace {

// Runs one status command, reading its output as it arrives.
RunExit runStatus(const Client& client, const Cancel& cancel, const std::vector<std::string>& args,
                  QueueStatusFinder& finder) {
  return client.runReading(cancel, args, [&finder](std::string_view piece) {
    finder.feed(piece);
    return ok();
  });
}

}  // namespace

Result<QueueStatus> queueStatus(const Client& client, const Cancel& cancel) {
  QueueStatusFinder finder;
  RunExit r = runStatus(client, cancel, contract::pullQueue(), finder);
  TRY(std::move(r.result.status));
  return finder.finish();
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

Result<QueueStatus> QueueStatusQuery::status(const Client& client, const Cancel& cancel) {
  if (!withoutH_) {
    // The output kept is its first 64 KiB, where a usage text stands.
    QueueStatusFinder finder;
    RunExit r = runStatus(client, cancel, contract::pullQueue(), finder);
    if (!refusesHumanSizes(r)) {
      TRY(std::move(r.result.status));
      return finder.finish();
    }
    withoutH_ = true;
    if (client.logger() != nullptr) {
      client.logger()->warnf(
          "dv pull -lsh: the client does not know -h; using dv pull -ls for the rest of the run");
    }
  }
  QueueStatusFinder finder;
  RunExit r = runStatus(client, cancel, contract::pullQueueWithoutH(), finder);
  TRY(std::move(r.result.status));
  return finder.finish("pull -ls");
}

std::optional<Duration> StuckQueue::poll(std::int64_t total, SteadyClock::time_point now) {
  if (polls_ == 0 || total < low_) {
    polls_ = 1;
    low_ = total;
    since_ = now;
    return std::nullopt;
  }
  if (++polls_ != kPolls) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<Duration>(now - since_);
}

namespace {

// Whole seconds from a second on: the warning tells minutes, not the
// nanoseconds the commands took.
Duration rounded(Duration d) {
  if (d >= std::chrono::seconds(1)) {
    return std::chrono::round<std::chrono::seconds>(d);
  }
  return std::chrono::round<std::chrono::milliseconds>(d);
}

}  // namespace

Status waitForQueue(const Cancel& cancel, const Client& client, std::int64_t threshold,
                    Duration interval, QueueStatusQuery& query, const QueueObserver& observe) {
  StuckQueue stuck;
  for (;;) {
    const QueueStatus q = TRY(query.status(client, cancel));
    if (observe) {
      observe(q, threshold);
    }
    if (client.logger() != nullptr) {
      client.logger()->infof("Pull queue: %d active/%d total transfers, %s active/%s total bytes",
                             q.active, q.total, q.activeBytes, q.totalBytes);
    }
    // A total equal to the threshold is within it; active transfers do not count.
    if (q.total <= threshold) {
      return ok();
    }
    if (client.logger() != nullptr) {
      client.logger()->infof("Pull queue size %d exceeds threshold %d; waiting %s", q.total,
                             threshold, formatDuration(interval));
      // A transfer that failed on the replica keeps its place in the queue:
      // such a queue never drains, and the wait goes on for ever.
      if (const std::optional<Duration> since = stuck.poll(q.total, cancel.clock().now())) {
        client.logger()->warnf(
            "Pull queue has not shrunk for %s (%d polls); failed transfers stay in the queue "
            "until they are dealt with on the replica",
            formatDuration(rounded(*since)), StuckQueue::kPolls);
      }
    }
    TRY(cancel.sleepFor(interval));
  }
}

Status waitForQueue(const Cancel& cancel, const Client& client, std::int64_t threshold,
                    Duration interval) {
  QueueStatusQuery query;
  return waitForQueue(cancel, client, threshold, interval, query);
}

std::function<Status(const Cancel&, const Client&, std::int64_t, Duration)> queueWaitForRun(
    QueueObserver observe) {
  auto query = std::make_shared<QueueStatusQuery>();
  return [query, observe = std::move(observe)](const Cancel& cancel, const Client& client,
                                               std::int64_t threshold, Duration interval) {
    return waitForQueue(cancel, client, threshold, interval, *query, observe);
  };
}

}  // namespace corvane
