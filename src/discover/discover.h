#pragma once
// The discovery phase: scan depot path specs for revisions whose archive is
// missing or bad, in parallel, and publish the revision list file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discover/discover_progress.h"
#include "client/client.h"
#include "platform/cancel.h"
#include "util/error.h"

namespace corvane {

/// Receives the revision lines of scans. A write either succeeds whole or
/// fails; it is never called by two threads at once.
class RevisionSink {
 public:
  virtual ~RevisionSink() = default;
  [[nodiscard]] virtual Status write(std::string_view text) = 0;
};

/// What one scan found, and how it ended. The count is kept on failure too.
struct ScanOutcome {
  std::int64_t found = 0;
  Status status;
};

/// Runs the client's verify command over the path specs of one job (one line
/// of the depot path list, decoded: each spec is one argument, blanks and all),
/// reads both output streams as they arrive, and writes each missing or bad
/// revision to the sink as one write of the revision and an LF.
///
/// Success when the client exits with status 0, or with status 1 after it
/// reported at least one revision and printed nothing but reports, blank
/// lines, harmless diagnostics and fine revisions (verify::OutputTally); the
/// count then equals the lines written. Harmless diagnostics are logged as
/// warnings, and so is the first unrecognised line of a scan that exited 0.
/// Otherwise, in this order of precedence: a failed sink write or a failure
/// reading a stream (kind LineTooLong for a line over 4 MiB), unwrapped; or
/// "dv %s: %w: %s" naming the verify arguments, wrapping the process failure
/// (kind Process) and giving the lines that reported no revision. A failure
/// to start the client comes back unwrapped with count 0. A job without specs
/// fails with "verify requires at least one depot path" and starts nothing.
///
/// When the handle ends, the client is killed and the scan fails. Runs two
/// reader threads of its own; any number of scans may run at once, each with
/// its own sink.
[[nodiscard]] ScanOutcome discoverMissing(const Client& client, const Cancel& cancel,
                                          const std::vector<std::string>& specs,
                                          RevisionSink& sink);

enum class ReplaceOutput { No, Yes };

namespace discover {
class Journal;
}

/// Settings of one discovery, with the defaults of the discovery flags (the
/// discover command's and the combined mode's).
struct DiscoverSettings {
  std::string paths;  ///< the depot path list file, as typed
  std::int64_t workers = 10;
  bool replace = false;  ///< whether an existing output may be replaced
  bool resume = false;   ///< the discover command's --resume: go on from the journal
};

/// Scans every line of the depot path list file `input` on `workers` threads
/// and publishes the revisions found at `output`. Both paths are absolute.
/// Returns the number of lines written.
///
/// An existing output is refused (kind AlreadyExists, the hint naming
/// `replaceFlag`) unless replace is Yes, at the start and again at the
/// rename, which never replaces a file that appeared meanwhile; what is no
/// regular file (a FIFO, a device) is never replaced. The output is written only when every
/// scan succeeded, and only by renaming a finished, flushed file over it in
/// one step, so a failure at any point leaves the old output (or none) as it
/// was. The first failing scan cancels the others and kills their clients; a
/// field of the input that is not a depot path fails with kind Parse. No
/// temporary file is left behind on any way out. Logs nothing itself but the
/// scans' lines and a warning when the output's directory could not be
/// flushed after the rename.
///
/// With a journal, the driver starts it once the path list is open (its
/// failures come back unwrapped), skips the lines it holds from earlier runs,
/// records each line whose scan succeeded before the worker takes the next
/// one (a failure to record fails the run like a failed scan), and publishes
/// the recorded revisions with the new ones, counted in the result.
///
/// With progress given, the input's lines are counted before the scans start
/// (a second reading of the small list), and the scans' progress is kept
/// there as they go; lines a journal holds count as done.
[[nodiscard]] Result<std::int64_t> discoverRevisions(
    const Cancel& cancel, const Client& client, const std::string& input, const std::string& output,
    std::int64_t workers, ReplaceOutput replace, std::string_view replaceFlag,
    discover::Journal* journal = nullptr, DiscoverProgress* progress = nullptr);

enum class Resume { No, Yes };

/// The discovery of the discover command:
/// discoverRevisions with a journal beside the output (discover/journal.h),
/// so that a run that fails or is stopped can be resumed. With Resume::Yes
/// the lines an existing journal holds are not scanned again; without a
/// journal that is an ordinary run.
///
/// A run that publishes removes the journal (a failure to remove it is
/// logged as a warning). A run that fails keeps it when any line is
/// recorded, and its failure then ends in "; --resume continues from the
/// discovery journal %q, which records %d of the path list's lines"; with
/// nothing recorded it removes it. A run stopped through `cancel` fails with
/// the handle's reason, then that text or, when nothing is recorded, "; no
/// path list line was recorded, so a new run starts from the beginning". A
/// path list that is itself refused (a field that is no depot path, a line
/// too long) must be changed, which no journal of it survives: the journal
/// is removed and the failure says nothing of it. A failure before the
/// journal was started (a refused journal among them) leaves any journal as
/// it was. With progress given, as discoverRevisions.
[[nodiscard]] Result<std::int64_t> discoverResumable(const Cancel& cancel, const Client& client,
                                                     const std::string& input,
                                                     const std::string& output,
                                                     std::int64_t workers, ReplaceOutput replace,
                                                     std::string_view replaceFlag, Resume resume,
                                                     DiscoverProgress* progress = nullptr);

}  // namespace corvane
