#pragma once
// The operating-system services dvsim needs beyond corvane's platform layer:
// read-only mappings of the model's tables, the lock file that serialises
// changes of the replica state, reads and writes at byte offsets, the standard
// streams, and ending the process on the spot. os_posix.cpp and os_win32.cpp
// hold the two sides; everything else in dvsim is portable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace dvsim::os {

using corvane::Result;
using corvane::Status;

/// A whole file mapped read-only. An empty file gives an empty view.
class MappedFile {
 public:
  /// NotFound when the file does not exist.
  [[nodiscard]] static Result<MappedFile> open(const std::string& path);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  [[nodiscard]] std::string_view bytes() const { return {data_, size_}; }

 private:
  void release();
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::intptr_t handle_ = -1;  // the mapping object where the platform has one
};

/// A file read and written at byte offsets.
class File {
 public:
  enum class Mode {
    Read,      ///< an existing file, read only
    Update,    ///< an existing file, read and write
    Create,    ///< read and write, created empty when missing
    Truncate,  ///< read and write, emptied or created
  };
  [[nodiscard]] static Result<File> open(const std::string& path, Mode mode);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  /// Reads up to n bytes at the offset; fewer only at the end of the file.
  [[nodiscard]] Result<std::size_t> readAt(std::int64_t offset, char* buffer, std::size_t n);
  /// Writes all of data at the offset.
  [[nodiscard]] Status writeAt(std::int64_t offset, std::string_view data);
  [[nodiscard]] Result<std::int64_t> size();
  /// Sets the length; a longer file reads as zero bytes beyond the old end.
  [[nodiscard]] Status resize(std::int64_t length);
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  void close();
  std::intptr_t handle_ = -1;
  std::string path_;
};

/// An exclusive lock on a lock file, held until destruction. Blocks until the
/// lock is free. Processes and threads exclude each other alike, because each
/// holder opens the file on its own.
class FileLock {
 public:
  [[nodiscard]] static Result<FileLock> acquire(const std::string& path);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  void release();
  std::intptr_t handle_ = -1;
};

/// Writes all of data to standard output (1) or standard error (2). A failed
/// write is dropped: a client's own output has nobody to report to.
void writeStandard(int stream, std::string_view data);

/// Ends the process at once, as if it had been killed from outside.
[[noreturn]] void killSelf();

}  // namespace dvsim::os
