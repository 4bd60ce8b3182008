#pragma once
// Batch submission: one client command verifies a whole batch of revisions on
// the replica and schedules a transfer for each archive it lacks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/dv_client.h"
#include "platform/cancel.h"
#include "seed/reader.h"
#include "util/error.h"

namespace corvane {

/// The transfers a verify report announces: lines (split at LF) containing
/// "BAD" or "MISSING", plain and case-sensitive; a line with both counts once.
[[nodiscard]] std::int64_t countTransfers(std::string_view output);

/// countTransfers() over a report that arrives in pieces cut anywhere, with
/// memory that does not grow with the report or its lines.
class TransferCounter {
 public:
  void feed(std::string_view piece);
  /// The lines counted so far, a last line without its LF included.
  [[nodiscard]] std::int64_t count() const { return count_ + (counted_ ? 1 : 0); }

 private:
  std::int64_t count_ = 0;
  bool counted_ = false;  // the line being read holds a word already
  std::string tail_;      // its last bytes, where a word cut by a piece's end may begin
};

/// Whether a finished verify run counts as a successful batch. Exit status 0
/// always does; exit status 1 does when the report announced at least one
/// transfer, because a client that treats each MISSING or BAD line as an
/// error exits 1 exactly when it scheduled something. Anything else (another
/// status, a kill, a start failure) does not.
[[nodiscard]] bool batchSucceeded(const std::optional<platform::ExitInfo>& exit,
                                  std::int64_t transfers);

/// Writes the batch to a "corvane-batch-*.txt" file in the system's temporary
/// directory (created exclusively, owner-only, each revision and an LF in one
/// write), runs "-x" file "verify" "-qt" "--only" "MISSING" and returns the
/// number of transfers the report announced, counted as the report arrives
/// (only its first 64 KiB are kept, for the failure text). The file is removed on every way
/// out. Failures: the file system's error unwrapped; the runner's "dv %s: %w:
/// %s" unwrapped when the run does not count as a successful batch.
[[nodiscard]] Result<std::int64_t> verifyBatch(const Cancel& cancel, const DvClient& client,
                                               const RevisionList& batch);

}  // namespace corvane
