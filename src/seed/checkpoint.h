#pragma once
// The checkpoint file: how far seeding has come through one revision list
// file, kept as a small JSON object so that a stopped run can resume.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "util/error.h"
#include "util/timefmt.h"

namespace corvane {

/// Progress through one input. The fields are named as they are persisted, in
/// upper camel case (LinesRead is stored as "lines_read").
struct Checkpoint {
  /// Absolute path of the revision list file this progress belongs to.
  std::string Input;
  /// Bytes of the input consumed so far; at a line boundary as it was read.
  std::int64_t Offset = 0;
  /// Lines consumed so far, blank lines included.
  std::int64_t LinesRead = 0;
  /// Revisions placed in batches so far, over all runs on this file.
  std::int64_t Processed = 0;
  /// Batches finished so far, over all runs on this file.
  std::int64_t Batches = 0;
  /// When the file was last written (set by writeCheckpoint).
  Timestamp UpdatedAt;
  /// When a run last reached the end of the input; the zero time before that.
  Timestamp CompletedAt;

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

/// The file's whole text: an indented JSON object (two blanks), keys in field
/// order, one final LF. Fails (ErrorKind::Other) only for a time outside the
/// years 0 to 9999.
[[nodiscard]] Result<std::string> encodeCheckpoint(const Checkpoint& record);

/// Reads a checkpoint from JSON text. Any JSON object is accepted: keys match
/// fields without regard to ASCII letter case (the later of two wins), unknown
/// keys are ignored, missing keys and nulls leave a field as it is, times may
/// have any RFC 3339 offset and are converted to UTC. Fails with
/// ErrorKind::Parse on bad JSON, a value of the wrong type (the counters must
/// be integers from 0 to 2^63-1: -1, 5.0 and 1e3 are not), or a bad time.
[[nodiscard]] Result<Checkpoint> decodeCheckpoint(std::string_view text);

/// Whether writeCheckpoint waits for the data to reach the disk. Seeding always
/// flushes; skipping it exists to measure what the flush costs.
enum class FlushToDisk { Yes, No };

/// Sets UpdatedAt to now and publishes the record at path: written to a
/// ".corvane-*.json" temporary file in the same directory (created with its
/// parents when missing), flushed, then renamed over path, so a reader sees the
/// old file or the new one, never a part. The temporary file is removed on
/// every way out; after a failure the old file is intact. Failures read
/// "write checkpoint %q: %w" with the path and the file system's error. A
/// directory that could not be flushed after the rename is no failure: the
/// caller finds it in Published and warns.
[[nodiscard]] Result<platform::Published> writeCheckpoint(const std::string& path,
                                                          Checkpoint record,
                                                          FlushToDisk flush = FlushToDisk::Yes);

/// The lock file of the checkpoint at path is path followed by this.
inline constexpr std::string_view kLockSuffix = ".lock";

/// Readies the checkpoint's place for a seed run, before anything is read or
/// submitted: creates its directory when missing, makes sure no directory is
/// at path, takes the exclusive lock on path + kLockSuffix that the run holds
/// for as long as it lives, and checks that a temporary file can be created
/// there and the directory opened, as writeCheckpoint will need. Failures: "checkpoint %q is in use
/// by another run" (kind AlreadyExists) while another run holds the lock; "write checkpoint %q: %w"
/// when the place is unusable or something other than a regular file is at path (a FIFO, a device).
/// A directory made here stays when the run fails later, as one made by a checkpoint write would.
[[nodiscard]] Result<platform::FileLock> claimCheckpoint(const std::string& path);

/// Reads the checkpoint at path for the input at absoluteInput. Failures: the
/// file system's error, unwrapped, when the file cannot be read (NotFound when
/// it is missing, Io when it holds more than 1 MiB or is no regular file,
/// which is not opened); "decode checkpoint:
/// <reason>" wrapping the Parse error of
/// decodeCheckpoint; "checkpoint input \"stored\" does not match \"current\""
/// when the stored input differs from absoluteInput in any byte.
[[nodiscard]] Result<Checkpoint> loadCheckpoint(const std::string& path,
                                                const std::string& absoluteInput);

}  // namespace corvane
