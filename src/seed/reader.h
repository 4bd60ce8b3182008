#pragma once
// Reading the revision list file in batches from a byte offset. The reader
// keeps no state: the whole reading position lives in the caller's checkpoint.

#include <algorithm>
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

/// The revisions of one batch, in order, as spans of one block of text: the
/// bytes the reader read, or, for a list built by push_back, the revisions
/// back to back. Nothing is allocated per revision, and a list handed back to
/// readBatch lends it its storage, so a run of batches reads into memory
/// allocated once. Elements are views into the list, valid while it lives
/// unchanged; copies are independent.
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

  [[nodiscard]] std::size_t size() const { return spans_.size(); }
  [[nodiscard]] bool empty() const { return spans_.empty(); }
  [[nodiscard]] std::string_view operator[](std::size_t i) const {
    return std::string_view(text_).substr(spans_[i].begin, spans_[i].end - spans_[i].begin);
  }
  [[nodiscard]] Iterator begin() const { return Iterator(this, 0); }
  [[nodiscard]] Iterator end() const { return Iterator(this, spans_.size()); }
  /// The revisions as separate strings, for callers that want to keep some.
  [[nodiscard]] std::vector<std::string> strings() const { return {begin(), end()}; }

  void push_back(std::string_view revision) {
    const std::size_t begin = text_.size();
    text_ += revision;
    spans_.push_back({begin, text_.size()});
  }
  /// Room for n revisions of about bytesEach bytes.
  void reserve(std::size_t n, std::size_t bytesEach) {
    spans_.reserve(n);
    text_.reserve(n * bytesEach);
  }

  /// Equal when they hold the same revisions in the same order.
  friend bool operator==(const RevisionList& a, const RevisionList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  friend class BatchReader;  // reads a batch straight into text_

  struct Span {
    // Left unset, so that the reader can make room for spans it is about to
    // write without writing them twice.
    Span() {}  // NOLINT(cppcoreguidelines-pro-type-member-init)
    Span(std::size_t b, std::size_t e) : begin(b), end(e) {}
    std::size_t begin;
    std::size_t end;
  };
  std::string text_;
  std::vector<Span> spans_;
  /// Bytes the reader consumed for each revision of the last batch it read
  /// into this list (0 before any): how much the next batch will read.
  std::size_t bytesEach_ = 0;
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
///
/// `storage` is a list from an earlier call that the caller no longer needs:
/// the batch is read into its memory, which a run of batches thus allocates
/// once. The reader keeps nothing else from one call to the next.
[[nodiscard]] Result<RevisionBatch> readBatch(const std::string& path, std::int64_t offset,
                                              std::int64_t linesRead, std::int64_t batchSize,
                                              LastLine lastLine, RevisionList storage = {});

}  // namespace corvane
