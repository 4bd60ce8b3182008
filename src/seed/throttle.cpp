#include "seed/throttle.h"

#include <algorithm>
#include <charconv>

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

Error unparsable(const TextHead& output) {
  return errorf(ErrorKind::Parse, "could not parse dv pull -lsh output: %q",
                trimUnicode(output.text()));
}

}  // namespace

Result<QueueStatus> parseQueueStatus(std::string_view output) {
  const std::optional<patterns::QueueStatusMatch> m = patterns::queueStatus(output);
  if (!m) {
    TextHead quoted;
    quoted.append(trimUnicode(output));
    return fail(unparsable(quoted));
  }
  QueueStatus status;
  // The pattern admits only digits, so a failed conversion means a count too
  // large for 64 bits.
  if (!toInt64(m->active, status.active) || !toInt64(m->total, status.total)) {
    return fail(ErrorKind::Parse, "invalid transfer counts in dv pull -lsh output");
  }
  status.activeBytes = m->activeBytes;
  status.totalBytes = m->totalBytes;
  return status;
}

namespace {

constexpr std::string_view kStatusStart = "File transfers:";

}  // namespace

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
    found_ = parseQueueStatus(window_);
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

Result<QueueStatus> QueueStatusFinder::finish() {
  if (!found_ && !line_.empty()) {
    endLine(false);
  }
  if (found_) {
    return *found_;
  }
  if (head_.whole()) {
    return parseQueueStatus(head_.kept());
  }
  return fail(unparsable(head_));
}

Result<QueueStatus> queueStatus(const DvClient& client, const Cancel& cancel) {
  QueueStatusFinder finder;
  RunExit r = client.runReading(cancel, contract::pullQueue(), [&finder](std::string_view piece) {
    finder.feed(piece);
    return ok();
  });
  TRY(std::move(r.result.status));
  return finder.finish();
}

Status waitForQueue(const Cancel& cancel, DvClient client, std::int64_t threshold,
                    Duration interval) {
  for (;;) {
    const QueueStatus q = TRY(queueStatus(client, cancel));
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

}  // namespace corvane
