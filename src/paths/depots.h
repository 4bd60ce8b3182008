#pragma once
// The depots worth scanning: local and stream depots, from the tagged listing.

#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "util/error.h"

namespace corvane::paths {

/// The deepest stream level a listing may give. The stream listing passes
/// the pattern //NAME/LEVELS (two bytes a level) as one argument, and no
/// platform's command line holds one of much more than 32 KiB: a deeper depth
/// could never be listed, and building its pattern could exhaust memory.
inline constexpr int kMaxStreamDepth = 10000;

struct Depot {
  std::string name;      ///< as listed, letter case kept; paths are //NAME/...
  std::string typeName;  ///< lower case; "local" or "stream" in every kept record
  int streamDepth = 0;   ///< levels below the root where streams sit; 0 when not listed
};

/// Reads the output of "-ztag depots": lines "... key value", one record per
/// name (or depot) key. Keeps only local and stream depots with a name, in
/// listing order, duplicates included. A depth is a positive decimal integer
/// up to kMaxStreamDepth, bare or in the depot spec's form //NAME/N where NAME
/// is the current record's own name. Any other depth fails (kind Parse) with
/// "invalid stream depth %q for depot %q", whatever the current record's type.
[[nodiscard]] Result<std::vector<Depot>> parseDepots(std::string_view output);

/// Runs "-ztag depots" and parses it. A failed command is returned unchanged.
[[nodiscard]] Result<std::vector<Depot>> localOrStreamDepots(const Client& client,
                                                             const Cancel& cancel);

}  // namespace corvane::paths
