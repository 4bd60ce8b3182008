#pragma once
// The flags of each phase, declared once and bound to the phase's settings
// record, for its command and the combined mode alike. Each group takes its
// defaults from the record's, so the help shows what an empty command line
// runs with.

#include <string_view>

#include "cli/app.h"
#include "client/dv_client.h"
#include "discover/discover.h"
#include "paths/paths_driver.h"
#include "seed/seed.h"
#include "util/error.h"

namespace corvane::cmd {

/// --dvbin, --dvport/-p and --dvuser/-u, which every command has.
void addClientFlags(cli::App& app, ClientSettings& client);

/// --path-timeout, --max-stream-files, --stream-size-samples and
/// --path-workers; the combined mode words --path-timeout differently. The
/// output flag is the command's own.
void addPathsFlags(cli::App& app, paths::PathsSettings& paths, std::string_view pathTimeoutHelp);

/// How the discovery flags are named: the discover command's own, or the
/// combined mode's, where they sit beside the seeding flags.
enum class DiscoverFlagNames {
  Command,   ///< --workers, --replace
  Combined,  ///< --discover-workers, --replace-input
};

/// The number of workers and the permission to replace the output. The depot
/// path list flag is the command's own.
void addDiscoverFlags(cli::App& app, DiscoverSettings& discovery, DiscoverFlagNames names);

inline constexpr std::string_view kSeedRangeMessage =
    "batch size, maximum queue, and polling interval must be positive; maximum batches cannot be "
    "negative";

/// --batch-size to --dry-run, in their help order; the two commands word
/// --poll-interval differently. The input flag is the command's own.
void addSeedFlags(cli::App& app, SeedSettings& seed, std::string_view pollIntervalHelp);

/// Fails with kSeedRangeMessage unless the batch size and queue maximum are at
/// least 1, the poll interval above zero and the batch limit not negative.
[[nodiscard]] Status checkSeedNumbers(const SeedSettings& seed);

}  // namespace corvane::cmd
