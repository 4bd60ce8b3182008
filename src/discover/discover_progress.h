#pragma once
// How far the discovery is, for a progress display: counted by the driver
// and its workers, read by whoever shows it.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/shared_value.h"

namespace corvane {

/// A scan now running: the first spec of its line, how many the line holds,
/// and since when.
struct RunningScan {
  std::string spec;
  std::int64_t specs = 0;
  std::chrono::steady_clock::time_point since{};
};

struct DiscoverFigures {
  std::int64_t lines = 0;      ///< lines of the path list with specs, counted before the scans
  std::int64_t linesDone = 0;  ///< lines whose scan has ended
  std::int64_t found = 0;      ///< revisions found so far
  /// One slot per worker started; an idle worker's slot has no spec.
  std::vector<RunningScan> workers;
};

using DiscoverProgress = SharedValue<DiscoverFigures>;

}  // namespace corvane
