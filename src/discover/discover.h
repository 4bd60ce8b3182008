#pragma once
// The discovery phase: scan depot path specs for revisions whose archive is
// missing or bad, in parallel, and publish the revision list file.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/dv_client.h"
#include "platform/cancel.h"
#include "util/error.h"
#include "util/writer.h"

namespace corvane {

/// What one scan found, and how it ended. The count is kept on failure too.
struct ScanOutcome {
  std::int64_t found = 0;
  Status status;
};

/// Runs the client's verify command over the specs of one job (specs separated
/// by white space), reads both output streams as they arrive, and writes each
/// missing or bad revision as one line to the sink.
[[nodiscard]] ScanOutcome discoverMissing(const DvClient& client, const Cancel& cancel,
                                          std::string_view job, Writer& sink);

enum class ReplaceOutput { No, Yes };

/// Scans every line of the depot path list file `input` on `workers` threads
/// and publishes the revisions found at `output` by rename. Both paths are
/// absolute. An existing output is refused unless replace is Yes; the refusal
/// names `replaceFlag` as the way to allow it. Returns the number of lines written.
[[nodiscard]] Result<std::int64_t> discoverRevisions(const Cancel& cancel, const DvClient& client,
                                                     const std::string& input,
                                                     const std::string& output,
                                                     std::int64_t workers, ReplaceOutput replace,
                                                     std::string_view replaceFlag);

}  // namespace corvane
