#pragma once
// Grouping the streams of a stream depot into path specs by their leading
// path levels, and packing the groups into lines, so that each line's
// estimated file count stays within a maximum. Pure: no client commands.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace corvane::paths {

struct StreamGroup {
  std::string filespec;  ///< //NAME/KEY/...
  std::int64_t streams = 0;
};

/// The rounded-up average of a sum over count samples; 0 when count < 1.
[[nodiscard]] std::int64_t streamEstimate(std::int64_t sum, std::int64_t count);

/// Groups depth first: at each level the keys (the first L components) are
/// taken in byte-wise order, and a key becomes one group when estimate times
/// its streams is at most maximum, or at the full depth. Every directory must
/// be //NAME/ followed by exactly depth components, else it fails with
/// "stream directory %q does not match depth %d". Products that overflow
/// count as larger than any maximum.
[[nodiscard]] Result<std::vector<StreamGroup>> groupStreams(std::string_view depotName,
                                                            const std::vector<std::string>& dirs,
                                                            int depth, std::int64_t estimate,
                                                            std::int64_t maximum);

/// Packs groups, in order, into lines of filespecs joined by single spaces;
/// a line is closed before a group whose weight would take its sum above the
/// maximum, so only a single heavy group makes a line exceed it.
[[nodiscard]] std::vector<std::string> packStreamGroups(const std::vector<StreamGroup>& groups,
                                                        std::int64_t estimate,
                                                        std::int64_t maximum);

/// groupStreams, then packStreamGroups.
[[nodiscard]] Result<std::vector<std::string>> groupStreamPaths(
    std::string_view depotName, const std::vector<std::string>& dirs, int depth,
    std::int64_t estimate, std::int64_t maximum);

}  // namespace corvane::paths
