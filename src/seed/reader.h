#pragma once
// Reading the revision list file in batches from a byte offset. The reader
// keeps no state: the whole reading position lives in the caller's checkpoint.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "util/error.h"

namespace corvane {

/// What to do with a last line that has no LF.
enum class LastLine {
  /// The file is complete: the unterminated last line is a whole line.
  TakeUnterminated,
  /// Another process may still be writing the line: leave it unread (the
  /// offset stays before it) until its LF arrives.
  WaitForNewline,
};

/// The revisions of one batch, in order, kept back to back in one block of
/// text: one allocation per batch instead of one per revision. Elements are
/// views into the list, valid while it lives unchanged; copies are independent.
class RevisionList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    std::string_view operator*() const { return (*list_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    friend class RevisionList;
    Iterator(const RevisionList* list, std::size_t index) : list_(list), index_(index) {}
    const RevisionList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  [[nodiscard]] std::size_t size() const { return ends_.size(); }
  [[nodiscard]] bool empty() const { return ends_.empty(); }
  [[nodiscard]] std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  [[nodiscard]] Iterator begin() const { return Iterator(this, 0); }
  [[nodiscard]] Iterator end() const { return Iterator(this, ends_.size()); }
  /// The revisions as separate strings, for callers that want to keep some.
  [[nodiscard]] std::vector<std::string> strings() const { return {begin(), end()}; }

  void push_back(std::string_view revision) {
    text_ += revision;
    ends_.push_back(text_.size());
  }
  /// Room for n revisions of about bytesEach bytes.
  void reserve(std::size_t n, std::size_t bytesEach) {
    ends_.reserve(n);
    text_.reserve(n * bytesEach);
  }

  friend bool operator==(const RevisionList&, const RevisionList&) = default;

 private:
  std::string text_;               // the revisions back to back
  std::vector<std::size_t> ends_;  // where each revision ends in text_
};

/// One call's result. Valid only on success; on failure nothing is consumed.
struct RevisionBatch {
  /// Accepted lines, trimmed, in file order; at most the batch size.
  RevisionList revisions;
  /// Byte position just after the last line consumed.
  std::int64_t offset = 0;
  /// The lines read passed in plus the lines this call consumed, blank ones included.
  std::int64_t linesRead = 0;
  /// True when the call met the end of the file; false when it stopped because
  /// the batch was full, even if the file happens to end right there.
  bool endOfFile = false;
  /// With LastLine::WaitForNewline: the end of the file was met inside a line
  /// that has no LF yet, which was left unread.
  bool unterminated = false;
  /// The file as the call found it on opening it: its size then, and which
  /// file it was, so that the caller can tell a shortened or replaced input.
  std::int64_t fileSize = 0;
  platform::FileIdentity file;
};

/// Reads up to batchSize revisions from path, starting at the byte offset.
/// offset and linesRead are the caller's reading position (0 and 0 for a new
/// run). Each call opens, positions, reads just its batch and closes, so its
/// cost does not depend on the offset.
///
/// A line is everything up to and including an LF; it is trimmed of Unicode
/// white space; blank lines are skipped but counted; any other line must
/// begin with "//" and contain a "#". A UTF-8 byte-order mark at the start
/// of the file is skipped (its bytes count in the offset). An offset at or
/// beyond the end of the file gives an empty batch with endOfFile set.
///
/// Failures: the file system's error, unwrapped, when the file cannot be
/// opened, positioned or read (NotFound for a missing file); Parse errors
/// "input line N is not a depot revision: \"...\"" for a bad line and "input
/// line N contains a NUL byte: \"...\"", where N counts from the linesRead
/// passed in, and "input \"PATH\" is UTF-16 text ..." (utf16Problem) when the
/// first line of the file shows UTF-16; a Parse error when the offset or the
/// line count would pass the 64-bit limit.
[[nodiscard]] Result<RevisionBatch> readBatch(const std::string& path, std::int64_t offset,
                                              std::int64_t linesRead, std::int64_t batchSize,
                                              LastLine lastLine);

}  // namespace corvane
