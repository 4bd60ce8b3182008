#pragma once
// The reference the hand-written pattern matchers are compared with: the
// same three expressions as RE2 reads them, and a match as the positions of
// its groups in the text, so that a group with the right bytes in the wrong
// place still counts as a difference. Test and fuzz builds only; the RE2
// side exists where RE2 is linked.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#if CORVANE_HAVE_RE2
#include <re2/re2.h>
#endif

namespace corvane::testing {

// Two groups, one for each form of the revision; only the one that took part
// in a match is given.
inline constexpr const char* kMissingExpr =
    R"((?i)(?:(//[^#\t\n\f\r /](?:/?[^#\t\n\f\r /])*/?#\d+)\b|)"
    R"((//[^#\t\n\f\r/](?:/?[^#\t\n\f\r/])*/?#\d+) - ).*\b(?:BAD|MISSING)\b)";
inline constexpr const char* kFileCountExpr = R"((?i)(\d[\d,]*)\s+files?\b)";
inline constexpr const char* kQueueExpr =
    R"((?m)^File transfers:\s*(\d+)\s+active/(\d+)\s+total,\s*bytes:\s*(\S+)\s+active/(\S+)\s+total\.)";

using Span = std::pair<std::ptrdiff_t, std::size_t>;
using Groups = std::optional<std::vector<Span>>;

inline Span spanOf(std::string_view text, std::string_view group) {
  return {group.data() - text.data(), group.size()};
}

#if CORVANE_HAVE_RE2
/// RE2's first match of re in text, as the spans of the groups that took
/// part in it; nothing if none.
inline Groups re2Groups(const RE2& re, std::string_view text) {
  const int n = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n) + 1);
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                groups.data(), n + 1)) {
    return std::nullopt;
  }
  std::vector<Span> out;
  for (int i = 1; i <= n; ++i) {
    if (groups[i].data() != nullptr) {
      out.push_back(spanOf(text, std::string_view(groups[i].data(), groups[i].size())));
    }
  }
  return out;
}
#endif

}  // namespace corvane::testing
