/*
 * Cuts lines out of one growing buffer that next() refills from the source. Bytes before begin_
 * are already handed out, and the data stops at end_. Each pass of the loop either returns, or
 * records a failure or reads more, and then looks again.
 */
#include "util/line_reader.h"

#include <cstring>
#include <utility>

#include "util/format.h"

namespace corvane {

LineReader::LineReader(ByteSource source) : source_(std::move(source)) {}

Result<std::optional<std::string_view>> LineReader::next() {
  const auto cut = [this](std::size_t from, std::size_t to) {
    if (to > from && buffer_[to - 1] == '\r') {
      --to;
    }
    return std::optional<std::string_view>(std::string_view(buffer_.get() + from, to - from));
  };
  while (true) {
    if (failure_) {
      return fail(*failure_);
    }
    const std::size_t from = begin_ + scanned_;
    // Searching from `from` keeps a long line read in many pieces from being rescanned. The end_
    // test also keeps memchr off the null buffer before the first allocation.
    const void* lf = end_ > from ? std::memchr(buffer_.get() + from, '\n', end_ - from) : nullptr;
    if (lf != nullptr) {
      const std::size_t at = static_cast<const char*>(lf) - buffer_.get();
      const std::size_t start = begin_;
      begin_ = at + 1;
      scanned_ = 0;
      return cut(start, at);
    }
    scanned_ = end_ - begin_;
    if (atEnd_) {
      if (begin_ == end_) {
        return std::optional<std::string_view>();
      }
      const std::size_t start = begin_;
      begin_ = end_;
      scanned_ = 0;
      return cut(start, end_);
    }
    if (end_ == capacity_) {
      // Make room: first by dropping the lines already handed out, then by
      // doubling. A line that fills the largest buffer has no room for its LF.
      if (begin_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      } else if (capacity_ >= kLineBufferLimit) {
        // Looping back lets the check at the top return this failure now and on later calls.
        failure_ = errorf(ErrorKind::LineTooLong,
                          "line too long (more than %d bytes with its line end)", kLineBufferLimit);
        continue;
      } else {
        const std::size_t grown = capacity_ == 0 ? kLineBufferStart : capacity_ * 2;
        auto bigger = std::make_unique_for_overwrite<char[]>(grown);
        if (end_ > 0) {
          std::memcpy(bigger.get(), buffer_.get(), end_);
        }
        buffer_ = std::move(bigger);
        capacity_ = grown;
      }
      end_ -= begin_;
      begin_ = 0;
    }
    // At least one byte is free here, so a count of 0 cannot come from a full buffer.
    Result<std::size_t> n = source_(buffer_.get() + end_, capacity_ - end_);
    if (!n) {
      failure_ = std::move(n).error();
      continue;
    }
    if (*n == 0) {
      atEnd_ = true;
    }
    end_ += *n;
  }
}

}  // namespace corvane
