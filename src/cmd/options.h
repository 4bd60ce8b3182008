#pragma once
// What each command reads from its flags: the settings records of the phases
// it runs, whose defaults are the flags' defaults, and its own few switches.

#include <string>

#include "cmd/progress_options.h"

#include "client/dv_client.h"
#include "discover/discover.h"
#include "paths/paths_driver.h"
#include "seed/seed.h"

namespace corvane::cmd {

/// The paths command's flags.
struct PathsOptions {
  ClientSettings client;
  paths::PathsSettings paths;
  bool debug = false;
  ProgressOptions progress;
};

/// The discover command's flags.
struct DiscoverOptions {
  ClientSettings client;
  DiscoverSettings discovery;
  std::string output;
  bool debug = false;
  ProgressOptions progress;
};

/// The seed command's flags.
struct SeedOptions {
  ClientSettings client;
  SeedSettings seed;
  bool debug = false;
  ProgressOptions progress;
};

/// The combined mode's flags: those of all three phases, each phase's in its
/// record. --generate-depot-paths is paths.output; --discover-input is
/// discovery.paths.
struct LegacyOptions {
  ClientSettings client;
  SeedSettings seed;
  DiscoverSettings discovery;
  bool discoverOnly = false;
  paths::PathsSettings paths;
  bool debug = false;
  ProgressOptions progress;
};

}  // namespace corvane::cmd
