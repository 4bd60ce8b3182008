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

Result<std::vector<std::string>> generateLocalDepotPaths(const Client& client, const Cancel& cancel,
                                                         std::string_view depotName, Duration limit,
                                                         PathsProgress* progress) {
  std::vector<std::string> accepted;
  Logger* const logger = client.logger();
  const auto split = [progress] {
    if (progress != nullptr) {
      progress->update([](PathsFigures& f) { ++f.splits; });
    }
  };
  const auto accept = [&accepted, progress](const std::string& spec) {
    accepted.push_back(spec);
    if (progress != nullptr) {
      progress->update([](PathsFigures& f) { ++f.specs; });
    }
  };
  std::deque<std::string> queue;
  queue.push_back("//" + std::string(depotName) + std::string(kSubtree));
  while (!queue.empty()) {
    const std::string spec = std::move(queue.front());
    queue.pop_front();
    if (TRY(sizesWithinTimeout(client, cancel, spec, limit))) {
      accept(spec);
      continue;
    }

    std::string_view base(spec);
    if (base.ends_with(kSubtree)) {
      base.remove_suffix(kSubtree.size());
    }
    const std::string files = std::string(base) + "/*";
    const std::vector<std::string> subdirs = TRY(directories(client, cancel, files));
    if (!subdirs.empty()) {
      if (logger != nullptr) {
        logger->debugf("Sizing %s timed out after %s; splitting it into %s and %d subdirectories",
                       spec, formatDuration(limit), files, subdirs.size());
      }
      split();
      // The subdirectory specs leave out the files directly inside base, so
      // base/* covers those, unsized: sizes counts files at their head
      // revisions, and a directory whose files are all deleted there sizes
      // as empty though their older revisions may be missing too. A base/*
      // that holds nothing costs its scan one harmless diagnostic.
      accept(files);
      for (const std::string& dir : subdirs) {
        queue.push_back(subtreeOf(dir));
      }
      continue;
    }
    if (logger != nullptr) {
      logger->debugf("Sizing %s timed out after %s; it has no subdirectories, sizing %s instead",
                     spec, formatDuration(limit), files);
    }
    // Without subdirectories base/* holds everything the timed-out spec did,
    // so it stands for it only when it sizes in time with files. Only the
    // client's own word (or a count of 0) says there are none; an output
    // without either is no answer.
    const FileSizing sizing = TRY(countFilesWithinTimeout(client, cancel, files, limit));
    if (sizing.outcome == FileSizing::Outcome::NoCount) {
      return fail(errorf(ErrorKind::Parse, "could not parse file count from dv sizes output for %q",
                         files));
    }
    if (sizing.outcome != FileSizing::Outcome::Counted || sizing.files == 0) {
      return fail(errorf("cannot subdivide timed-out depot path %q", spec));
    }
    split();
    accept(files);
  }
  return accepted;
}

}  // namespace corvane::paths
