/*
 * Runs a discovery, a seeding, or a discovery feeding a seeding, depending on the settings. When
 * both run, the discovery is hung into the seed run as its prelude instead of being called first,
 * so runSeed() decides when it starts and hands it the cancel handle and the input path to write.
 */
#include "cmd/combined_seed.h"

#include "platform/files.h"
#include "util/format.h"

namespace corvane::cmd {

Status discoverInput(const Cancel& cancel, const Client& client, Logger& logger,
                     const DiscoverSettings& discovery, const std::string& input,
                     DiscoverProgress* progress) {
  // Made absolute first so that the log line and the scan name the same file.
  const std::string paths = TRY(platform::absolutePath(discovery.paths));
  logger.infof("Discovering missing revisions from %s with %d workers", paths, discovery.workers);
  const Result<std::int64_t> written =
      discoverRevisions(cancel, client, paths, input, discovery.workers,
                        discovery.replace ? ReplaceOutput::Yes : ReplaceOutput::No,
                        "--replace-input", nullptr, progress);
  if (!written) {
    return fail(errorf("discover missing revisions: %w", written.error()));
  }
  logger.infof("Discovery wrote %d missing revisions to %s", *written, input);
  return ok();
}

Status seedWithDiscovery(const Cancel& cancel, const Client& client, Logger& logger,
                         const SeedSettings& settings, const DiscoverSettings& discovery,
                         DiscoveryOnly only, DiscoverProgress* discoverProgress) {
  SeedSteps steps = SeedSteps::standard(settings.progress);
  if (discovery.paths.empty()) {
    return runSeed(cancel, client, logger, settings, steps);
  }
  if (settings.progress != nullptr) {
    settings.progress->update([](SeedFigures& f) { f.stage = SeedFigures::Stage::Discovering; });
  }
  // No seed run takes part here, so the input path is made absolute on the spot; in the other case
  // the prelude receives it from runSeed().
  if (only == DiscoveryOnly::Yes) {
    return discoverInput(cancel, client, logger, discovery,
                         TRY(platform::absolutePath(settings.input)), discoverProgress);
  }
  // Discovery writes the revision list file that seeding then reads, once
  // the seed run holds its checkpoint.
  steps.prelude = [&](const Cancel& handle, const std::string& input) {
    // The lambda holds references to this function's locals and parameters, which is sound because
    // runSeed() is called from this same frame.
    return discoverInput(handle, client, logger, discovery, input, discoverProgress);
  };
  return runSeed(cancel, client, logger, settings, steps);
}

}  // namespace corvane::cmd
