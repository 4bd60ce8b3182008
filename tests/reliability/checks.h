#pragma once
// What every reliability test checks after a run of corvane: how it ended,
// that it left no process and no temporary file, and that a published file
// is either untouched or whole.

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace corvane::reliability {

/// The temporary-file patterns of published files, and of the batch file.
inline const std::vector<std::string> kPublishPatterns = {
    ".corvane-paths-*.txt", ".corvane-discovery-*.txt", ".corvane-input-*.txt", ".corvane-*.json"};
inline const std::string kBatchPattern = "corvane-batch-*.txt";

/// A failure as the program reports one: status 1, nothing on standard
/// output, and after the log lines on standard error a text that begins
/// with `message`.
void expectFailure(const Outcome& o, const std::string& message);

/// No process left behind, no temporary file in dir or the run's TMPDIR.
void expectNothingLeft(const std::string& dir, const std::string& tmp);

/// The file at path holds exactly `content`, or is absent when nullopt.
void expectFile(const std::string& path, const std::optional<std::string>& content);

/// The file's content, or nullopt when there is none.
std::optional<std::string> contentOf(const std::string& path);

}  // namespace corvane::reliability
