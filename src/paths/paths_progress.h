#pragma once
// How far the paths phase is, for a progress display: counted by the phase,
// read by whoever shows it.

#include <cstdint>

#include "util/shared_value.h"

namespace corvane::paths {

struct PathsFigures {
  std::int64_t depots = 0;      ///< depots listed; known once the listing is done
  std::int64_t depotsDone = 0;  ///< depots whose lines are all found
  std::int64_t sizings = 0;     ///< sizing commands running now
  std::int64_t specs = 0;       ///< path specs accepted so far (lines of stream depots)
  std::int64_t splits = 0;      ///< timed-out specs split into smaller ones
};

using PathsProgress = SharedValue<PathsFigures>;

}  // namespace corvane::paths
