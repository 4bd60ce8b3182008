#pragma once
// The texts of the progress display, made from a phase's figures: the live
// status line (also the body of each "Progress" log line) and the summary
// at the phase's end. Pure: the caller gives the times.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "discover/discover_progress.h"
#include "paths/paths_progress.h"
#include "seed/seed_progress.h"
#include "util/duration.h"

namespace corvane::cmd {

using SteadyTime = std::chrono::steady_clock::time_point;

/// 1234567 as "1,234,567".
[[nodiscard]] std::string groupDigits(std::int64_t n);

/// "paths: 3/5 depots, 4 sizings running, 1,204 specs, 7 splits, 1m5s".
[[nodiscard]] std::string pathsStatus(const paths::PathsFigures& f, Duration elapsed);
/// "paths: 5/5 depots, 1,204 specs, 7 splits in 1m5s", with ", N specs/s" for the log.
[[nodiscard]] std::string pathsSummary(const paths::PathsFigures& f, Duration elapsed,
                                       bool withRate);

/// "discover: 40/120 lines, 3,412 revisions, 9/10 busy, longest 2m3s
/// //depot/big/..., 5m10s, ETA 10m20s"; the estimate from the mean pace of
/// the lines done, and only once one is.
[[nodiscard]] std::string discoverStatus(const DiscoverFigures& f, Duration elapsed,
                                         SteadyTime now);
[[nodiscard]] std::string discoverSummary(const DiscoverFigures& f, Duration elapsed,
                                          bool withRate);

/// "seed: 140,000 revisions (93.6%), 14 batches, 9,300 transfers, waiting:
/// 120,400 queued > 100,000, 2,100/s, 1m5s, ETA 5s": the share is that of the
/// input's bytes read, the rate and estimate those of this run since it began
/// seeding (`elapsed`). In follow mode "seed (following): ..." with what it
/// waits for, and no estimate; a dry run reads "seed (dry run): ...".
[[nodiscard]] std::string seedStatus(const SeedFigures& f, Duration elapsed);
[[nodiscard]] std::string seedSummary(const SeedFigures& f, Duration elapsed, bool withRate);

/// The text as it fits a terminal of `columns` columns without wrapping: at
/// most columns - 1 of them (a character that is wide on a terminal counts
/// two), cut between characters, never inside one; control characters and
/// invalid bytes are shown as '?'. 0 columns: unknown, nothing is cut.
[[nodiscard]] std::string fitToWidth(std::string_view text, int columns);

}  // namespace corvane::cmd
