#pragma once
// Local depots: path specs that each size within the time limit, found by
// splitting a path that does not into its subdirectories, level by level.

#include <string>
#include <string_view>
#include <vector>

#include "paths/paths_progress.h"
#include "client/client.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane::paths {

/// Breadth first from //NAME/...: a path spec that sizes in time is accepted; one
/// that times out is split into its subdirectories (DIR/... each, queued at the
/// back). The files directly inside a split directory are covered by BASE/*,
/// accepted at the split without sizing (a sizing counts head revisions only,
/// and misses the older revisions of files deleted at their head). Specs come
/// in the order they were accepted.
///
/// Fails with "cannot subdivide timed-out depot path %q" when a timed-out
/// path has no subdirectories, unless BASE/* sized in time with files (it then
/// covers the whole path); and with the error of any failed command other than
/// a sizing stopped by its own limit.
///
/// Each split is logged at debug level and, with progress given, counted
/// there.
[[nodiscard]] Result<std::vector<std::string>> generateLocalDepotPaths(
    const Client& client, const Cancel& cancel, std::string_view depotName, Duration limit,
    PathsProgress* progress = nullptr);

}  // namespace corvane::paths
