#pragma once
// Grouping the streams of a stream depot into path specs by their leading
// path levels, and packing the groups into lines, so that each line's
// estimated file count stays within a maximum. Pure: no client commands.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace corvane::paths {

/// The longest packed line, in bytes as written to the depot path list (a
/// spec that alone is longer gets a line of its own). Each line becomes one
/// client command; this leaves room in the 32,767 characters of a Windows
/// command line for the client's path, "-p", "-u" and the fixed arguments.
/// The written form is never shorter than that command line: quoting there
/// adds no more than the list file's own, and UTF-8 takes at least as many
/// bytes as UTF-16 takes units.
inline constexpr std::size_t kMaxPackedLineBytes = 30000;

/// The rounded-up average of a sum over count samples; 0 when count < 1.
[[nodiscard]] std::int64_t streamEstimate(std::int64_t sum, std::int64_t count);

/// Receives each group: its spec (//NAME/KEY/..., valid during the call) and
/// its number of streams.
using StreamGroupSink = std::function<void(std::string_view filespec, std::int64_t streams)>;

/// Groups depth first, handing each group to take in turn: at each level the
/// keys (the first L components) are taken in byte-wise order, and a key
/// becomes one group when estimate times its streams is at most maximum, or
/// at the full depth. Every directory must be //NAME/ followed by exactly
/// depth components, else it fails with "stream directory %q does not match
/// depth %d" before any group is handed on. Products that overflow count as
/// larger than any maximum.
[[nodiscard]] Status forEachStreamGroup(std::string_view depotName,
                                        const std::vector<std::string>& dirs, int depth,
                                        std::int64_t estimate, std::int64_t maximum,
                                        const StreamGroupSink& take);

/// Packs groups, in the order added, into depot path list lines: filespecs as
/// fields (appendDepotPathField) joined by single spaces. A line is closed
/// before a group whose weight (estimate times its streams) would take its
/// sum above the maximum, or whose field would take it past
/// kMaxPackedLineBytes, so only a single heavy or long group makes a line
/// exceed either.
class StreamLinePacker {
 public:
  /// A weight or sum; empty beyond the 64-bit range, above any maximum.
  using Weight = std::optional<std::int64_t>;

  StreamLinePacker(std::int64_t estimate, std::int64_t maximum);
  void add(std::string_view filespec, std::int64_t streams);
  /// The lines; the packer is spent.
  [[nodiscard]] std::vector<std::string> finish();

 private:
  std::int64_t estimate_;
  std::int64_t maximum_;
  std::vector<std::string> lines_;
  std::string batch_;
  std::string field_;  // reused, so a group costs no allocation once it has grown
  Weight sum_ = 0;
};

/// Every group of forEachStreamGroup, packed into lines by StreamLinePacker.
[[nodiscard]] Result<std::vector<std::string>> groupStreamPaths(
    std::string_view depotName, const std::vector<std::string>& dirs, int depth,
    std::int64_t estimate, std::int64_t maximum);

}  // namespace corvane::paths
