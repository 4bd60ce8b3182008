#pragma once
// Batch submission: one client command verifies a whole batch of revisions on
// the replica and schedules a transfer for each archive it lacks.

#include <cstdint>
#include <optional>
#include <string_view>

#include "client/client.h"
#include "client/verify_output.h"
#include "platform/cancel.h"
#include "seed/reader.h"
#include "util/error.h"

namespace corvane {

/// The transfers a verify report announces: lines (split at LF) containing
/// "BAD" or "MISSING", plain and case-sensitive; a line with both counts once.
[[nodiscard]] std::int64_t countTransfers(std::string_view output);

/// Whether a finished verify run counts as a successful batch. Exit status 0
/// always does. Exit status 1 does only when the report announced at least one
/// transfer and every line is a report, blank, a harmless diagnostic or a
/// revision that verified fine (verify::OutputTally): a client that treats
/// each MISSING or BAD line as an error exits 1 when it scheduled something,
/// but also after its usage text or a lost connection. Anything else (another
/// status, a kill, a start failure) does not.
[[nodiscard]] bool batchSucceeded(const std::optional<platform::ExitInfo>& exit,
                                  std::int64_t transfers, const verify::OutputTally& tally);

/// Writes the batch to a "corvane-batch-*.txt" file in the system's temporary
/// directory (created exclusively, owner-only, each revision and an LF in one
/// write), runs "-x" file "verify" "-qt" "--only" "MISSING" and returns the
/// number of transfers the report announced, counted line by line as the
/// report arrives (only its first 64 KiB are kept, for the failure text; a
/// line over 4 MiB fails the batch). The file is removed on every way out. Failures: the file
/// system's error unwrapped; the runner's "dv %s: %w: %s" unwrapped when the run does not count as
/// a successful batch. Harmless diagnostics are logged as warnings, and so is the first
/// unrecognised line of a batch that exited 0.
[[nodiscard]] Result<std::int64_t> verifyBatch(const Cancel& cancel, const Client& client,
                                               const RevisionList& batch);

}  // namespace corvane
