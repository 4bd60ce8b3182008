#pragma once
// Depot path patterns as the commands take them: //depot/path/... for a whole
// subtree, //depot/path/* for the files directly inside a directory, a plain
// file path, any of these with "*" or "..." elsewhere, and an optional #N for
// one revision. Matching walks only the run of files that share the
// pattern's literal beginning.

#include <cstdint>
#include <string>
#include <string_view>

#include "dvsim/store.h"
#include "util/error.h"

namespace dvsim {

struct Spec {
  enum class Kind {
    Exact,      ///< a file path without wildcards
    Subtree,    ///< literal prefix followed by "..." at the end
    Directory,  ///< literal prefix ending in "/" followed by "*" at the end
    General,    ///< anything else with wildcards
  };
  std::string text;            ///< as given, for messages
  std::string pattern;         ///< the path part, without #N
  std::string prefix;          ///< the pattern's text before its first wildcard
  std::uint32_t revision = 0;  ///< 0 for every revision
  Kind kind = Kind::Exact;
};

/// Fails for text that does not begin with "//" or has a bad #N.
[[nodiscard]] corvane::Result<Spec> parseSpec(std::string_view text);

/// The files matching a path pattern, visited in path order; visit(file) returns
/// false to stop early.
template <typename Visit>
void forEachFile(const Store& store, const Spec& spec, Visit&& visit);

/// The run of files that can match; every matching file lies inside it.
struct FileRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};
[[nodiscard]] FileRange candidateFiles(const Store& store, const Spec& spec);

/// Whether a file of the candidate run matches (the test that Subtree and
/// Exact specs need not make).
[[nodiscard]] bool fileMatches(const Spec& spec, std::string_view path);

// ---- implementation

template <typename Visit>
void forEachFile(const Store& store, const Spec& spec, Visit&& visit) {
  const FileRange r = candidateFiles(store, spec);
  switch (spec.kind) {
    case Spec::Kind::Exact:
    case Spec::Kind::Subtree:
      for (std::uint64_t i = r.from; i < r.to; ++i) {
        if (!visit(i)) {
          return;
        }
      }
      return;
    case Spec::Kind::Directory:
      // Skip each subdirectory's run in one step instead of walking its files.
      for (std::uint64_t i = r.from; i < r.to;) {
        const std::string_view p = store.path(i);
        const std::size_t slash = p.find('/', spec.prefix.size());
        if (slash == std::string_view::npos) {
          if (!visit(i)) {
            return;
          }
          ++i;
        } else {
          i = store.prefixEnd(i, p.substr(0, slash + 1), r.to);
        }
      }
      return;
    case Spec::Kind::General:
      for (std::uint64_t i = r.from; i < r.to; ++i) {
        if (fileMatches(spec, store.path(i)) && !visit(i)) {
          return;
        }
      }
      return;
  }
}

}  // namespace dvsim
