/*
 * Keeps on disk which path list lines a discovery has finished and the revisions they gave, so
 * that a later run can skip them. start() takes the file's lock and either begins an empty journal
 * or loads the old one after checking that it fits the same list and output. During the run each
 * LineRecorder appends its line's revisions and then a closing record through write(), which the
 * workers share. recorded() answers from the loaded contents only, and appendRecorded() copies the
 * loaded revisions into the merged output at the end.
 */
#include "discover/journal.h"

#include <memory>

#include "util/crc32.h"
#include "util/format.h"
#include "util/timefmt.h"

namespace corvane::discover {

namespace {

constexpr std::string_view kSuffix = ".corvane-journal";
constexpr std::string_view kAfresh = "; run without --resume to start afresh";
constexpr std::size_t kChecksumChunk = 64 * 1024;

// Both '/' and the platform's own separator end the search; a path with neither comes back whole.
std::string fileNameOf(const std::string& path) {
  std::size_t at = path.size();
  while (at > 0 && path[at - 1] != '/' && path[at - 1] != platform::kPathSeparator) {
    --at;
  }
  return path.substr(at);
}

std::string describeTime(std::int64_t ns) {
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t nanos = ns % 1'000'000'000;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder: -1 ns gives 0
  // s and -1 ns, which becomes -1 s and 999999999 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return formatRfc3339Nano(
      Timestamp{.unixSeconds = seconds, .nanos = static_cast<std::int32_t>(nanos)});
}

// The CRC-32 of the whole list, read through the run's own open file, which is
// then back at its start for the driver. A path list is small beside the
// hours its scans take, so reading it twice costs nothing that matters.
Result<std::uint32_t> checksum(platform::InputFile& list) {
  const std::unique_ptr<char[]> chunk(new char[kChecksumChunk]);
  std::uint32_t crc = 0;
  for (;;) {
    const std::size_t got = TRY(list.read(chunk.get(), kChecksumChunk));
    if (got == 0) {
      break;
    }
    // The sum so far is passed back in, so the result does not depend on how the reads divide the
    // list.
    crc = crc32(std::string_view(chunk.get(), got), crc);
  }
  TRY(list.seek(0));
  return crc;
}

}  // namespace

std::string journalPathFor(const std::string& output) {
  return platform::joinPath(platform::directoryOf(output),
                            "." + fileNameOf(output) + std::string(kSuffix));
}

Journal::Journal(std::string output, Resume resume, Logger* logger)
    : output_(std::move(output)),
      path_(journalPathFor(output_)),
      resume_(resume),
      logger_(logger) {}

Status Journal::start(platform::InputFile& list) {
  const platform::FileInfo info = TRY(list.info());
  const std::uint32_t crc = TRY(checksum(list));
  header_ = journal::Header{.list = list.path(),
                            .listSize = info.size,
                            .listModifiedNs = info.modifiedNs,
                            .listCrc = crc,
                            .output = output_};
  // An empty result means another run holds the journal. This is settled before anything is
  // truncated or appended, so that run's records are not touched.
  std::optional<platform::LockedFile> file = TRY(platform::LockedFile::open(path_));
  if (!file) {
    return fail(
        errorf(ErrorKind::AlreadyExists, "discovery journal %q is in use by another run", path_));
  }
  file_ = std::move(*file);
  const std::int64_t size = TRY(file_->size());
  Status begun = ok();
  // An empty file, such as one that open() has just made, has nothing to load and is begun like a
  // new journal.
  if (resume_ == Resume::Yes && size > 0) {
    begun = load(size);
    if (!begun) {
      file_.reset();  // refused: the journal stays as it was
      return begun;
    }
  } else {
    if (resume_ == Resume::Yes && logger_ != nullptr) {
      logger_->infof("No discovery journal %s; scanning every line of the path list", path_);
    } else if (!file_->created() && logger_ != nullptr) {
      logger_->warnf("Replacing discovery journal %s; --resume would continue from it", path_);
    }
    begun = begin();
  }
  if (!begun) {
    // Made or emptied here, it holds nothing worth keeping.
    (void)file_->remove();
    file_.reset();
    return begun;
  }
  started_ = true;
  return ok();
}

// Empties the file and puts the magic and header on disk before any line can be recorded. load()
// also comes here when a journal has no whole header.
Status Journal::begin() {
  TRY(file_->truncate(0));
  TRY(file_->append(std::string(journal::kMagic) + journal::headerRecord(header_)));
  TRY(file_->sync());
  // The journal's name reaches the disk with its directory. A directory that
  // cannot be flushed costs only the ability to resume after a crash of the
  // machine, which is no reason to refuse the run.
  if (Result<platform::DirectoryHandle> dir =
          platform::DirectoryHandle::open(platform::directoryOf(path_))) {
    (void)dir->sync();
  }
  contents_ = journal::Contents();
  // With no loaded part, recorded() finds no line and appendRecorded() returns 0 without reading
  // the file.
  loadedEnd_ = 0;
  return ok();
}

Status Journal::refuse(const Error& why) const { return fail(errorf("%w%s", why, kAfresh)); }

// Reads by offset and stops at end, so records appended later stay out of sight: with end 100 and
// offset 90, a request for 64 bytes asks for 10. The offset is shared so that copies of the
// function go on from one position. The function points into file_, which must stay held while it
// is in use.
ByteSource Journal::bytesUpTo(std::int64_t end) const {
  auto offset = std::make_shared<std::int64_t>(0);
  const platform::LockedFile* file = &*file_;
  return [file, offset, end](char* buffer, std::size_t n) -> Result<std::size_t> {
    const auto left = static_cast<std::size_t>(end - *offset);
    const std::size_t got = TRY(file->readAt(*offset, buffer, n < left ? n : left));
    *offset += static_cast<std::int64_t>(got);
    return got;
  };
}

Status Journal::load(std::int64_t size) {
  journal::FrameReader reader(bytesUpTo(size));
  journal::Contents contents;
  for (;;) {
    // Taken before the read, so that the damage message gives the place where the bad record
    // begins.
    const std::int64_t at = reader.consumed();
    std::optional<journal::Frame> frame = TRY(reader.next());
    if (!frame) {
      break;
    }
    if (Status added = contents.add(*frame); !added) {
      return refuse(
          errorf("discovery journal %q is damaged at byte %d: %w", path_, at, added.error()));
    }
  }
  // Must come before the header test: a foreign file may have no header either, and begin() would
  // then empty it.
  if (reader.stop() == journal::Stop::NotAJournal) {
    return refuse(errorf("%q is not a discovery journal", path_));
  }
  if (!contents.hasHeader()) {
    // Cut short before its first record was whole: made by a run that was
    // killed at once, with nothing recorded.
    if (logger_ != nullptr) {
      logger_->infof(
          "Discovery journal %s holds no whole record; scanning every line of the path list",
          path_);
    }
    return begin();
  }
  const journal::Header& was = contents.header();
  if (!platform::samePath(was.list, header_.list)) {
    return refuse(errorf("discovery journal %q belongs to the path list %q, not %q", path_,
                         was.list, header_.list));
  }
  if (!platform::samePath(was.output, header_.output)) {
    return refuse(errorf("discovery journal %q belongs to the output %q, not %q", path_, was.output,
                         header_.output));
  }
  // Records name lines by number alone, so in a changed list a recorded number could stand for
  // other specs.
  if (was.listSize != header_.listSize || was.listModifiedNs != header_.listModifiedNs) {
    return refuse(
        errorf("path list %q has changed since the discovery journal %q was begun (then %d bytes, "
               "modified %s; now %d bytes, modified %s)",
               header_.list, path_, was.listSize, describeTime(was.listModifiedNs),
               header_.listSize, describeTime(header_.listModifiedNs)));
  }
  if (was.listCrc != header_.listCrc) {
    return refuse(
        errorf("path list %q has changed since the discovery journal %q was begun: its "
               "size and modification time are as they were, its content is not",
               header_.list, path_));
  }
  contents.finish();
  const std::int64_t readable = reader.consumed();
  if (readable < size) {
    // A record cut short by a kill, or damage: what follows the readable part
    // cannot be trusted, and new records must not come after it.
    if (logger_ != nullptr) {
      logger_->warnf(
          "Discovery journal %s ends in %d bytes that are no whole, checked record; "
          "dropping them",
          path_, size - readable);
    }
    TRY(file_->truncate(readable));
  }
  // Marks where this run's records begin; appendRecorded() counts these marks to tell one run's
  // pieces from another's.
  TRY(file_->append(journal::runStartRecord()));
  TRY(file_->sync());
  contents_ = std::move(contents);
  // The end before this run's start record. What this run adds is already in the workers' files
  // and must not be copied again from here.
  loadedEnd_ = readable;
  if (logger_ != nullptr) {
    logger_->infof(
        "Resuming discovery from %s, which records %d of the path list's lines with %d "
        "revisions",
        path_, static_cast<std::int64_t>(contents_.recorded().size()), contents_.revisions());
  }
  return ok();
}

// Each hit is counted in met_, which appendRecorded() compares with the number of recorded lines,
// so the driver must ask exactly once for each line.
bool Journal::recorded(std::int64_t line) {
  if (contents_.find(line) == nullptr) {
    return false;
  }
  ++met_;
  return true;
}

// The lock keeps the workers' records from mixing. The first failure is kept and returned to every
// later caller, so nothing is appended behind a record that may be half written.
Status Journal::write(std::string_view record, Flush flush) {
  const std::lock_guard lock(mutex_);
  if (failure_) {
    return fail(*failure_);
  }
  Status written = file_->append(record);
  if (written && flush == Flush::Yes) {
    written = file_->sync();
  }
  if (!written) {
    failure_ = written.error();
  }
  return written;
}

Result<std::int64_t> Journal::appendRecorded(platform::TempFile& merged) {
  const auto recorded = static_cast<std::int64_t>(contents_.recorded().size());
  // If the journal holds 12 lines and the driver met only 11, one recorded line never came up in
  // the list, and its revisions must not be published.
  if (met_ != recorded) {
    return fail(errorf(ErrorKind::Parse,
                       "discovery journal %q records lines that the path list %q has not got to "
                       "scan%s",
                       path_, header_.list, kAfresh));
  }
  if (recorded == 0) {
    return std::int64_t{0};
  }
  journal::FrameReader reader(bytesUpTo(loadedEnd_));
  // begin() writes no start mark, so the records of the first run belong to run 0.
  std::int64_t run = 0;
  std::int64_t copied = 0;
  while (std::optional<journal::Frame> frame = TRY(reader.next())) {
    const auto kind = static_cast<journal::Kind>(frame->kind);
    if (kind == journal::Kind::RunStart) {
      ++run;
    } else if (kind == journal::Kind::Revisions) {
      const journal::Contents::LineText lineText = journal::Contents::revisionsOf(*frame);
      const journal::RecordedLine* line = contents_.find(lineText.line);
      if (line != nullptr && line->run == run) {
        TRY(merged.write(lineText.text));
        copied += journal::countRevisionLines(lineText.text).value_or(0);
      }
    }
  }
  // The second reading must reach the same end and give as many revisions as the load counted;
  // otherwise the run fails before the output is published.
  if (reader.consumed() != loadedEnd_ || copied != contents_.revisions()) {
    return fail(errorf("discovery journal %q changed while the run worked", path_));
  }
  return copied;
}

std::int64_t Journal::recordedLines() const {
  return static_cast<std::int64_t>(contents_.recorded().size()) +
         finished_.load(std::memory_order_relaxed);
}

// Succeeds without doing anything when no file is held, as after keep() or a refused start, so a
// refused journal is not deleted.
Status Journal::remove() {
  if (!file_) {
    return ok();
  }
  Status removed = file_->remove();
  file_.reset();
  return removed;
}

void Journal::keep() { file_.reset(); }

// --- LineRecorder ---

Status LineRecorder::write(std::string_view text) {
  TRY(next_.write(text));
  // Pieces are split only between writes, so no revision line is cut. With a limit of 100, 80
  // bytes held and 30 coming, the 80 go out first; a single larger text becomes a piece of its
  // own.
  if (!piece_.empty() && piece_.size() + text.size() > kPiece) {
    TRY(flushPiece());
  }
  piece_ += text;
  return ok();
}

Status LineRecorder::flushPiece() {
  if (piece_.empty()) {
    return ok();
  }
  // No flush is needed yet, since a piece counts for nothing until its line's closing record
  // follows.
  TRY(journal_.write(journal::revisionsRecord(line_, piece_), Journal::Flush::No));
  piece_.clear();
  return ok();
}

// Called only after a successful scan. The closing record goes last and is flushed, so a line
// found finished has all its pieces ahead of it; the line is counted only once that has succeeded.
Status LineRecorder::finish(std::int64_t found) {
  TRY(flushPiece());
  TRY(journal_.write(journal::lineDoneRecord(line_, found), Journal::Flush::Yes));
  journal_.lineFinished();
  return ok();
}

}  // namespace corvane::discover
