// POSIX side of locked_file.h: an O_APPEND descriptor held with flock(2).
#include "platform/locked_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/posix_fd.h"
#include "util/format.h"

namespace corvane::platform {

namespace {

// O_NOFOLLOW: a symbolic link planted at the name is never followed, so a
// truncation cannot reach another file. O_NONBLOCK: a FIFO at the name does
// not hang the open (and is refused below). O_CLOEXEC: a client that
// inherited the descriptor would hold the lock for as long as it lives.
constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

Result<std::optional<LockedFile>> LockedFile::open(const std::string& path) {
  // A run that ends removes its file while it holds it; another run may have
  // opened that file just before and must not keep a file without a name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool created = true;
    posix::Fd fd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
    if (!fd && errno == EEXIST) {
      created = false;
      fd = posix::Fd(::open(path.c_str(), kFlags));
      if (!fd && errno == ENOENT) {
        continue;
      }
    }
    if (!fd) {
      const int err = errno;
      if (err == ELOOP) {
        return fail(errorf(ErrorKind::Io, "open %s: is a symbolic link", path));
      }
      return fail(osError("open", path, err));
    }
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) {
      return fail(osError("stat", path, errno));
    }
    if (!S_ISREG(held.st_mode)) {
      return fail(errorf(ErrorKind::Io, "open %s: not a regular file", path));
    }
    if (held.st_nlink > 1) {
      return fail(errorf(ErrorKind::Io, "open %s: the file has other names (hard links)", path));
    }
    int rc = 0;
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EWOULDBLOCK) {
        return std::optional<LockedFile>();
      }
      return fail(osError("lock", path, errno));
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) {
        continue;
      }
      return fail(osError("lstat", path, errno));
    }
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
      continue;
    }
    return std::optional<LockedFile>(LockedFile(fd.release(), path, created));
  }
  return fail(errorf(ErrorKind::Io, "open %s: the file keeps being replaced", path));
}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), created_(other.created_) {
  other.handle_ = -1;
}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    created_ = other.created_;
    other.handle_ = -1;
  }
  return *this;
}

LockedFile::~LockedFile() { close(); }

void LockedFile::close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

Result<std::int64_t> LockedFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    return fail(osError("stat", path_, errno));
  }
  return static_cast<std::int64_t>(st.st_size);
}

Result<std::size_t> LockedFile::readAt(std::int64_t offset, char* buffer, std::size_t n) const {
  for (;;) {
    const ssize_t got = ::pread(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return fail(osError("read", path_, errno));
    }
  }
}

Status LockedFile::truncate(std::int64_t size) {
  int rc = 0;
  do {
    rc = ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return fail(osError("truncate", path_, errno));
  }
  return ok();
}

Status LockedFile::append(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(osError("write", path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Status LockedFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) {
    return fail(osError("sync", path_, errno));
  }
  return ok();
}

Status LockedFile::remove() {
  // The file held, not one that took its name meanwhile (only an unlink by
  // name exists, so a replacement in the instant between stays possible).
  struct stat held {};
  struct stat named {};
  if (::fstat(static_cast<int>(handle_), &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
      (held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
    return fail(errorf(ErrorKind::Io, "remove %s: the name now belongs to another file", path_));
  }
  if (::unlink(path_.c_str()) != 0) {
    return fail(osError("remove", path_, errno));
  }
  close();
  return ok();
}

}  // namespace corvane::platform
