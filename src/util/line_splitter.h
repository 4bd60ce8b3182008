#pragma once
// Lines of a text that arrives in pieces (a client's output read as it comes),
// pushed to a callback. Pure, so tests and fuzzers need no I/O.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/line_reader.h"

namespace corvane {

/// Hands each line to the callback without its LF (a CR before it stays; the
/// callers' tests do not care), lines wholly inside a piece without a copy. A
/// line must fit in maxLine bytes together with its LF, as for LineReader; a
/// longer one fails with kind LineTooLong, and so does every later feed().
/// Not thread-safe.
class LineSplitter {
 public:
  using OnLine = std::function<void(std::string_view)>;

  explicit LineSplitter(OnLine onLine, std::size_t maxLine = LineReader::kLineBufferLimit)
      : onLine_(std::move(onLine)), maxLine_(maxLine) {}

  [[nodiscard]] Status feed(std::string_view piece);
  /// At the end of the text: a last line without its LF, if there is one.
  void finish();

 private:
  OnLine onLine_;
  std::size_t maxLine_;
  std::string partial_;  // the beginning of a line that runs past a piece
  std::optional<Error> failure_;
};

}  // namespace corvane
