#pragma once
// Reading text by lines from a byte source: a client's output stream or a
// list file. Pure: the source is a callable, so tests and fuzzers need no I/O.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace corvane {

/// Fills the buffer with up to n bytes and returns how many it gave; 0 means
/// the end of the input.
using ByteSource = std::function<Result<std::size_t>(char* buffer, std::size_t n)>;

/// Splits a byte source into lines. A line ends at LF; one CR right before
/// the LF is dropped; the last line may lack its LF, and a CR at its very end
/// is dropped too. An empty input has no lines; "a\n" has one.
///
/// The buffer starts at kLineBufferStart bytes and doubles as a line needs,
/// up to kLineBufferLimit. A line must fit in the largest buffer together with
/// its LF (so a last line without LF must be shorter than the limit); a longer
/// one fails with ErrorKind::LineTooLong. A failure, of the source or of the
/// length, is returned again by every later call.
///
/// Not thread-safe; one reader per source.
class LineReader {
 public:
  static constexpr std::size_t kLineBufferStart = 64 * 1024;
  static constexpr std::size_t kLineBufferLimit = 4 * 1024 * 1024;

  explicit LineReader(ByteSource source);

  /// The next line without its line end, or nullopt at the end of the input.
  /// The view stays valid until the next call.
  [[nodiscard]] Result<std::optional<std::string_view>> next();

 private:
  ByteSource source_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;    // first byte not yet handed out
  std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no LF
  std::size_t end_ = 0;      // end of the bytes read
  bool atEnd_ = false;
  std::optional<Error> failure_;
};

}  // namespace corvane
