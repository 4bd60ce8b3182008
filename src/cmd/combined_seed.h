#pragma once
// The combined mode's seeding job: seeding as the seed command does it, with
// a discovery that writes the input first, or that discovery alone.

#include <cstdint>
#include <string>

#include "client/client.h"
#include "discover/discover.h"
#include "platform/cancel.h"
#include "seed/seed.h"
#include "util/error.h"
#include "util/log.h"

namespace corvane::cmd {

/// The discovery ahead of seeding: which depot path list, how many workers,
/// whether it may replace the input, and whether seeding follows.
struct InputDiscovery {
  std::string paths;  ///< as typed; empty: no discovery
  std::int64_t workers = 10;
  ReplaceOutput replace = ReplaceOutput::No;
  bool only = false;  ///< --discover-only: no seeding, no checkpoint
  /// Where the discovery keeps its figures for a progress display; none when null.
  DiscoverProgress* progress = nullptr;
};

/// Logs "Discovering missing revisions from %s with %d workers" (the list
/// made absolute), discovers into `input` (absolute), refusing an existing
/// one unless replace (the hint naming --replace-input), and logs "Discovery
/// wrote %d missing revisions to %s". Failures are wrapped "discover missing
/// revisions: %w".
[[nodiscard]] Status discoverInput(const Cancel& cancel, const Client& client, Logger& logger,
                                   const InputDiscovery& discovery, const std::string& input);

/// Seeds settings.input (runSeed), with discoverInput() as its prelude when
/// discovery.paths is set; with discovery.only that discovery alone runs,
/// touching no checkpoint. With settings.progress set, the seed figures say
/// when the discovery runs, and the queue polls are shown there.
[[nodiscard]] Status seedWithDiscovery(const Cancel& cancel, const Client& client, Logger& logger,
                                       const SeedSettings& settings,
                                       const InputDiscovery& discovery);

}  // namespace corvane::cmd
