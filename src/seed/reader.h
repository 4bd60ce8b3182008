#pragma once
// Reading the revision list file in batches from a byte offset. The reader
// keeps no state: the whole reading position lives in the caller's checkpoint.

#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"

namespace corvane::seed {

/// What to do with a last line that has no LF.
enum class LastLine {
  /// The file is complete: the unterminated last line is a whole line.
  TakeUnterminated,
  /// Another process may still be writing the line: leave it unread (the
  /// offset stays before it) until its LF arrives.
  WaitForNewline,
};

/// One call's result. Valid only on success; on failure nothing is consumed.
struct Batch {
  /// Accepted lines, trimmed, in file order; at most the batch size.
  std::vector<std::string> revisions;
  /// Byte position just after the last line consumed.
  std::int64_t offset = 0;
  /// The lines read passed in plus the lines this call consumed, blank ones included.
  std::int64_t linesRead = 0;
  /// True when the call met the end of the file; false when it stopped because
  /// the batch was full, even if the file happens to end right there.
  bool endOfFile = false;
};

/// Reads up to batchSize revisions from path, starting at the byte offset.
/// offset and linesRead are the caller's reading position (0 and 0 for a new
/// run). Each call opens, positions, reads just its batch and closes, so its
/// cost does not depend on the offset.
///
/// A line is everything up to and including an LF; it is trimmed of Unicode
/// white space; blank lines are skipped but counted; any other line must
/// begin with "//" and contain a "#". An offset at or beyond the end of the
/// file gives an empty batch with endOfFile set.
///
/// Failures: the file system's error, unwrapped, when the file cannot be
/// opened, positioned or read (NotFound for a missing file); a Parse error
/// "input line N is not a depot revision: \"...\"" for a bad line, where N
/// counts from the linesRead passed in.
[[nodiscard]] Result<Batch> readBatch(const std::string& path, std::int64_t offset,
                                      std::int64_t linesRead, std::int64_t batchSize,
                                      LastLine lastLine);

}  // namespace corvane::seed
