#include "cmd/combined_seed.h"

#include "platform/files.h"
#include "util/format.h"

namespace corvane::cmd {

Status discoverInput(const Cancel& cancel, const Client& client, Logger& logger,
                     const InputDiscovery& discovery, const std::string& input) {
  const std::string paths = TRY(platform::absolutePath(discovery.paths));
  logger.infof("Discovering missing revisions from %s with %d workers", paths, discovery.workers);
  const Result<std::int64_t> written =
      discoverRevisions(cancel, client, paths, input, discovery.workers, discovery.replace,
                        "--replace-input", discovery.progress);
  if (!written) {
    return fail(errorf("discover missing revisions: %w", written.error()));
  }
  logger.infof("Discovery wrote %d missing revisions to %s", *written, input);
  return ok();
}

Status seedWithDiscovery(const Cancel& cancel, const Client& client, Logger& logger,
                         const SeedSettings& settings, const InputDiscovery& discovery) {
  SeedSteps steps = SeedSteps::standard(settings.progress);
  if (discovery.paths.empty()) {
    return runSeed(cancel, client, logger, settings, steps);
  }
  if (settings.progress != nullptr) {
    settings.progress->update([](SeedFigures& f) { f.stage = SeedFigures::Stage::Discovering; });
  }
  if (discovery.only) {
    return discoverInput(cancel, client, logger, discovery,
                         TRY(platform::absolutePath(settings.input)));
  }
  // Discovery writes the revision list file that seeding then reads, once
  // the seed run holds its checkpoint.
  steps.prelude = [&](const Cancel& handle, const std::string& input) {
    return discoverInput(handle, client, logger, discovery, input);
  };
  return runSeed(cancel, client, logger, settings, steps);
}

}  // namespace corvane::cmd
