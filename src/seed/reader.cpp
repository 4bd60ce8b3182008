#include "seed/reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/files.h"
#include "util/format.h"
#include "util/line_reader.h"
#include "util/strings.h"
#include "util/text_encoding.h"

namespace corvane {

namespace {

// Large enough that a batch of typical revisions takes a handful of reads,
// small enough that reading past the batch's last line costs little.
constexpr std::size_t kChunkSize = 64 * 1024;
// A line and its LF must fit, as in the depot path list: a file without line
// ends (a device, a file of another kind) fails instead of filling memory.
constexpr std::size_t kMaxLineBytes = LineReader::kLineBufferLimit;

Error tooLong(const RevisionBatch& out) {
  return errorf(ErrorKind::LineTooLong, "input line %d is longer than 4 MiB", out.linesRead + 1);
}

// Counts one line (LF included) into the batch: blank lines only move the
// position, revisions are kept, anything else fails the whole call.
Status takeLine(std::string_view line, RevisionBatch& out, const std::string& path) {
  const bool firstLine = out.offset == 0;
  // The counts come from a checkpoint, which may hold anything up to the limit.
  if (__builtin_add_overflow(out.offset, static_cast<std::int64_t>(line.size()), &out.offset)) {
    return fail(ErrorKind::Parse, "input offset passes the 64-bit limit");
  }
  if (__builtin_add_overflow(out.linesRead, 1, &out.linesRead)) {
    return fail(ErrorKind::Parse, "input line count passes the 64-bit limit");
  }
  if (firstLine) {
    if (const std::optional<std::string_view> problem = utf16Problem(line)) {
      return fail(errorf(ErrorKind::Parse, "input %q %s", path, *problem));
    }
    // The mark's bytes still count in the offset: they are part of the line.
    line = withoutByteOrderMark(line);
  }
  const std::string_view text = trimUnicode(line);
  if (text.empty()) {
    return ok();
  }
  // The batch file would hand the client the revision cut short at the NUL.
  if (text.find('\0') != std::string_view::npos) {
    return fail(
        errorf(ErrorKind::Parse, "input line %d contains a NUL byte: %q", out.linesRead, text));
  }
  // The number sits at the end, so '#' is found soonest from there.
  if (!text.starts_with("//") || text.rfind('#') == std::string_view::npos) {
    return fail(
        errorf(ErrorKind::Parse, "input line %d is not a depot revision: %q", out.linesRead, text));
  }
  out.revisions.push_back(text);
  return ok();
}

}  // namespace

Result<RevisionBatch> readBatch(const std::string& path, std::int64_t offset,
                                std::int64_t linesRead, std::int64_t batchSize, LastLine lastLine) {
  auto file = TRY(platform::InputFile::open(path));
  const platform::FileInfo found = TRY(file.info());
  TRY(file.seek(offset));

  RevisionBatch out;
  out.offset = offset;
  out.linesRead = linesRead;
  out.fileSize = found.size;
  out.file = found.identity;
  if (batchSize > 0) {
    // Typical revisions are some tens of bytes; more room is found by doubling.
    out.revisions.reserve(static_cast<std::size_t>(std::min<std::int64_t>(batchSize, 1 << 16)), 64);
  }

  const auto chunk = std::make_unique_for_overwrite<char[]>(kChunkSize);
  std::size_t start = 0;  // chunk[start, end) is read but not yet looked at
  std::size_t end = 0;
  std::string partial;  // the beginning of a line that runs past the chunk
  while (static_cast<std::int64_t>(out.revisions.size()) < batchSize) {
    if (start == end) {
      const std::size_t n = TRY(file.read(chunk.get(), kChunkSize));
      if (n == 0) {
        // A last line without its LF: whole when the file is complete; while
        // following, the writer may be in the middle of it, so it stays unread
        // and the offset stays before it.
        if (!partial.empty()) {
          if (lastLine == LastLine::TakeUnterminated) {
            TRY(takeLine(partial, out, path));
          } else {
            out.unterminated = true;
          }
        }
        out.endOfFile = true;
        break;
      }
      start = 0;
      end = n;
    }
    const char* from = chunk.get() + start;
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end - start));
    if (lf == nullptr) {
      if (partial.size() + (end - start) >= kMaxLineBytes) {
        return fail(tooLong(out));
      }
      partial.append(from, end - start);
      start = end;
      continue;
    }
    const auto len = static_cast<std::size_t>(lf - from) + 1;
    if (partial.size() + len > kMaxLineBytes) {
      return fail(tooLong(out));
    }
    start += len;
    if (partial.empty()) {
      TRY(takeLine(std::string_view(from, len), out, path));
    } else {
      partial.append(from, len);
      TRY(takeLine(partial, out, path));
      partial.clear();
    }
  }
  // The file is only read: a failing close loses nothing, so it is not an
  // error of the batch. The destructor closes it on this and every other path.
  return out;
}

}  // namespace corvane
