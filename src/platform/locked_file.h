#pragma once
// A file that one process at a time keeps and appends to, such as a journal
// that a later run reads back: it is opened, created when missing, and held
// exclusively for as long as the object lives. The operating system lets go
// of it when the process ends, however it ends, so a killed run leaves
// nothing behind that blocks the next one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane::platform {

class LockedFile {
 public:
  /// Opens the file at path for reading and appending, creating it
  /// (owner-only) when missing, and takes it without waiting: flock on POSIX
  /// (others may still read it), on Windows an open that others may share
  /// only for reading, and only when they allow its deletion. nullopt when another
  /// open holds it, in this process or another. Refused (kind Io): a
  /// symbolic link at the name, anything but a regular file, and a file with
  /// further names (hard links), which a truncation would change as well.
  /// No child process inherits it.
  [[nodiscard]] static Result<std::optional<LockedFile>> open(const std::string& path);

  LockedFile(LockedFile&& other) noexcept;
  LockedFile& operator=(LockedFile&& other) noexcept;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  /// Closes the file; it stays on disk.
  ~LockedFile();

  [[nodiscard]] const std::string& path() const { return path_; }
  /// Whether open() made the file.
  [[nodiscard]] bool created() const { return created_; }
  [[nodiscard]] Result<std::int64_t> size() const;
  /// Reads up to n bytes from offset; 0 at the end of the file.
  [[nodiscard]] Result<std::size_t> readAt(std::int64_t offset, char* buffer, std::size_t n) const;
  /// Cuts the file (or extends it with zeros) to size bytes.
  [[nodiscard]] Status truncate(std::int64_t size);
  /// Writes all of data at the end of the file.
  [[nodiscard]] Status append(std::string_view data);
  /// Flushes the file's data to disk.
  [[nodiscard]] Status sync();
  /// Removes the file's name while still holding the file, so no other run
  /// can take the old file in between, then closes it.
  [[nodiscard]] Status remove();

 private:
  LockedFile(std::intptr_t handle, std::string path, bool created)
      : handle_(handle), path_(std::move(path)), created_(created) {}
  void close();

  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE
  std::string path_;
  bool created_ = false;
};

}  // namespace corvane::platform
