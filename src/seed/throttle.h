#pragma once
// The pull-queue throttle: after each batch the seed driver waits here until
// the replica's queue of archive transfers is back at or below a threshold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/dv_client.h"
#include "platform/cancel.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/text_head.h"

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
/// "could not parse dv pull -lsh output: %q" (the trimmed output, its first
/// 64 KiB) when there is none, and with "invalid transfer counts in dv pull
/// -lsh output" when a count does not fit 64 bits.
[[nodiscard]] Result<QueueStatus> parseQueueStatus(std::string_view output);

/// parseQueueStatus() over an output that arrives in pieces, with memory that
/// does not grow with it: only the lines from one that begins "File
/// transfers:" on are kept (the status may run over line ends), at most
/// kWindow bytes of them, and the output's first 64 KiB for the failure text.
class QueueStatusFinder {
 public:
  static constexpr std::size_t kWindow = 64 * 1024;

  void feed(std::string_view piece);
  /// At the end of the output: the first status line's values, or the
  /// failure of parseQueueStatus() (quoting the output's beginning).
  [[nodiscard]] Result<QueueStatus> finish();

 private:
  void endLine(bool withLineEnd);
  void look();

  std::optional<Result<QueueStatus>> found_;
  std::string window_;   // lines from a candidate on, each with its LF
  std::string line_;     // the line being read, while it may matter
  bool skipping_ = false;  // the line being read cannot matter
  TextHead head_;
};

/// Runs "pull" "-lsh" and reads the status from its output as it arrives
/// (QueueStatusFinder); the runner's failure unchanged.
[[nodiscard]] Result<QueueStatus> queueStatus(const DvClient& client, const Cancel& cancel);

/// Polls the queue until its total is at most threshold, logging each poll
/// and each wait, with a fresh timer of interval between polls. Returns the
/// first failure of a poll unchanged, or the handle's status when it ends
/// during a wait. No retries and no bound on the number of polls.
[[nodiscard]] Status waitForQueue(const Cancel& cancel, DvClient client, std::int64_t threshold,
                                  Duration interval);

}  // namespace corvane
