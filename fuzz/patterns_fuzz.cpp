// The three output matchers against RE2 on arbitrary bytes, invalid UTF-8
// included: the same match or no match, and every group at the same place.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/patterns.h"
#include "fuzz.h"
#include "../tests/support/pattern_reference.h"

namespace corvane::fuzz {
namespace {

using corvane::testing::Groups;
using corvane::testing::re2Groups;
using corvane::testing::spanOf;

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
  static const RE2 missing(testing::kMissingExpr);
  static const RE2 fileCount(testing::kFileCountExpr);
  static const RE2 queue(testing::kQueueExpr);
  FUZZ_CHECK(missing.ok() && fileCount.ok() && queue.ok());

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(one(text, patterns::missingRevision(text)) == re2Groups(missing, text));
  FUZZ_CHECK(one(text, patterns::fileCount(text)) == re2Groups(fileCount, text));
  Groups ours;
  if (const auto m = patterns::queueStatus(text)) {
    ours = std::vector{spanOf(text, m->active), spanOf(text, m->total),
                       spanOf(text, m->activeBytes), spanOf(text, m->totalBytes)};
  }
  FUZZ_CHECK(ours == re2Groups(queue, text));
  return 0;
}
