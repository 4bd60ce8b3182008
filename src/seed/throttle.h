#pragma once
// The pull-queue throttle: after each batch the seed driver waits here until
// the replica's queue of archive transfers is back at or below a threshold.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/dv_client.h"
#include "platform/cancel.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane {

/// The replica's pull queue as one "File transfers:" line reports it. The
/// byte amounts stay as the client printed them; they are only logged.
struct QueueStatus {
  std::int64_t active = 0;
  std::int64_t total = 0;  ///< what the throttle compares with its threshold
  std::string activeBytes;
  std::string totalBytes;

  friend bool operator==(const QueueStatus&, const QueueStatus&) = default;
};

/// Reads the first status line of "pull -lsh" output. Fails (kind Parse) with
/// "could not parse dv pull -lsh output: %q" (the trimmed output) when there is
/// none, and with "invalid transfer counts in dv pull -lsh output" when a count
/// does not fit 64 bits.
[[nodiscard]] Result<QueueStatus> parseQueueStatus(std::string_view output);

/// Runs "pull" "-lsh" and parses its output; the runner's failure unchanged.
[[nodiscard]] Result<QueueStatus> queueStatus(const DvClient& client, const Cancel& cancel);

/// Polls the queue until its total is at most threshold, logging each poll
/// and each wait, with a fresh timer of interval between polls. Returns the
/// first failure of a poll unchanged, or the handle's status when it ends
/// during a wait. No retries and no bound on the number of polls.
[[nodiscard]] Status waitForQueue(const Cancel& cancel, DvClient client, std::int64_t threshold,
                                  Duration interval);

}  // namespace corvane
