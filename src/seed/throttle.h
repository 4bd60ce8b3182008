#pragma once
// The pull-queue throttle: after each batch the seed driver waits here until
// the replica's queue of archive transfers is back at or below a threshold.

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/client.h"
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

/// Reads the first status line of the output of "pull -lsh" (or of the
/// command given, "pull -ls"). Fails (kind Parse) with "could not parse dv %s
/// output: %q" (the command, the trimmed output, its first 64 KiB) when there
/// is none, and with "invalid transfer counts in dv %s output" when a count
/// does not fit 64 bits.
[[nodiscard]] Result<QueueStatus> parseQueueStatus(std::string_view output,
                                                   std::string_view command = "pull -lsh");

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
  [[nodiscard]] Result<QueueStatus> finish(std::string_view command = "pull -lsh");

 private:
  void endLine(bool withLineEnd);
  void look();

  bool found_ = false;
  std::string window_;     // lines from a candidate on, each with its LF
  std::string line_;       // the line being read, while it may matter
  bool skipping_ = false;  // the line being read cannot matter
  TextHead head_;
};

/// Runs "pull" "-lsh" and reads the status from its output as it arrives
/// (QueueStatusFinder); the runner's failure unchanged.
[[nodiscard]] Result<QueueStatus> queueStatus(const Client& client, const Cancel& cancel);

/// Whether a run of "pull -lsh" was refused by a client that does not know
/// -h: it exited by itself with a status other than 0, its output holds a
/// usage text (a line beginning "Usage:"), and a line after that usage line
/// ends with -h as the one option it names ("Invalid option: -h."). A
/// synopsis that lists -h, a line about another option or failure, a kill, a
/// start failure or any other failure is not such a refusal.
[[nodiscard]] bool refusesHumanSizes(const RunExit& run);

/// The queue status for one seed run. It asks with "pull" "-lsh"; when that
/// is refused (refusesHumanSizes, on the output's first 64 KiB), it logs one
/// warning and asks with "pull" "-ls" for the rest of the run, read by the
/// same rule. Each output is read as it arrives (QueueStatusFinder). Every other failure
/// of either command is returned unchanged. Not for use by two threads at once.
class QueueStatusQuery {
 public:
  [[nodiscard]] Result<QueueStatus> status(const Client& client, const Cancel& cancel);

 private:
  bool withoutH_ = false;
};

/// Tells when a waiting queue has stopped shrinking: after kPolls polls in a
/// row whose totals never went below the first of them. It says so once;
/// only a total below that one starts a new count, which may say so again.
class StuckQueue {
 public:
  static constexpr int kPolls = 10;

  /// The time since the queue last shrank, at the poll that makes it stuck;
  /// nullopt at every other poll.
  [[nodiscard]] std::optional<Duration> poll(std::int64_t total, SteadyClock::time_point now);

 private:
  int polls_ = 0;
  std::int64_t low_ = 0;
  SteadyClock::time_point since_{};
};

/// Called with each poll's status, before the throttle decides; for the
/// run's progress display.
using QueueObserver = std::function<void(const QueueStatus&, std::int64_t threshold)>;

/// Polls the queue until its total is at most threshold, logging each poll
/// and each wait, with a fresh timer of interval between polls. A queue that
/// stops shrinking while it waits (StuckQueue) gets one warning. Returns the
/// first failure of a poll unchanged, or the handle's status when it ends
/// during a wait. No retries and no bound on the number of polls.
[[nodiscard]] Status waitForQueue(const Cancel& cancel, const Client& client,
                                  std::int64_t threshold, Duration interval,
                                  QueueStatusQuery& query, const QueueObserver& observe = {});
/// The same with a query of its own, so a client's refusal of -h holds only
/// for this call.
[[nodiscard]] Status waitForQueue(const Cancel& cancel, const Client& client,
                                  std::int64_t threshold, Duration interval);

/// waitForQueue with one query shared by every call of the function given,
/// for the seed driver: a refusal of -h seen once holds for the whole run.
/// observe, when set, sees every poll.
[[nodiscard]] std::function<Status(const Cancel&, const Client&, std::int64_t, Duration)>
queueWaitForRun(QueueObserver observe = {});

}  // namespace corvane
