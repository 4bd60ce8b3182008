#pragma once
// Sizing a path under a time limit of its own: "sizes -sh PATH" with a
// deadline derived from the caller's handle. Whether the limit was hit is
// asked of that derived handle, never read from the command's error text, so a
// command killed because the caller's handle was cancelled is a failure.

#include <cstdint>
#include <optional>
#include <string_view>

#include "client/client.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane::paths {

/// The part of a sizes output where its file count is read: after the path
/// on the first line that begins with the sized path ("sizes -sh" prints
/// "PATH N files S bytes", and the path may itself hold "2 files"), or the
/// whole output when no line does.
[[nodiscard]] std::string_view countedText(std::string_view output, std::string_view path);

/// The file count of a sizes output: the first match of the file-count
/// pattern in countedText, commas removed. nullopt when there is none; fails
/// with "parse dv sizes file count for %q: %w" when the number does not fit
/// 64 bits.
[[nodiscard]] Result<std::optional<std::int64_t>> parseFileCount(std::string_view output,
                                                                 std::string_view path);

/// True when sizing finished within the limit, false when the limit stopped
/// it; any other failure (non-zero exit, start failure, the caller's handle
/// ending) is returned unchanged.
[[nodiscard]] Result<bool> sizesWithinTimeout(const Client& client, const Cancel& cancel,
                                              std::string_view path, Duration limit);

/// How a counted sizing ended when it did not fail outright.
struct FileSizing {
  /// NoSuchFiles: no count, and the client said " - no such file(s)."; NoCount:
  /// no count and no such line, so nothing is known about the files.
  enum class Outcome { Counted, TimedOut, NoCount, NoSuchFiles };
  Outcome outcome = Outcome::Counted;
  std::int64_t files = 0;  ///< set only when Counted
};

/// Sizing with the file count read, telling a timeout and an output without a
/// count apart from failures. Fails with the command's error, unchanged, or
/// with "parse dv sizes file count for %q: %w".
[[nodiscard]] Result<FileSizing> countFilesWithinTimeout(const Client& client, const Cancel& cancel,
                                                         std::string_view path, Duration limit);

/// The file count, where a timeout is a failure: "dv sizes timed out for %q"
/// (kind DeadlinePassed), "could not parse file count from dv sizes output for
/// %q" (kind Parse), or as countFilesWithinTimeout.
[[nodiscard]] Result<std::int64_t> filesWithinTimeout(const Client& client, const Cancel& cancel,
                                                      std::string_view path, Duration limit);

}  // namespace corvane::paths
