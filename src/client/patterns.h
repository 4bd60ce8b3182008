#pragma once
// The three fixed patterns corvane reads client output with, each a dedicated
// matcher with exactly the meaning of its regular expression in RE2 syntax
// (leftmost match, first match only). No regex engine is linked.

#include <optional>
#include <string_view>

namespace corvane::patterns {

/// "(?i)(//[^#\s]+#\d+)\b.*\b(?:BAD|MISSING)\b": the depot revision (group 1)
/// of the first match in the text, or nullopt.
[[nodiscard]] std::optional<std::string_view> missingRevision(std::string_view text);

/// "(?i)(\d[\d,]*)\s+files?\b": group 1 (digits and commas) of the first match.
[[nodiscard]] std::optional<std::string_view> fileCount(std::string_view text);

struct QueueStatusMatch {
  std::string_view active;       ///< group 1, digits
  std::string_view total;        ///< group 2, digits
  std::string_view activeBytes;  ///< group 3
  std::string_view totalBytes;   ///< group 4
};

/// "(?m)^File transfers:\s*(\d+)\s+active/(\d+)\s+total,\s*bytes:\s*(\S+)\s+active/(\S+)\s+total\.":
/// the four groups of the first match.
[[nodiscard]] std::optional<QueueStatusMatch> queueStatus(std::string_view text);

}  // namespace corvane::patterns
