#pragma once
// Pieces the per-platform halves of the harness share: reading a file whole,
// the scratch files of a run, and an environment with entries replaced.

#include <string>
#include <vector>

namespace corvane::reliability::detail {

/// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::string& path);

/// Where one run's standard output and standard error go under scratch.
struct RunFiles {
  std::string out;
  std::string err;
};
RunFiles runFiles(const std::string& scratch);

/// Reads the run's files into out and err, and removes them.
void collect(const RunFiles& files, std::string& out, std::string& err);

/// base (NAME=VALUE entries) with the entries of extra set or replaced;
/// names compare without case where the system does so.
std::vector<std::string> environmentWith(const std::vector<std::string>& base,
                                         const std::vector<std::string>& extra,
                                         bool namesIgnoreCase);

}  // namespace corvane::reliability::detail
