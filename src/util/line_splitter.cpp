/*
 * Joins pieces into lines: partial_ carries an unfinished line between feed() calls, and finish()
 * must follow the last piece to deliver an unended one.
 */
#include "util/line_splitter.h"

namespace corvane {

Status LineSplitter::feed(std::string_view piece) {
  if (failure_) {
    return fail(*failure_);
  }
  while (!piece.empty()) {
    const std::size_t lf = piece.find('\n');
    const std::string_view part = piece.substr(0, lf);
    // The + 1 counts the line feed: with maxLine_ 10, 9 bytes pass and 10 fail.
    if (partial_.size() + part.size() + 1 > maxLine_) {
      failure_ = Error(ErrorKind::LineTooLong, "line too long");
      partial_.clear();
      return fail(*failure_);
    }
    if (lf == std::string_view::npos) {
      partial_ += part;
      return ok();
    }
    if (partial_.empty()) {
      onLine_(part);
    } else {
      partial_ += part;
      onLine_(partial_);
      partial_.clear();
    }
    piece.remove_prefix(lf + 1);
  }
  return ok();
}

void LineSplitter::finish() {
  if (!failure_ && !partial_.empty()) {
    onLine_(partial_);
    partial_.clear();
  }
}

}  // namespace corvane
