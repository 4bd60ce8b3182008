#pragma once
// The replica's changing state, kept in the server's state/ directory and
// changed only under its lock file, so any number of dvsim processes can
// schedule transfers at once without losing one:
//
//   state/lock         the lock file
//   state/queue.bin    the pull queue: a header with the replica's transfer
//                      slots, then one record per scheduled transfer
//   state/overlay.bin  one byte per revision: 0 as the model says, 1 a
//                      transfer is queued, 2 transferred (the archive is present)
//   state/counters.txt how often each counted fault has fired
//
// Nothing runs between commands. A transfer's start and end are fixed when it
// is scheduled (first free slot, then its time: milliseconds per transfer plus
// bytes over the bandwidth), and every command first brings the state up to
// its own clock reading: transfers that ended by then make their archives
// present. A transfer that fails (every pull.fail-every-th) never ends: it
// takes no slot, is never active, stays in the queue's total and leaves its
// archive missing.

#include <cstdint>
#include <string>
#include <vector>

#include "dvsim/model.h"
#include "dvsim/os.h"
#include "util/error.h"

namespace dvsim {

enum class Overlay : std::uint8_t { AsModel = 0, Queued = 1, Transferred = 2 };

struct QueueStatus {
  std::int64_t active = 0;
  std::int64_t total = 0;
  std::uint64_t activeBytes = 0;
  std::uint64_t totalBytes = 0;
};

struct Transfer {
  std::uint64_t revision = 0;
  std::uint64_t bytes = 0;
  std::int64_t start = 0;   ///< nanoseconds since 1970
  std::int64_t finish = 0;  ///< nanoseconds since 1970
  std::uint64_t bytesBefore = 0;
  bool marked = false;  ///< its archive has been made present
  bool failed = false;  ///< it never ends
};

/// The locked state; the lock is held until destruction.
class Replica {
 public:
  /// Takes the lock and brings the state up to `now` (nanoseconds since 1970).
  [[nodiscard]] static corvane::Result<Replica> open(const std::string& serverDir,
                                                     std::uint64_t revisionCount,
                                                     const Settings& settings, std::int64_t now);

  /// Overlay bytes of revisions [first, first + count), zero where none were
  /// written; left empty when no transfer was ever scheduled.
  [[nodiscard]] corvane::Status readOverlay(std::uint64_t first, std::uint64_t count,
                                            std::vector<std::uint8_t>& out);
  [[nodiscard]] corvane::Result<Overlay> overlayAt(std::uint64_t revision);

  /// Queues a transfer of the revision's archive; commit() writes it and marks
  /// the revision queued, so a command killed before that leaves no trace.
  [[nodiscard]] corvane::Status schedule(std::uint64_t revision, std::uint64_t bytes);

  [[nodiscard]] QueueStatus status() const;
  /// Transfers not yet ended, oldest first, at most `limit`.
  [[nodiscard]] corvane::Result<std::vector<Transfer>> pending(std::size_t limit);

  /// Writes what changed. Without it the changes of this run are lost.
  [[nodiscard]] corvane::Status commit();

  /// Empties the queue and forgets every transfer and fault counter.
  [[nodiscard]] corvane::Status reset();

 private:
  [[nodiscard]] corvane::Status load(const Settings& settings);
  [[nodiscard]] corvane::Status catchUp();
  [[nodiscard]] corvane::Status openOverlay();
  [[nodiscard]] corvane::Status writeOverlay(std::uint64_t revision, Overlay value);
  [[nodiscard]] corvane::Result<std::vector<Transfer>> readEntries(std::uint64_t from,
                                                                   std::uint64_t n);
  [[nodiscard]] corvane::Status rewrite();
  /// Writes the header from the fields. Before the file is cut shorter, so
  /// that a command killed before its commit never leaves a header that
  /// counts entries past the file's end.
  [[nodiscard]] corvane::Status writeHeader();

  std::string stateDir_;
  std::uint64_t revisionCount_ = 0;
  std::int64_t now_ = 0;
  std::int64_t msPerTransfer_ = 0;
  std::int64_t bytesPerSecond_ = 0;
  std::int64_t failEvery_ = 0;
  os::FileLock lock_;
  os::File queue_;
  os::File overlay_;
  bool overlayOpen_ = false;
  bool overlayWritable_ = false;

  // The header of queue.bin.
  std::uint64_t head_ = 0;   // entries before it have all ended
  std::uint64_t count_ = 0;  // entries in the file
  std::uint64_t bytesEver_ = 0;
  std::int64_t lastEnqueue_ = 0;
  std::uint64_t scheduledEver_ = 0;  // for pull.fail-every
  std::vector<std::int64_t> slots_;  // when each transfer slot is free again
  bool dirty_ = false;

  std::vector<Transfer> window_;  // entries [head_, started_) as of now
  std::uint64_t started_ = 0;     // first entry that starts after now
  std::uint64_t startedBytesBefore_ = 0;
  std::vector<Transfer> appended_;
};

/// Counts one run of the fault named by `key` under the state lock; gives
/// the number of runs counted before this one.
[[nodiscard]] corvane::Result<std::int64_t> countFaultRun(const std::string& serverDir,
                                                          const std::string& key);

/// The state lock alone, for changes of server.txt.
[[nodiscard]] corvane::Result<os::FileLock> lockState(const std::string& serverDir);

}  // namespace dvsim
