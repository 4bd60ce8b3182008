/*
 * Estimates the files per stream by sizing a random sample, then groups all the depot's streams by
 * that one figure. generateStreamPaths lists the streams, sizes the sampled ones one after
 * another, and passes the rounded-up average with the full list to groupStreamPaths. The overload
 * without a seed takes one from the clock.
 */
#include "paths/stream_paths.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>

#include "paths/dirs.h"
#include "paths/sizing.h"
#include "paths/stream_groups.h"

namespace corvane::paths {

std::vector<std::size_t> samplePositions(std::size_t n, std::size_t count,
                                         std::mt19937_64& random) {
  std::vector<std::size_t> positions(n);
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  const std::size_t c = std::min(n, count);
  // Each pick comes from the positions not yet fixed, so none repeats: n = 5 and count = 2 draw
  // from 0..4, then 1..4. For n = 0 the loop is skipped, which keeps n - 1 from wrapping.
  for (std::size_t i = 0; i < c; ++i) {
    std::uniform_int_distribution<std::size_t> pick(i, n - 1);
    std::swap(positions[i], positions[pick(random)]);
  }
  positions.resize(c);
  return positions;
}

std::uint64_t clockSeed() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

Result<std::vector<std::string>> generateStreamPaths(const Client& client, const Cancel& cancel,
                                                     const Depot& depot, Duration limit,
                                                     std::int64_t maximum, int sampleCount) {
  return generateStreamPaths(client, cancel, depot, limit, maximum, sampleCount, clockSeed());
}

Result<std::vector<std::string>> generateStreamPaths(const Client& client, const Cancel& cancel,
                                                     const Depot& depot, Duration limit,
                                                     std::int64_t maximum, int sampleCount,
                                                     std::uint64_t seed) {
  const std::vector<std::string> dirs =
      TRY(streamDirectories(client, cancel, depot.name, depot.streamDepth));
  if (dirs.empty()) {
    return std::vector<std::string>{};
  }
  std::mt19937_64 random(seed);
  // A negative sampleCount becomes 0; cast directly, it would turn into a huge size and select
  // every stream.
  const std::vector<std::size_t> sample =
      samplePositions(dirs.size(), static_cast<std::size_t>(std::max(sampleCount, 0)), random);
  std::int64_t sum = 0;
  for (std::size_t position : sample) {
    std::string spec = dirs[position];
    if (spec.ends_with('/')) {
      spec.pop_back();
    }
    spec += "/...";
    // The limit applies to each sampled stream separately, not to the whole loop.
    const std::int64_t files = TRY(filesWithinTimeout(client, cancel, spec, limit));
    // Counts are never negative; saturate rather than wrap on absurd totals.
    sum = files > std::numeric_limits<std::int64_t>::max() - sum
              ? std::numeric_limits<std::int64_t>::max()
              : sum + files;
  }
  // Divides by the streams actually sized, which may be fewer than sampleCount: 10 files over 3
  // samples give 4.
  const std::int64_t estimate = streamEstimate(sum, static_cast<std::int64_t>(sample.size()));
  return groupStreamPaths(depot.name, dirs, depot.streamDepth, estimate, maximum);
}

}  // namespace corvane::paths
