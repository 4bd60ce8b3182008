#include "seed/throttle.h"

#include <charconv>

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

}  // namespace

Result<QueueStatus> parseQueueStatus(std::string_view output) {
  const std::optional<patterns::QueueStatusMatch> m = patterns::queueStatus(output);
  if (!m) {
    return fail(
        errorf(ErrorKind::Parse, "could not parse dv pull -lsh output: %q", trimUnicode(output)));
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

Result<QueueStatus> queueStatus(const DvClient& client, const Cancel& cancel) {
  RunResult r = client.run(cancel, contract::pullQueue());
  TRY(std::move(r.status));
  return parseQueueStatus(r.output);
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
