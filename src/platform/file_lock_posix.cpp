// POSIX side of file_lock.h: flock(2) on a descriptor that no child inherits.
#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace corvane::platform {

Result<std::optional<FileLock>> FileLock::tryExclusive(const std::string& path) {
  // Read-only is enough for flock, and opens an existing lock file on a file
  // system mounted read-only. O_CLOEXEC: a client that inherited the
  // descriptor would hold the lock for as long as it lives.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(osError("open", path, errno));
  }
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return std::optional<FileLock>();
    }
    return fail(osError("lock", path, err));
  }
  return std::optional<FileLock>(FileLock(fd, path));
}

void FileLock::release() {
  if (handle_ >= 0) {
    // Closing the only descriptor of the open file releases its lock.
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace corvane::platform
