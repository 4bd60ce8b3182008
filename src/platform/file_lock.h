#pragma once
// An exclusive lock on a lock file, so that two processes never work on the
// same thing at once. The operating system releases it when the holder ends,
// however it ends, so a killed process leaves no lock behind that blocks.

#include <cstdint>
#include <optional>
#include <string>

#include "util/error.h"

namespace corvane::platform {

/// Held while the object lives. The lock file itself stays on disk: removing
/// it on release would let a third process lock a new file of that name while
/// a second still holds the old one.
class FileLock {
 public:
  /// Opens (creating it, owner-only, when missing) the file at path and takes
  /// its lock without waiting: flock on POSIX (a symbolic link at the name is
  /// refused), LockFileEx on Windows. nullopt when another open file holds
  /// the lock, in this process or another; the file system's error when the
  /// file cannot be opened or locked.
  [[nodiscard]] static Result<std::optional<FileLock>> tryExclusive(const std::string& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  /// Releases the lock.
  ~FileLock();

  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  FileLock(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void release();

  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE
  std::string path_;
};

}  // namespace corvane::platform
