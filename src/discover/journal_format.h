#pragma once
// The discovery journal's format, as pure functions over bytes, so that tests
// and the fuzzer need no files.
//
// The file begins with the line kMagic, then holds records, each framed as
// a 4-byte little-endian payload length, a kind byte, the payload, and the
// CRC-32 of all that (little-endian). A reader takes records up to the first
// one that is cut short or fails its check: a kill in the middle of a write
// leaves a readable journal, and damage anywhere ends the readable part
// there.
//
// Records, numbers as 8-byte little-endian integers, texts as a 4-byte
// length and the bytes:
//   Header    the path list (absolute path, size, modification time in ns,
//             CRC-32 of its content) and the output's absolute path; first,
//             and only there
//   RunStart  a resumed run begins; its records follow
//   Revisions a path list line number and revision lines ("//...#N\n")
//             found by that line's scan so far
//   LineDone  a line number and its count of revisions: the line's scan
//             succeeded, and its Revisions records of the same run are all
//             there is of it

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/error.h"
#include "util/line_reader.h"

namespace corvane::discover::journal {

inline constexpr std::string_view kMagic = "corvane discovery journal 1\n";
/// The largest payload: room for a revision line as long as a client line
/// may be (4 MiB) and a few more. A length beyond it is damage.
inline constexpr std::size_t kMaxPayload = 8 * 1024 * 1024;
/// A texts' length in the header is bounded too: paths are short.
inline constexpr std::size_t kMaxPathLength = 64 * 1024;

enum class Kind : char { Header = 'H', RunStart = 'S', Revisions = 'R', LineDone = 'D' };

/// What a journal belongs to.
struct Header {
  std::string list;  ///< absolute path of the depot path list
  std::int64_t listSize = 0;
  std::int64_t listModifiedNs = 0;
  /// CRC-32 of the path list's bytes: a list rewritten with its size and
  /// modification time kept still does not pass for the one scanned.
  std::uint32_t listCrc = 0;
  std::string output;  ///< absolute path of the revision list to publish
  friend bool operator==(const Header&, const Header&) = default;
};

[[nodiscard]] std::string headerRecord(const Header& header);
[[nodiscard]] std::string runStartRecord();
/// revisions: whole revision lines, each ending in LF.
[[nodiscard]] std::string revisionsRecord(std::int64_t line, std::string_view revisions);
[[nodiscard]] std::string lineDoneRecord(std::int64_t line, std::int64_t count);

struct Frame {
  char kind = 0;
  std::string payload;
};

/// Why a reader stopped taking records.
enum class Stop {
  End,          ///< the file ends after a whole record
  Torn,         ///< the file ends inside a record (or inside the first line)
  Damaged,      ///< a record fails its check or claims an impossible length
  NotAJournal,  ///< the file does not begin with kMagic
};

/// Reads the magic line and then frames from a byte source, one at a time.
/// Not thread-safe.
class FrameReader {
 public:
  explicit FrameReader(ByteSource source) : source_(std::move(source)) {}

  /// The next whole, checked frame, or nullopt once reading stopped (stop()
  /// says why). A failure of the source is returned as it is.
  [[nodiscard]] Result<std::optional<Frame>> next();
  /// Bytes of the magic line and of whole frames taken so far: where the
  /// readable part ends once next() gave nullopt.
  [[nodiscard]] std::int64_t consumed() const { return consumed_; }
  [[nodiscard]] Stop stop() const { return stop_; }

 private:
  /// Reads exactly n more bytes into out; false at the end of the source.
  Result<bool> readExactly(std::size_t n, std::string& out);

  ByteSource source_;
  std::string buffer_;
  std::size_t begin_ = 0;
  bool sourceEnded_ = false;
  bool started_ = false;
  bool stopped_ = false;
  std::int64_t consumed_ = 0;
  Stop stop_ = Stop::End;
};

/// A line that an earlier run recorded: its number, the run (counted from 0
/// at the header, one more at each RunStart) whose Revisions records hold
/// its revisions, and how many there are.
struct RecordedLine {
  std::int64_t line = 0;
  std::int64_t run = 0;
  std::int64_t count = 0;
};

/// The meaning of a journal's records, checked as they come. Nothing in a
/// record is trusted: every failure is kind Parse, with what is wrong.
class Contents {
 public:
  /// Takes one frame. Refused: a first record that is no header, a second
  /// header, an unknown kind, a payload of the wrong size, a line number
  /// below 1 or beyond what a path list of the header's size can hold,
  /// revision text that is not whole revision lines of a discovery's output,
  /// revisions or an end for a line already recorded, an end whose count
  /// differs from the revision lines recorded before it, and more lines in
  /// progress at once than any run could have.
  [[nodiscard]] Status add(const Frame& frame);
  /// After the last frame: the recorded lines sorted by number.
  void finish();

  /// The line and revision text of a Revisions frame that add() took.
  struct LineText {
    std::int64_t line = 0;
    std::string_view text;
  };
  [[nodiscard]] static LineText revisionsOf(const Frame& frame);

  [[nodiscard]] bool hasHeader() const { return header_.has_value(); }
  [[nodiscard]] const Header& header() const { return *header_; }
  /// The current run number (the last RunStart's).
  [[nodiscard]] std::int64_t run() const { return run_; }
  [[nodiscard]] const std::vector<RecordedLine>& recorded() const { return recorded_; }
  [[nodiscard]] std::int64_t revisions() const { return revisions_; }
  /// The recorded line, when line is one; after finish().
  [[nodiscard]] const RecordedLine* find(std::int64_t line) const;

 private:
  Status addLineRecord(Kind kind, std::string_view payload);

  std::optional<Header> header_;
  std::int64_t run_ = 0;
  std::int64_t revisions_ = 0;
  // Lines of the current run with revisions but no end yet, and their count.
  std::unordered_map<std::int64_t, std::int64_t> open_;
  // While reading: which lines are recorded, for refusing a second record.
  std::unordered_set<std::int64_t> recordedLines_;
  std::vector<RecordedLine> recorded_;
};

/// Whether text is whole revision lines as a scan writes them: each "//",
/// one or more bytes that are none of "#", tab, LF, form feed and CR, "#",
/// one or more digits, LF. The number of lines, or nullopt.
[[nodiscard]] std::optional<std::int64_t> countRevisionLines(std::string_view text);

}  // namespace corvane::discover::journal
