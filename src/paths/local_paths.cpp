#include "paths/local_paths.h"

#include <deque>

#include "paths/dirs.h"
#include "paths/sizing.h"
#include "util/format.h"

namespace corvane::paths {
namespace {

constexpr std::string_view kSubtree = "/...";

std::string subtreeOf(std::string_view dir) {
  if (dir.ends_with('/')) {
    dir.remove_suffix(1);
  }
  std::string spec(dir);
  spec += kSubtree;
  return spec;
}

}  // namespace

Result<std::vector<std::string>> generateLocalDepotPaths(const Client& client,
                                                         const Cancel& cancel,
                                                         std::string_view depotName,
                                                         Duration limit) {
  std::vector<std::string> accepted;
  std::deque<std::string> queue;
  queue.push_back("//" + std::string(depotName) + std::string(kSubtree));
  while (!queue.empty()) {
    const std::string spec = std::move(queue.front());
    queue.pop_front();
    if (TRY(sizesWithinTimeout(client, cancel, spec, limit))) {
      accepted.push_back(spec);
      continue;
    }

    std::string_view base(spec);
    if (base.ends_with(kSubtree)) {
      base.remove_suffix(kSubtree.size());
    }
    const std::vector<std::string> subdirs =
        TRY(directories(client, cancel, std::string(base) + "/*"));

    // The subdirectory specs leave out the files directly inside base; the
    // spec base/* covers those. A sizing that times out still yields the
    // spec: those files are scanned slowly rather than never.
    const std::string files = std::string(base) + "/*";
    const FileSizing sizing = TRY(countFilesWithinTimeout(client, cancel, files, limit));
    // Only the client's own word (or a count of 0) says there are none; an
    // output without either could hide files that no spec would cover.
    if (sizing.outcome == FileSizing::Outcome::NoCount) {
      return fail(errorf(ErrorKind::Parse,
                         "could not parse file count from dv sizes output for %q", files));
    }
    const bool sizedWithFiles =
        sizing.outcome == FileSizing::Outcome::Counted && sizing.files > 0;
    if (subdirs.empty()) {
      // Without subdirectories base/* holds everything the timed-out spec
      // did, so it stands for it only when it sized in time.
      if (!sizedWithFiles) {
        return fail(errorf("cannot subdivide timed-out depot path %q", spec));
      }
      accepted.push_back(files);
      continue;
    }
    if (sizedWithFiles || sizing.outcome == FileSizing::Outcome::TimedOut) {
      accepted.push_back(files);
    }
    for (const std::string& dir : subdirs) {
      queue.push_back(subtreeOf(dir));
    }
  }
  return accepted;
}

}  // namespace corvane::paths
