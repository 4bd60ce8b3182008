// The three output matchers against RE2 on arbitrary bytes, invalid UTF-8
// included: the same match or no match, and every group at the same place.

#include <re2/re2.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/patterns.h"
#include "fuzz.h"

namespace corvane::fuzz {
namespace {

using Span = std::pair<std::ptrdiff_t, std::size_t>;
using Groups = std::optional<std::vector<Span>>;

Span spanOf(std::string_view text, std::string_view group) {
  return {group.data() - text.data(), group.size()};
}

Groups reference(const RE2& re, std::string_view text) {
  const int n = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(n) + 1);
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                groups.data(), n + 1)) {
    return std::nullopt;
  }
  std::vector<Span> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back(spanOf(text, std::string_view(groups[i].data(), groups[i].size())));
  }
  return out;
}

template <typename T>
Groups one(std::string_view text, const std::optional<T>& g) {
  if (!g) {
    return std::nullopt;
  }
  return std::vector{spanOf(text, *g)};
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  static const RE2 missing(R"((?i)(//[^#\s]+#\d+)\b.*\b(?:BAD|MISSING)\b)");
  static const RE2 fileCount(R"((?i)(\d[\d,]*)\s+files?\b)");
  static const RE2 queue(
      R"((?m)^File transfers:\s*(\d+)\s+active/(\d+)\s+total,\s*bytes:\s*(\S+)\s+active/(\S+)\s+total\.)");
  FUZZ_CHECK(missing.ok() && fileCount.ok() && queue.ok());

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(one(text, patterns::missingRevision(text)) == reference(missing, text));
  FUZZ_CHECK(one(text, patterns::fileCount(text)) == reference(fileCount, text));
  Groups ours;
  if (const auto m = patterns::queueStatus(text)) {
    ours = std::vector{spanOf(text, m->active), spanOf(text, m->total),
                       spanOf(text, m->activeBytes), spanOf(text, m->totalBytes)};
  }
  FUZZ_CHECK(ours == reference(queue, text));
  return 0;
}
