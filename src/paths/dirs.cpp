/*
 * Runs a directory listing command and sorts its trimmed lines into directories and diagnostics.
 * Both public queries go through listDirs and differ only in the command and in the prefix a line
 * needs to count as a directory. Lines that fit neither group are dropped silently.
 */
#include "paths/dirs.h"

#include "client/contract.h"
#include "util/strings.h"

namespace corvane::paths {
namespace {

Result<std::vector<std::string>> listDirs(const Client& client, const Cancel& cancel,
                                          const std::vector<std::string>& args,
                                          std::string_view prefix) {
  RunResult r = client.run(cancel, args);
  if (!r.status) {
    return fail(std::move(r.status).error());
  }
  DirListing listing = parseDirs(r.output, prefix);
  if (Logger* logger = client.logger()) {
    for (const std::string& line : listing.diagnostics) {
      logger->warnf("Ignoring dv dirs diagnostic: %s", line);
    }
  }
  // A member of a local is not moved implicitly; without std::move the whole list would be copied.
  return std::move(listing.dirs);
}

}  // namespace

DirListing parseDirs(std::string_view output, std::string_view prefix) {
  DirListing listing;
  for (std::string_view raw : split(output, '\n')) {
    const std::string_view line = trimUnicode(raw);
    // Tested before the prefix, because a diagnostic that starts with a depot path would otherwise
    // pass as a directory.
    if (line.find(contract::kNoSuchFiles) != std::string_view::npos) {
      listing.diagnostics.emplace_back(line);
    } else if (line.starts_with(prefix)) {
      listing.dirs.emplace_back(line);
    }
  }
  return listing;
}

std::string streamLevels(int depth) {
  std::string levels;
  for (int i = 0; i < depth; ++i) {
    levels += i == 0 ? "*" : "/*";
  }
  return levels;
}

Result<std::vector<std::string>> directories(const Client& client, const Cancel& cancel,
                                             std::string_view pattern) {
  return listDirs(client, cancel, contract::dirs(pattern), "//");
}

Result<std::vector<std::string>> streamDirectories(const Client& client, const Cancel& cancel,
                                                   std::string_view depotName, int depth) {
  if (depth <= 0) {
    return std::vector<std::string>{};
  }
  const std::string root = "//" + std::string(depotName) + "/";
  return listDirs(client, cancel, contract::streamDirs(root + streamLevels(depth)), root);
}

}  // namespace corvane::paths
