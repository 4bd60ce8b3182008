#pragma once
// Stream depots: list the streams, size a random sample of them, and group
// all streams by the rounded-up average of the sample.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "paths/depots.h"
#include "client/client.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane::paths {

/// The first count positions of a uniformly random permutation of 0..n-1
/// (all of them when count >= n): a partial Fisher-Yates shuffle.
[[nodiscard]] std::vector<std::size_t> samplePositions(std::size_t n, std::size_t count,
                                                       std::mt19937_64& random);

/// A seed from the wall clock in nanoseconds, so samples differ between runs.
[[nodiscard]] std::uint64_t clockSeed();

/// The lines of one stream depot: streamDirectories, then filesWithinTimeout
/// on min(streams, sampleCount) distinct streams picked at random (each as
/// DIR/..., one trailing "/" dropped), then groupStreamPaths over all streams
/// with the rounded-up average. Any error ends the depot, a timed-out sample
/// included. No streams give no lines. sampleCount is positive.
[[nodiscard]] Result<std::vector<std::string>> generateStreamPaths(
    const Client& client, const Cancel& cancel, const Depot& depot, Duration limit,
    std::int64_t maximum, int sampleCount);

/// The same with the generator's seed given, for tests.
[[nodiscard]] Result<std::vector<std::string>> generateStreamPaths(
    const Client& client, const Cancel& cancel, const Depot& depot, Duration limit,
    std::int64_t maximum, int sampleCount, std::uint64_t seed);

}  // namespace corvane::paths
