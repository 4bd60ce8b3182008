/*
 * Parses depot path patterns and narrows a search to the files that can match. The literal text
 * before the first wildcard selects one run of the sorted store, and the pattern's kind tells how
 * much testing each file in that run still needs.
 */
#include "dvsim/spec.h"

#include <charconv>

#include "dvsim/text.h"
#include "util/format.h"

namespace dvsim {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;

Result<Spec> parseSpec(std::string_view text) {
  Spec s;
  s.text = std::string(text);
  std::string_view path = text;
  const std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    path = text.substr(0, hash);
    const std::string_view rev = text.substr(hash + 1);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(rev.data(), rev.data() + rev.size(), n);
    // Rejects an empty number, overflow and trailing text such as "#12x". Zero is refused because
    // it stands for every revision.
    if (ec != std::errc() || end != rev.data() + rev.size() || n == 0) {
      return fail(errorf(ErrorKind::Parse, "%s - invalid revision number.", text));
    }
    s.revision = n;
  }
  if (!path.starts_with("//") || path.size() < 3) {
    return fail(errorf(ErrorKind::Parse, "%s - not a depot path.", text));
  }
  s.pattern = std::string(path);
  const std::size_t star = path.find('*');
  const std::size_t dots = path.find("...");
  // npos is the largest value, so min gives the earlier wildcard, or npos when there is none.
  const std::size_t first = std::min(star, dots);
  if (first == std::string_view::npos) {
    s.prefix = s.pattern;
    s.kind = Spec::Kind::Exact;
    return s;
  }
  s.prefix = std::string(path.substr(0, first));
  const std::string_view rest = path.substr(first);
  if (rest == "...") {
    s.kind = Spec::Kind::Subtree;
  } else if (rest == "*" && s.prefix.ends_with('/')) {
    s.kind = Spec::Kind::Directory;
  } else {
    s.kind = Spec::Kind::General;
  }
  return s;
}

FileRange candidateFiles(const Store& store, const Spec& spec) {
  if (spec.kind == Spec::Kind::Exact) {
    const std::uint64_t i = store.find(spec.pattern);
    // A path that is not found gives an empty range, not an error.
    return i < store.fileCount() ? FileRange{i, i + 1} : FileRange{i, i};
  }
  const std::uint64_t from = store.lowerBound(spec.prefix);
  return {from, store.prefixEnd(from, spec.prefix)};
}

bool fileMatches(const Spec& spec, std::string_view path) {
  switch (spec.kind) {
    case Spec::Kind::Exact:
      return path == spec.pattern;
    case Spec::Kind::Subtree:
      return path.starts_with(spec.prefix);
    case Spec::Kind::Directory:
      return path.starts_with(spec.prefix) &&
             path.find('/', spec.prefix.size()) == std::string_view::npos;
    case Spec::Kind::General:
      return matchWildcards(spec.pattern, path);
  }
  return false;
}

}  // namespace dvsim
