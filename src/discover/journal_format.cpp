/*
 * Encodes and decodes the journal's bytes without opening files. Each record builder hands its
 * payload to frame(), which adds length, kind and checksum. In the other direction FrameReader
 * pulls bytes from its source and yields checked frames, and Contents::add judges each one against
 * the header and the lines seen before it. The caller feeds frames to add() in file order, then
 * calls finish(), and only then find(), which needs the sorted list.
 */
#include "discover/journal_format.h"

#include <algorithm>
#include <cstring>

#include "util/crc32.h"
#include "util/format.h"

namespace corvane::discover::journal {

namespace {

constexpr std::size_t kFrameHead = 5;  // length and kind
constexpr std::size_t kFrameCheck = 4;
constexpr std::size_t kReadChunk = 64 * 1024;
// No run has this many scans going at once; a journal that claims more is
// not one a run wrote, and would only cost memory.
constexpr std::size_t kMaxOpenLines = 1 << 20;

// Shifting instead of copying memory gives little-endian bytes on every host: 258 becomes 02 01 00
// 00.
void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out += static_cast<char>((v >> (8 * i)) & 0xFFU);
  }
}

void putI64(std::string& out, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) {
    out += static_cast<char>((u >> (8 * i)) & 0xFFU);
  }
}

void putText(std::string& out, std::string_view s) {
  putU32(out, static_cast<std::uint32_t>(s.size()));
  out += s;
}

// The caller makes sure that s holds four bytes. The cast to unsigned char keeps bytes from 0x80
// up from being sign-extended over the higher ones.
std::uint32_t getU32(std::string_view s) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
  }
  return v;
}

std::int64_t getI64(std::string_view s) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
  }
  return static_cast<std::int64_t>(v);
}

std::string frame(Kind kind, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHead + payload.size() + kFrameCheck);
  putU32(out, static_cast<std::uint32_t>(payload.size()));
  out += static_cast<char>(kind);
  out += payload;
  // The checksum is computed over length, kind and payload before its own bytes are appended. An
  // empty payload thus gives a record of 5 + 0 + 4 = 9 bytes.
  putU32(out, crc32(out));
  return out;
}

Error damaged(std::string_view what) { return Error(ErrorKind::Parse, std::string(what)); }

/// Reads the fields of a payload in order, failing instead of reading past it.
class Fields {
 public:
  // Keeps only a view, so the payload must outlive this object. A read that fails consumes
  // nothing.
  explicit Fields(std::string_view payload) : rest_(payload) {}
  std::optional<std::int64_t> number() {
    if (rest_.size() < 8) {
      return std::nullopt;
    }
    const std::int64_t v = getI64(rest_);
    rest_.remove_prefix(8);
    return v;
  }
  std::optional<std::string> text() {
    if (rest_.size() < 4) {
      return std::nullopt;
    }
    const std::uint32_t n = getU32(rest_);
    // The size is known to be at least 4 here, so the subtraction cannot wrap around.
    if (n > kMaxPathLength || rest_.size() - 4 < n) {
      return std::nullopt;
    }
    std::string out(rest_.substr(4, n));
    rest_.remove_prefix(4 + n);
    return out;
  }
  [[nodiscard]] std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

Result<Header> decodeHeader(std::string_view payload) {
  Fields f(payload);
  Header h;
  std::optional<std::string> list = f.text();
  std::optional<std::int64_t> size = f.number();
  std::optional<std::int64_t> modified = f.number();
  std::optional<std::int64_t> crc = f.number();
  std::optional<std::string> output = f.text();
  // Reading goes on after a failed field, so no value is used before this check has passed them
  // all. The checksum is stored in 64 bits and must fit 32 before it is narrowed below.
  if (!list || !size || !modified || !crc || !output || !f.rest().empty() || *size < 0 ||
      *crc < 0 || *crc > 0xFFFFFFFF) {
    return fail(damaged("its header record does not hold a path list and an output"));
  }
  return Header{.list = std::move(*list),
                .listSize = *size,
                .listModifiedNs = *modified,
                .listCrc = static_cast<std::uint32_t>(*crc),
                .output = std::move(*output)};
}

}  // namespace

std::string headerRecord(const Header& header) {
  std::string payload;
  putText(payload, header.list);
  putI64(payload, header.listSize);
  putI64(payload, header.listModifiedNs);
  putI64(payload, header.listCrc);
  putText(payload, header.output);
  return frame(Kind::Header, payload);
}

std::string runStartRecord() { return frame(Kind::RunStart, {}); }

std::string revisionsRecord(std::int64_t line, std::string_view revisions) {
  std::string payload;
  putI64(payload, line);
  payload += revisions;
  return frame(Kind::Revisions, payload);
}

std::string lineDoneRecord(std::int64_t line, std::int64_t count) {
  std::string payload;
  putI64(payload, line);
  putI64(payload, count);
  return frame(Kind::LineDone, payload);
}

std::optional<std::int64_t> countRevisionLines(std::string_view text) {
  std::int64_t lines = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view line = text.substr(0, end);
    // The scan writes what its pattern takes: a path without '#' and
    // without white space other than blanks, '#', digits.
    const std::size_t hash = line.find('#');
    // The first '#' must leave at least one byte after the slashes: "//a#1" has it at 3 and
    // passes, "//#1" at 2 does not. An empty revision is refused here because all_of below accepts
    // an empty range; a second '#' or a CR at the end fails there as a non-digit.
    if (!line.starts_with("//") || hash == std::string_view::npos || hash < 3 ||
        hash + 1 == line.size() || line.substr(0, hash).find_first_of("\t\f\r") != line.npos) {
      return std::nullopt;
    }
    const std::string_view digits = line.substr(hash + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    ++lines;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// --- FrameReader ---

Result<bool> FrameReader::readExactly(std::size_t n, std::string& out) {
  // Loops because the source may return fewer bytes than asked. Dropping the consumed bytes before
  // each refill keeps the buffer from growing with the file.
  while (buffer_.size() - begin_ < n && !sourceEnded_) {
    buffer_.erase(0, begin_);
    begin_ = 0;
    const std::size_t have = buffer_.size();
    // Inside the loop have is less than n, so the difference cannot wrap. With 3 bytes left and n
    // at 100000 it asks for 99997, otherwise for at least a whole chunk.
    const std::size_t want = std::max(kReadChunk, n - have);
    buffer_.resize(have + want);
    const std::size_t got = TRY(source_(buffer_.data() + have, want));
    buffer_.resize(have + got);
    sourceEnded_ = got == 0;
  }
  // The bytes that fell short stay in the buffer, where next() looks at them to tell a clean end
  // from a torn record.
  if (buffer_.size() - begin_ < n) {
    return false;
  }
  out.assign(buffer_, begin_, n);
  begin_ += n;
  return true;
}

Result<std::optional<Frame>> FrameReader::next() {
  const auto stopWith = [this](Stop why) -> std::optional<Frame> {
    stopped_ = true;
    stop_ = why;
    return std::nullopt;
  };
  if (stopped_) {
    return std::optional<Frame>();
  }
  std::string bytes;
  if (!started_) {
    if (!TRY(readExactly(kMagic.size(), bytes))) {
      // A file cut inside the first line, even an empty one, is a prefix of kMagic and counts as
      // torn; other short content is no journal.
      const std::string_view rest(buffer_.data() + begin_, buffer_.size() - begin_);
      return stopWith(kMagic.starts_with(rest) ? Stop::Torn : Stop::NotAJournal);
    }
    if (bytes != kMagic) {
      return stopWith(Stop::NotAJournal);
    }
    started_ = true;
    consumed_ = static_cast<std::int64_t>(kMagic.size());
  }
  if (!TRY(readExactly(kFrameHead, bytes))) {
    return stopWith(buffer_.size() == begin_ ? Stop::End : Stop::Torn);
  }
  const std::uint32_t length = getU32(bytes);
  // Checked before the payload is read, so a damaged length cannot demand gigabytes of memory or
  // pass for a torn record.
  if (length > kMaxPayload) {
    return stopWith(Stop::Damaged);
  }
  std::string rest;
  if (!TRY(readExactly(length + kFrameCheck, rest))) {
    return stopWith(Stop::Torn);
  }
  const std::string_view payload(rest.data(), length);
  // Continuing the checksum from the head into the payload gives the value frame() computed in one
  // pass.
  std::uint32_t crc = crc32(bytes);
  crc = crc32(payload, crc);
  if (crc != getU32(std::string_view(rest).substr(length))) {
    return stopWith(Stop::Damaged);
  }
  // Advances only after the check, so consumed() stays at the end of the last good record when a
  // later one is refused.
  consumed_ += static_cast<std::int64_t>(kFrameHead + length + kFrameCheck);
  rest.resize(length);
  return std::optional<Frame>(Frame{.kind = bytes[4], .payload = std::move(rest)});
}

// --- Contents ---

Status Contents::add(const Frame& frame) {
  // A kind byte that matches no enumerator is still a valid value of the enum; it falls out of the
  // switch to the error at the end.
  const auto kind = static_cast<Kind>(frame.kind);
  if (!header_) {
    if (kind != Kind::Header) {
      return fail(damaged("it does not begin with a header record"));
    }
    header_ = TRY(decodeHeader(frame.payload));
    return ok();
  }
  switch (kind) {
    case Kind::Header:
      return fail(damaged("it holds a second header record"));
    case Kind::RunStart:
      if (!frame.payload.empty()) {
        return fail(damaged("a run's start record holds data"));
      }
      // If a line was left open with 3 revisions and its new scan finds 5, its end must say 5, not
      // 8. Lines already ended stay in recordedLines_ across runs.
      ++run_;
      open_.clear();  // scans the earlier run did not finish count for nothing
      return ok();
    case Kind::Revisions:
    case Kind::LineDone:
      return addLineRecord(kind, frame.payload);
  }
  return fail(errorf(ErrorKind::Parse, "it holds a record of unknown kind %d",
                     static_cast<int>(static_cast<unsigned char>(frame.kind))));
}

Status Contents::addLineRecord(Kind kind, std::string_view payload) {
  Fields f(payload);
  const std::optional<std::int64_t> line = f.number();
  // A path list of N bytes has at most N + 1 lines (the last without LF).
  if (!line || *line < 1 || *line - 1 > header_->listSize) {
    return fail(damaged("a record names no line of the path list"));
  }
  if (recordedLines_.contains(*line)) {
    return fail(errorf(ErrorKind::Parse, "line %d is recorded twice", *line));
  }
  auto open = open_.find(*line);
  if (kind == Kind::Revisions) {
    const std::optional<std::int64_t> lines = countRevisionLines(f.rest());
    // Empty text counts as zero lines and is refused too: a line without revisions has only its
    // end record.
    if (!lines || *lines == 0) {
      return fail(errorf(ErrorKind::Parse,
                         "the revisions recorded for line %d are not revision lines", *line));
    }
    if (open == open_.end()) {
      // The limit applies only to a line not yet open; further revisions for an open one still
      // pass.
      if (open_.size() >= kMaxOpenLines) {
        return fail(damaged("it has more lines in progress than a run can have"));
      }
      open = open_.emplace(*line, 0).first;
    }
    open->second += *lines;
    return ok();
  }
  const std::optional<std::int64_t> count = f.number();
  // A line with no Revisions record in this run has found nothing, so its end must carry the count
  // 0.
  const std::int64_t found = open == open_.end() ? 0 : open->second;
  if (!count || !f.rest().empty() || *count != found) {
    return fail(
        errorf(ErrorKind::Parse, "line %d ends with another count than its revisions", *line));
  }
  if (open != open_.end()) {
    open_.erase(open);
  }
  recordedLines_.insert(*line);
  recorded_.push_back(RecordedLine{.line = *line, .run = run_, .count = found});
  revisions_ += found;
  return ok();
}

// Clearing the set ends the check for duplicates, so no add() may follow.
void Contents::finish() {
  std::sort(recorded_.begin(), recorded_.end(),
            [](const RecordedLine& a, const RecordedLine& b) { return a.line < b.line; });
  recordedLines_.clear();
  open_.clear();
}

// Relies on add() having checked that the payload holds a line number. The text points into the
// frame, which must outlive it.
Contents::LineText Contents::revisionsOf(const Frame& frame) {
  const std::string_view payload(frame.payload);
  return LineText{.line = getI64(payload), .text = payload.substr(8)};
}

const RecordedLine* Contents::find(std::int64_t line) const {
  const auto it =
      std::lower_bound(recorded_.begin(), recorded_.end(), line,
                       [](const RecordedLine& r, std::int64_t l) { return r.line < l; });
  // The search stops at the first line not below the wanted one: with 2 and 5 recorded, 3 lands on
  // 5 and gives null.
  return it != recorded_.end() && it->line == line ? &*it : nullptr;
}

}  // namespace corvane::discover::journal
