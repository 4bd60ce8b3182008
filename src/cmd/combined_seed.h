#pragma once
// The combined mode's seeding job: seeding as the seed command does it, with
// a discovery that writes the input first, or that discovery alone.

#include <string>

#include "client/client.h"
#include "discover/discover.h"
#include "platform/cancel.h"
#include "seed/seed.h"
#include "util/error.h"
#include "util/log.h"

namespace corvane::cmd {

/// Whether the combined mode's discovery is all it runs (--discover-only).
enum class DiscoveryOnly { No, Yes };

/// Logs "Discovering missing revisions from %s with %d workers" (the list
/// made absolute), discovers into `input` (absolute), refusing an existing
/// one unless discovery.replace (the hint naming --replace-input), and logs
/// "Discovery wrote %d missing revisions to %s". Failures are wrapped
/// "discover missing revisions: %w". With progress given, the discovery
/// keeps its figures there.
[[nodiscard]] Status discoverInput(const Cancel& cancel, const Client& client, Logger& logger,
                                   const DiscoverSettings& discovery, const std::string& input,
                                   DiscoverProgress* progress = nullptr);

/// Seeds settings.input (runSeed), with discoverInput() as its prelude when
/// discovery.paths is set; with DiscoveryOnly::Yes that discovery alone
/// runs, touching no checkpoint. With settings.progress set, the seed figures
/// say when the discovery runs and show the queue polls; the discovery's own
/// go to discoverProgress.
[[nodiscard]] Status seedWithDiscovery(const Cancel& cancel, const Client& client, Logger& logger,
                                       const SeedSettings& settings,
                                       const DiscoverSettings& discovery, DiscoveryOnly only,
                                       DiscoverProgress* discoverProgress = nullptr);

}  // namespace corvane::cmd
