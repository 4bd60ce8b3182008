#pragma once
// Argument files: "@path" on a command line stands for the lines of a file.

#include <cstddef>
#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::cli {

/// A line and its line feed must fit in this many bytes.
inline constexpr std::size_t kMaxArgumentLineBytes = 64 * 1024;
/// All the argument files of one command line together hold at most this
/// many bytes: a file that names itself twice would otherwise multiply.
inline constexpr std::size_t kMaxArgumentFileBytes = 16 * 1024 * 1024;

/// The arguments a file holds: one per line, in order, each without its line
/// end (LF, or CR LF); lines that are empty, hold only white space or begin
/// with "#" are skipped, and so is a UTF-8 byte-order mark before the first.
/// The bytes read are taken from budget. Fails with "failed to open arguments
/// file %q: %s" or "failed to read arguments from %q: %s" (a line too long,
/// the budget used up, UTF-16 text, told apart by its first line: see
/// utf16Problem, and a NUL byte in a later line, "line N contains a NUL
/// byte", included).
[[nodiscard]] Result<std::vector<std::string>> readArgumentFile(const std::string& path,
                                                                std::size_t& budget);

}  // namespace corvane::cli
