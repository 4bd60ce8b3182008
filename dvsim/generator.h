#pragma once
// The generated model: depots with directory trees, stream depots with their
// streams, files with revisions whose sizes and archive states come from a
// seeded generator of our own, so the same options give the same server,
// byte for byte, on every platform.

#include <cstdint>
#include <vector>

#include "dvsim/model.h"
#include "dvsim/store.h"
#include "util/error.h"

namespace dvsim {

struct GeneratorOptions {
  std::uint64_t revisions = 1000;
  double missing = 0.05;  ///< share of revisions whose archive is missing
  double bad = 0.0;       ///< share of revisions whose archive is bad
  std::uint64_t seed = 1;
  int localDepots = 1;   ///< named depot, depot2, depot3, ...
  int streamDepots = 0;  ///< named streams, streams2, ...
  int streams = 4;       ///< streams per stream depot
  int streamDepth = 1;
  int fanout = 8;        ///< subdirectories per directory
  int depth = 3;         ///< directory levels below a depot or stream root, at most
  int filesPerDir = 16;  ///< files per leaf directory, at least
  int revsPerFile = 3;   ///< average revisions per file
  std::vector<std::uint64_t>
      depotWeights;                ///< relative sizes, local depots first; 1 each by default
  std::uint64_t meanSize = 20000;  ///< average bytes of a file
  bool otherDepots = true;         ///< also list spec, archive and remote depots
  /// Names with blanks and non-ASCII letters: the later depots of each kind
  /// ("dépôt 2"), some directories ("my docs", "données"), files ("read me3.c")
  /// and streams ("dév 1").
  bool oddNames = false;
  bool depthAsPath = false;  ///< stream depths written //NAME/N rather than N
};

/// Writes the files to the writer in path order and gives the depots.
[[nodiscard]] corvane::Result<std::vector<Depot>> generateModel(const GeneratorOptions& options,
                                                                StoreWriter& writer);

}  // namespace dvsim
