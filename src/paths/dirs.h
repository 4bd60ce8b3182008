#pragma once
// Directory listings: the subdirectories that match a pattern, and the stream
// roots of a stream depot.

#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "util/error.h"

namespace corvane::paths {

/// What a "dirs" output holds: the directories kept, in output order, and the
/// "no such file(s)" lines, which the caller logs and otherwise ignores.
struct DirListing {
  std::vector<std::string> dirs;
  std::vector<std::string> diagnostics;
};

/// Trims each line; a line containing " - no such file(s)." is a diagnostic;
/// of the others only those beginning with prefix are kept.
[[nodiscard]] DirListing parseDirs(std::string_view output, std::string_view prefix);

/// "*" depth times, joined with "/": * for 1, */* for 2. Empty for depth < 1.
[[nodiscard]] std::string streamLevels(int depth);

/// Runs "dirs -D pattern"; keeps lines beginning with "//". Diagnostics are
/// logged as warnings. A failed command is returned unchanged.
[[nodiscard]] Result<std::vector<std::string>> directories(const Client& client,
                                                           const Cancel& cancel,
                                                           std::string_view pattern);

/// Runs "dirs //NAME/LEVELS" and keeps the lines beginning with //NAME/.
/// With depth 0 or less runs nothing and gives an empty list.
[[nodiscard]] Result<std::vector<std::string>> streamDirectories(const Client& client,
                                                                 const Cancel& cancel,
                                                                 std::string_view depotName,
                                                                 int depth);

}  // namespace corvane::paths
