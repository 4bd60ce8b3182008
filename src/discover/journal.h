#pragma once
// The discovery journal: every path list line whose scan succeeded, with its
// revisions, kept beside the output while a discovery runs, so that a run
// that fails or is stopped after hours can be resumed without scanning those
// lines again.
//
// When data reaches the disk: a line counts as recorded only once its end
// record has been flushed (fsync, FlushFileBuffers), which each worker does
// as its scan ends, before it takes the next line. A crash of corvane or of
// the machine therefore loses at most the lines being scanned, and a kill in
// the middle of a write leaves a record cut short, which the next resume
// cuts off. The revisions of a line are written as they arrive and reach the
// disk with that flush.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "discover/discover.h"
#include "discover/journal_format.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "util/error.h"
#include "util/log.h"

namespace corvane::discover {

/// The journal's path for an output: beside it, its name a dot, the
/// output's name and ".corvane-journal" ("/w/.revs.txt.corvane-journal"),
/// which no temporary file's pattern matches.
[[nodiscard]] std::string journalPathFor(const std::string& output);

/// One discovery's journal. start() belongs to the reading thread, like
/// recorded() and appendRecorded(); write() and lineFinished() may come from
/// any worker.
class Journal {
 public:
  /// output is absolute; logger may be null.
  Journal(std::string output, Resume resume, Logger* logger);

  /// Opens the journal for the path list that the driver has open, and holds
  /// it exclusively until the object goes (another run on it fails with
  /// "discovery journal %q is in use by another run", kind AlreadyExists).
  /// Without a journal, or without resume, it is begun afresh (a journal of
  /// an earlier run is emptied, with the warning "Replacing discovery journal
  /// %s; --resume would continue from it"). With resume an existing journal
  /// is read up to its last whole, checked record and refused, untouched,
  /// when it belongs to another path list or output, when the path list's
  /// size, modification time or content changed since, or when a record that passed
  /// its check makes no sense (kind Parse); what follows its readable part
  /// is cut off, and the run's records are appended. A journal that holds no
  /// whole header (a run killed as it made it) counts as none.
  /// Reads list once through for its checksum and leaves it at its start.
  [[nodiscard]] Status start(platform::InputFile& list);
  [[nodiscard]] bool started() const { return started_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  /// Whether an earlier run recorded this line, which is then not scanned.
  [[nodiscard]] bool recorded(std::int64_t line);

  enum class Flush { No, Yes };
  /// Appends one whole record, and with Flush::Yes waits until it is on
  /// disk. After a failed write every later one fails the same way: a
  /// record after a torn one could never be read back.
  [[nodiscard]] Status write(std::string_view record, Flush flush);
  /// Counts a line whose end record is on disk.
  void lineFinished() { finished_.fetch_add(1, std::memory_order_relaxed); }

  /// For the merge: appends the revisions of the lines earlier runs recorded
  /// and returns their number. Fails when a recorded line was not among the
  /// lines this run read (the journal does not fit the path list), or when
  /// the journal no longer reads as it did at the start.
  [[nodiscard]] Result<std::int64_t> appendRecorded(platform::TempFile& merged);

  /// The path list itself was refused (a field that is no depot path, a line
  /// too long): it must be changed, which no journal of it survives.
  void inputRefused() { inputRefused_ = true; }
  [[nodiscard]] bool wasInputRefused() const { return inputRefused_; }

  /// Lines recorded by all runs, this one included.
  [[nodiscard]] std::int64_t recordedLines() const;

  /// Removes the journal (a run that published), or closes it and keeps it
  /// on disk (a run that failed).
  [[nodiscard]] Status remove();
  void keep();

 private:
  Status begin();
  Status load(std::int64_t size);
  Status refuse(const Error& why) const;
  ByteSource bytesUpTo(std::int64_t end) const;

  std::string output_;
  std::string path_;
  Resume resume_;
  Logger* logger_;
  journal::Header header_;
  std::optional<platform::LockedFile> file_;
  bool started_ = false;
  bool inputRefused_ = false;
  journal::Contents contents_;  // what earlier runs recorded
  std::int64_t loadedEnd_ = 0;  // where this run's records begin
  std::int64_t met_ = 0;        // recorded lines the reading thread met
  std::atomic<std::int64_t> finished_{0};
  std::mutex mutex_;              // one record written at a time
  std::optional<Error> failure_;  // the first failed write
};

/// The sink of one job's scan in a journaled discovery: passes each
/// revision on to the worker's own sink and records it under the job's line.
/// Not thread-safe, like every sink.
class LineRecorder final : public RevisionSink {
 public:
  /// Revisions are recorded in pieces of about this many bytes.
  static constexpr std::size_t kPiece = 64 * 1024;

  LineRecorder(Journal& journal, std::int64_t line, RevisionSink& next)
      : journal_(journal), line_(line), next_(next) {}

  [[nodiscard]] Status write(std::string_view text) override;
  /// The scan succeeded with `found` revisions: records the rest of them and
  /// the line's end, on disk before it returns.
  [[nodiscard]] Status finish(std::int64_t found);

 private:
  Status flushPiece();

  Journal& journal_;
  std::int64_t line_;
  RevisionSink& next_;
  std::string piece_;
};

}  // namespace corvane::discover
