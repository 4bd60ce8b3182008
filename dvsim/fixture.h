#pragma once
// Hand-written model files: the lines of server.txt ("set", "depot",
// "fault") plus one line per file, its depot path and then its revisions in
// order, each a state with an optional size and repeat count:
//
//   depot depot local
//   depot streams stream depth=2
//   //depot/main/a.c      ok ok:2K missing
//   //streams/team/main/x ok*3 bad:500
//   "//depot/with space"  missing
//
// States are ok (or present), missing, bad and deleted (a revision that
// deletes the file, which has no archive and no size); sizes are bytes with
// an optional K, M or G; a revision without a size has 1000 bytes.

#include <string>
#include <string_view>
#include <vector>

#include "dvsim/model.h"
#include "dvsim/store.h"
#include "util/error.h"

namespace dvsim {

struct ModelFile {
  std::string path;
  std::vector<RevisionInit> revisions;
};

struct Model {
  Config config;
  std::vector<ModelFile> files;  ///< sorted by path
};

/// Reads a model file; `name` prefixes the messages ("model.txt:4: ...").
/// Every file must lie inside a declared local depot or inside a stream of a
/// declared stream depot, and appear once.
[[nodiscard]] corvane::Result<Model> parseModel(std::string_view text, std::string_view name);

/// Checks that a depot path names a file: begins with "//", no empty
/// component, no wildcard, "#" or "@", no line end.
[[nodiscard]] corvane::Status checkFilePath(std::string_view path);

}  // namespace dvsim
