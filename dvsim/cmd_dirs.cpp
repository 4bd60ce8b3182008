// dirs: the directories matching a pattern, one "*" (or a literal name) per
// level, "..." for every level below. A directory exists when a file lies
// somewhere below it; without -D that file must still be there at the head
// (its head revision does not delete it), with -D any file counts.
#include <string>
#include <vector>

#include "dvsim/context.h"
#include "dvsim/text.h"
#include "util/strings.h"

namespace dvsim {

namespace {

// Which files make a directory exist.
enum class Counting { LiveFiles, AllFiles };

bool anyCounted(const Store& store, std::uint64_t from, std::uint64_t to, Counting counting) {
  return counting == Counting::AllFiles ? from < to : store.liveFiles(from, to) > 0;
}

// Calls f(name) for every directory directly inside `dir` ("//" or "//d/a/").
template <typename F>
void childDirectories(const Store& store, const std::string& dir, Counting counting, F&& f) {
  std::uint64_t i = store.lowerBound(dir);
  const std::uint64_t end = store.prefixEnd(i, dir);
  while (i < end) {
    const std::string_view p = store.path(i);
    const std::size_t slash = p.find('/', dir.size());
    if (slash == std::string_view::npos) {
      ++i;  // a file directly inside
      continue;
    }
    const std::uint64_t runEnd = store.prefixEnd(i, p.substr(0, slash + 1), end);
    if (anyCounted(store, i, runEnd, counting)) {
      f(p.substr(dir.size(), slash - dir.size()));
    }
    i = runEnd;
  }
}

bool directoryExists(const Store& store, const std::string& dir, Counting counting) {
  const std::uint64_t i = store.lowerBound(dir);
  return anyCounted(store, i, store.prefixEnd(i, dir), counting);
}

// Every directory below `dir`, each once, in path order. A directory's files
// are one run, so it is new exactly when the previous file lay outside it.
void allBelow(const Store& store, const std::string& dir, Counting counting,
              std::vector<std::string>& out) {
  std::uint64_t i = store.lowerBound(dir);
  const std::uint64_t end = store.prefixEnd(i, dir);
  std::string last = dir;  // the directory of the previous counted file, with its "/"
  for (; i < end; ++i) {
    if (counting == Counting::LiveFiles && store.headDeleted(i)) {
      continue;
    }
    const std::string_view p = store.path(i);
    for (std::size_t slash = p.find('/', dir.size()); slash != std::string_view::npos;
         slash = p.find('/', slash + 1)) {
      if (!std::string_view(last).starts_with(p.substr(0, slash + 1))) {
        out.emplace_back(p.substr(0, slash));
      }
    }
    last.assign(p.substr(0, p.rfind('/') + 1));
  }
}

void expand(const Store& store, const std::string& dir, const std::vector<std::string_view>& parts,
            std::size_t k, Counting counting, std::vector<std::string>& out) {
  const std::string_view part = parts[k];
  const bool last = k + 1 == parts.size();
  if (part == "...") {
    allBelow(store, dir, counting, out);
    return;
  }
  auto visit = [&](std::string_view name) {
    const std::string path = dir + std::string(name);
    if (last) {
      out.push_back(path);
    } else {
      expand(store, path + "/", parts, k + 1, counting, out);
    }
  };
  if (!hasWildcards(part)) {
    if (directoryExists(store, dir + std::string(part) + "/", counting)) {
      visit(part);
    }
    return;
  }
  childDirectories(store, dir, counting, [&](std::string_view name) {
    if (matchWildcards(part, name)) {
      visit(name);
    }
  });
}

}  // namespace

CommandResult runDirs(Context& ctx) {
  constexpr std::string_view kUsage = "dirs [-C -D -H] depot-directory-pattern...";
  auto flags = parseFlags(ctx.inv.args, "CDH", {});
  if (!flags) {
    return usageError(ctx, kUsage, flags.error());
  }
  if (flags->operands.empty()) {
    return usageError(ctx, kUsage, corvane::Error(corvane::ErrorKind::Parse, "Missing pattern."));
  }
  const Store* store = TRY(ctx.store());
  const Counting counting = flags->has('D') ? Counting::AllFiles : Counting::LiveFiles;
  for (const std::string& pattern : flags->operands) {
    std::vector<std::string> found;
    std::string_view p = pattern;
    while (p.size() > 2 && p.ends_with('/')) {
      p.remove_suffix(1);
    }
    if (p.starts_with("//") && p.size() > 2) {
      expand(*store, "//", corvane::split(p.substr(2), '/'), 0, counting, found);
    }
    if (found.empty()) {
      ctx.noSuchFiles(pattern);
      continue;
    }
    for (const std::string& d : found) {
      ctx.out.line(Stream::Out, d);
    }
  }
  return 0;
}

}  // namespace dvsim
