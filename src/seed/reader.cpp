#include "seed/reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/files.h"
#include "util/format.h"
#include "util/line_reader.h"
#include "util/strings.h"
#include "util/text_encoding.h"

namespace corvane {

namespace {

// A line and its LF must fit, as in the depot path list: a file without line
// ends (a device, a file of another kind) fails instead of filling memory.
constexpr std::size_t kMaxLineBytes = LineReader::kLineBufferLimit;
// A read asks for what the rest of the batch should take, but for no less
// than this, so that lines longer than expected cost few reads...
constexpr std::size_t kMinRead = 64 * 1024;
// ...and for no more than this, so that a huge batch size takes memory as
// its lines arrive rather than all at once.
constexpr std::size_t kMaxRead = 4 * 1024 * 1024;
// The bytes a revision takes before a batch has told: some tens.
constexpr std::size_t kGuessBytesEach = 64;
// Revisions taken between two checks of the room left for them.
constexpr std::size_t kSpansAtOnce = 4096;

Error tooLong(const RevisionBatch& out) {
  return errorf(ErrorKind::LineTooLong, "input line %d is longer than 4 MiB", out.linesRead + 1);
}

// The full rules for one line (LF included, when it has one) whose number is
// lineNumber: its revision text, or an empty view for a blank line. Only the
// line at the start of the file may show UTF-16 or carry a byte-order mark.
Result<std::string_view> judgeLine(std::string_view line, bool firstLine, std::int64_t lineNumber,
                                   const std::string& path) {
  if (firstLine) {
    if (const std::optional<std::string_view> problem = utf16Problem(line)) {
      return fail(errorf(ErrorKind::Parse, "input %q %s", path, *problem));
    }
    // The mark's bytes still count in the offset: they are part of the line.
    line = withoutByteOrderMark(line);
  }
  const std::string_view text = trimUnicode(line);
  if (text.empty()) {
    return text;
  }
  // The batch file would hand the client the revision cut short at the NUL.
  if (text.find('\0') != std::string_view::npos) {
    return fail(
        errorf(ErrorKind::Parse, "input line %d contains a NUL byte: %q", lineNumber, text));
  }
  // The number sits at the end, so '#' is found soonest from there.
  if (!text.starts_with("//") || text.rfind('#') == std::string_view::npos) {
    return fail(
        errorf(ErrorKind::Parse, "input line %d is not a depot revision: %q", lineNumber, text));
  }
  return text;
}

// The end of the text of a line [begin, lf] that is plainly a revision:
// "//" first, a '#', and nothing to trim at either end but the line end
// itself (LF or CR LF), so that the full rules make the same of it; found
// without decoding a character. nullptr when the line needs the full rules.
// The caller knows the line holds no NUL.
const char* plainRevisionEnd(const char* begin, const char* lf) {
  if (begin[0] != '/' || begin[1] != '/') {
    return nullptr;
  }
  const char* end = lf;
  if (end[-1] == '\r') {
    --end;
  }
  // A printable ASCII character last is no space; a byte from 0x80 up may
  // end a Unicode one, and control characters are left to the full rules.
  if (static_cast<unsigned char>(end[-1] - '!') > '~' - '!') {
    return nullptr;
  }
  for (const char* p = end - 1; p > begin + 1; --p) {
    if (*p == '#') {
      return end;
    }
  }
  return nullptr;
}

// The LFs of a stretch of bytes, in order. They are found 64 bytes at a
// time, as a bit mask, so that a line's end costs a few instructions rather
// than the call and set-up of one memchr per line.
class LineEnds {
 public:
  LineEnds(const char* from, const char* to) : block_(from), to_(to), mask_(maskOf(from)) {}

  /// The next LF, or nullptr when there is none before `to`.
  const char* next() {
    while (mask_ == 0) {
      block_ += kBlock;
      if (block_ >= to_) {
        return nullptr;
      }
      mask_ = maskOf(block_);
    }
    const int bit = std::countr_zero(mask_);
    mask_ &= mask_ - 1;
    return block_ + bit;
  }

 private:
  static constexpr std::ptrdiff_t kBlock = 64;

  // Bit i is set when block[i] is an LF; bytes from to_ on are not looked at.
  [[nodiscard]] std::uint64_t maskOf(const char* block) const {
    const std::ptrdiff_t n = std::min(kBlock, to_ - block);
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    if (n == kBlock) {
      const __m128i lf = _mm_set1_epi8('\n');
      for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
        const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
        mask |= static_cast<std::uint64_t>(bits) << (16 * i);
      }
      return mask;
    }
#endif
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      mask |= static_cast<std::uint64_t>(block[i] == '\n') << i;
    }
    return mask;
  }

  const char* block_;
  const char* to_;
  std::uint64_t mask_;
};

}  // namespace

/// One call of readBatch: reads the batch into the list's text, in one read
/// of what the batch should take and more only when its lines turn out
/// longer, and cuts the lines out in place, so that no line is copied.
class BatchReader {
 public:
  BatchReader(platform::InputFile& file, const std::string& path, RevisionBatch& out,
              std::int64_t batchSize, LastLine lastLine)
      : file_(file),
        path_(path),
        out_(out),
        list_(out.revisions),
        batchSize_(batchSize),
        lastLine_(lastLine),
        start_(out.offset) {}

  Status run() {
    list_.spans_.clear();
    while (!full()) {
      TRY(takeLines());
      if (full()) {
        break;
      }
      // No LF in what is left, so far: the line goes on past the buffer.
      if (filled_ - pos_ >= kMaxLineBytes) {
        return fail(tooLong(out_));
      }
      if (TRY(fill()) == 0) {
        // A last line without its LF: whole when the file is complete; while
        // following, the writer may be in the middle of it, so it stays unread
        // and the offset stays before it.
        if (pos_ < filled_) {
          if (lastLine_ == LastLine::TakeUnterminated) {
            TRY(take(pos_, filled_));
          } else {
            out_.unterminated = true;
          }
        }
        out_.endOfFile = true;
        break;
      }
    }
    if (!list_.spans_.empty()) {
      const auto consumed = static_cast<std::size_t>(out_.offset - start_);
      list_.bytesEach_ = std::max<std::size_t>(1, consumed / list_.spans_.size());
    }
    return ok();
  }

 private:
  using Span = RevisionList::Span;

  /// Where a run of plain lines stopped: at `stop`, the start of a line not
  /// taken, whose LF is `lf` when the line needs the full rules, or nullptr
  /// when the room or the bytes ran out first.
  struct PlainRun {
    const char* stop;
    const char* lf;
    std::size_t taken;
  };

  [[nodiscard]] bool full() const {
    return static_cast<std::int64_t>(list_.spans_.size()) >= batchSize_;
  }

  // Takes the whole lines in the buffer, up to a full batch. Runs of plain
  // revisions go through takePlain; the file's first line, any other line
  // and any run whose counts could pass the 64-bit limit, one by one through
  // the full rules.
  Status takeLines() {
    const char* const base = list_.text_.data();
    const char* p = base + pos_;
    LineEnds ends(p, base + filled_);
    std::vector<Span>& spans = list_.spans_;
    while (!full()) {
      const std::size_t before = spans.size();
      const std::size_t room =
          std::min(static_cast<std::size_t>(batchSize_) - before, kSpansAtOnce);
      constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
      const bool countsFit =
          static_cast<std::uint64_t>(kMax - out_.offset) >= static_cast<std::uint64_t>(filled_) &&
          static_cast<std::uint64_t>(kMax - out_.linesRead) >= room;
      const char* lf = nullptr;
      if (out_.offset != 0 && countsFit) {
        spans.resize(before + room);
        const PlainRun run = takePlain(ends, base, p, base + nul_, spans.data() + before, room);
        spans.resize(before + run.taken);
        out_.offset += run.stop - p;
        out_.linesRead += static_cast<std::int64_t>(run.taken);
        p = run.stop;
        if (run.lf == nullptr) {
          if (run.taken == room) {
            continue;
          }
          break;
        }
        lf = run.lf;
      } else if ((lf = ends.next()) == nullptr) {
        break;
      }
      const char* const next = lf + 1;
      if (static_cast<std::size_t>(next - p) > kMaxLineBytes) {
        return fail(tooLong(out_));
      }
      TRY(take(static_cast<std::size_t>(p - base), static_cast<std::size_t>(next - base)));
      p = next;
    }
    pos_ = static_cast<std::size_t>(p - base);
    return ok();
  }

  // Plain revision lines from p on, into spans[0, room), while each is plain,
  // at most 4 MiB long and before `nul`. The lines' ends come from `shared`,
  // copied into a local so that it stays in registers while spans are written.
  static PlainRun takePlain(LineEnds& shared, const char* base, const char* p, const char* nul,
                            Span* spans, std::size_t room) {
    LineEnds ends = shared;
    std::size_t n = 0;
    const char* lf = nullptr;
    while (n < room) {
      lf = ends.next();
      if (lf == nullptr) {
        break;
      }
      const char* textEnd = nullptr;
      if (lf >= nul || static_cast<std::size_t>(lf + 1 - p) > kMaxLineBytes ||
          (textEnd = plainRevisionEnd(p, lf)) == nullptr) {
        break;
      }
      spans[n++] =
          Span(static_cast<std::size_t>(p - base), static_cast<std::size_t>(textEnd - base));
      p = lf + 1;
      lf = nullptr;
    }
    shared = ends;
    return {p, lf, n};
  }

  // Counts the line text_[begin, end) by the full rules: blank lines only
  // move the position, revisions are kept, anything else fails the whole call.
  Status take(std::size_t begin, std::size_t end) {
    const bool firstLine = out_.offset == 0;
    // The counts come from a checkpoint, which may hold anything up to the limit.
    if (__builtin_add_overflow(out_.offset, static_cast<std::int64_t>(end - begin), &out_.offset)) {
      return fail(ErrorKind::Parse, "input offset passes the 64-bit limit");
    }
    if (__builtin_add_overflow(out_.linesRead, 1, &out_.linesRead)) {
      return fail(ErrorKind::Parse, "input line count passes the 64-bit limit");
    }
    const char* base = list_.text_.data();
    const std::string_view text = TRY(
        judgeLine(std::string_view(base + begin, end - begin), firstLine, out_.linesRead, path_));
    if (!text.empty()) {
      const auto at = static_cast<std::size_t>(text.data() - base);
      list_.spans_.emplace_back(at, at + text.size());
    }
    return ok();
  }

  // Reads more at the end of the buffer; 0 at the end of the file.
  Result<std::size_t> fill() {
    const std::size_t want = readSize();
    makeRoom(want);
    char* base = list_.text_.data();
    const std::size_t n = TRY(file_.read(base + filled_, want));
    // NULs are looked for once per read rather than once per line: a line
    // that holds one goes through the full rules, which refuse it.
    if (nul_ == filled_) {
      const void* nul = std::memchr(base + filled_, '\0', n);
      nul_ = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - base)
                            : filled_ + n;
    }
    filled_ += n;
    return n;
  }

  // What the rest of the batch should take, from the lines so far in this
  // call, else from the last batch read into this list, else a guess.
  [[nodiscard]] std::size_t readSize() const {
    std::size_t each = list_.bytesEach_ != 0 ? list_.bytesEach_ : kGuessBytesEach;
    if (!list_.spans_.empty()) {
      each = static_cast<std::size_t>(out_.offset - start_) / list_.spans_.size() + 1;
    }
    each = std::min(each, kMaxRead);
    const auto left = static_cast<std::size_t>(std::min<std::int64_t>(
        batchSize_ - static_cast<std::int64_t>(list_.spans_.size()), kMaxRead));
    const std::size_t want = std::min(left * each, kMaxRead);
    // A little over, so that lines a little longer than the last batch's
    // still come in the same read.
    return std::clamp(want + want / 32, kMinRead, kMaxRead);
  }

  // Room for want more bytes after the filled part. The revisions stay where
  // they are, unless most of what was consumed is blank lines and line ends:
  // then the revisions and the unread rest move to the front, so that memory
  // follows the batch, not the blank lines in it.
  void makeRoom(std::size_t want) {
    std::string& text = list_.text_;
    if (text.size() - filled_ >= want) {
      return;
    }
    std::size_t kept = 0;
    for (const Span& span : list_.spans_) {
      kept += span.end - span.begin;
    }
    const std::size_t waste = pos_ - kept;
    if (waste > 0 && waste >= filled_ / 2) {
      char* base = text.data();
      std::size_t to = 0;
      for (Span& span : list_.spans_) {
        const std::size_t len = span.end - span.begin;
        std::memmove(base + to, base + span.begin, len);
        span = Span(to, to + len);
        to += len;
      }
      std::memmove(base + to, base + pos_, filled_ - pos_);
      nul_ -= pos_ - to;
      filled_ -= pos_ - to;
      pos_ = to;
    }
    if (text.size() - filled_ < want) {
      text.resize(std::max(text.size() * 2, filled_ + want));
    }
  }

  platform::InputFile& file_;
  const std::string& path_;
  RevisionBatch& out_;
  RevisionList& list_;
  const std::int64_t batchSize_;
  const LastLine lastLine_;
  const std::int64_t start_;  // the offset the call began at
  // The buffer list_.text_: [0, pos_) is consumed, [pos_, filled_) read but
  // not yet looked at; nul_ is the first NUL at or after pos_, or filled_.
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
  std::size_t nul_ = 0;
};

Result<RevisionBatch> readBatch(const std::string& path, std::int64_t offset,
                                std::int64_t linesRead, std::int64_t batchSize, LastLine lastLine,
                                RevisionList storage) {
  auto file = TRY(platform::InputFile::open(path));
  const platform::FileInfo found = TRY(file.info());
  TRY(file.seek(offset));

  RevisionBatch out;
  out.revisions = std::move(storage);
  out.offset = offset;
  out.linesRead = linesRead;
  out.fileSize = found.size;
  out.file = found.identity;
  TRY(BatchReader(file, path, out, batchSize, lastLine).run());
  // The file is only read: a failing close loses nothing, so it is not an
  // error of the batch. The destructor closes it on this and every other path.
  return out;
}

}  // namespace corvane
