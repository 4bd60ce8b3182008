// POSIX side of files.h: file descriptors, open(2) flags and permission bits.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/os_error.h"
#include "util/format.h"

namespace corvane::platform {

Error osError(std::string_view op, const std::string& path, OsErrorCode err) {
  ErrorKind kind = ErrorKind::Io;
  if (err == ENOENT) {
    kind = ErrorKind::NotFound;
  } else if (err == EEXIST) {
    kind = ErrorKind::AlreadyExists;
  }
  return errorf(kind, "%s %s: %s", op, path, std::strerror(err));
}

namespace {

std::string randomPart() {
  static thread_local std::mt19937_64 rng{std::random_device{}() ^
                                          (static_cast<std::uint64_t>(::getpid()) << 32)};
  return std::to_string(rng() % 10'000'000'000ULL);
}

Error renameError(std::string_view op, const std::string& from, const std::string& to, int err) {
  return osError(op, from + " " + to, err);
}

}  // namespace

bool samePath(const std::string& a, const std::string& b) { return a == b; }

Result<bool> pathExists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    return true;
  }
  if (errno == ENOENT) {
    return false;
  }
  return fail(osError("lstat", path, errno));
}

Result<bool> isDirectory(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode);
  }
  if (errno == ENOENT) {
    return false;
  }
  return fail(osError("lstat", path, errno));
}

Result<std::string> followLinks(const std::string& path) {
  // As many hops as Linux itself follows before it gives ELOOP.
  constexpr int kMaxHops = 40;
  std::string current = path;
  for (int hops = 0; hops < kMaxHops; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) {
        return fail(osError("readlink", current, errno));
      }
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link grew since lstat
    }
    if (target.starts_with('/')) {
      current = target;
    } else {
      // Cut, not cleaned: a ".." after a directory that is itself a link
      // climbs from where that link leads, as the system resolves it.
      const std::size_t slash = current.rfind('/');
      current = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
    }
  }
  return fail(osError("readlink", path, ELOOP));
}

Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') {
    return cleanPath(path);
  }
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      return fail(osError("getwd", ".", errno));
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return cleanPath(joinPath(cwd, path));
}

Status createDirectories(const std::string& dir) {
  const std::string clean = cleanPath(dir);
  struct stat st {};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return ok();
    }
    return fail(osError("mkdir", clean, ENOTDIR));
  }
  const std::string parent = directoryOf(clean);
  if (parent != clean) {
    TRY(createDirectories(parent));
  }
  if (::mkdir(clean.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(osError("mkdir", clean, errno));
  }
  return ok();
}

Status renameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    return fail(renameError("rename", from, to, err));
  }
  return ok();
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return ok();
  }
  const int err = errno;
  // EINVAL: this file system has no such rename (NFS, some FUSE ones);
  // ENOSYS: a kernel without renameat2.
  if (err != EINVAL && err != ENOSYS) {
    return fail(renameError("rename", from, to, err));
  }
  return linkThenUnlink(from, to);
}

Status linkThenUnlink(const std::string& from, const std::string& to) {
  // A hard link refuses an existing name just as well. Once it is made the
  // file is published; the old name is only a second name for it, and a
  // failure to remove that changes nothing about the target.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return fail(renameError("link", from, to, errno));
  }
  ::unlink(from.c_str());
  return ok();
}

Status checkReplaceable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return ok();
    }
    return fail(osError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(errorf(ErrorKind::Io, "%s is not a regular file", path));
  }
  return ok();
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    return fail(osError("remove", path, errno));
  }
  return ok();
}

bool closeSystemHandle(std::intptr_t handle) { return ::close(static_cast<int>(handle)) == 0; }

// --- DirectoryHandle ---

Result<DirectoryHandle> DirectoryHandle::open(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return fail(osError("open", dir, errno));
  }
  return DirectoryHandle(fd, dir);
}

Status DirectoryHandle::sync() {
  if (::fsync(static_cast<int>(handle_.get())) != 0) {
    const int err = errno;
    // Some file systems cannot sync a directory; that is not worth a failure.
    if (err != EINVAL && err != EROFS) {
      return fail(osError("sync", path_, err));
    }
  }
  return ok();
}

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] != '\0') {
    return dir;
  }
  return "/tmp";
}

// --- TempFile ---

Result<TempFile> TempFile::create(const std::string& dir, std::string_view pattern) {
  const std::size_t star = pattern.rfind('*');
  const std::string prefix(
      pattern.substr(0, star == std::string_view::npos ? pattern.size() : star));
  const std::string suffix(star == std::string_view::npos ? "" : pattern.substr(star + 1));
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string path = joinPath(dir, prefix + randomPart() + suffix);
    // O_EXCL with O_CREAT also refuses to follow a symbolic link at the name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      return TempFile(fd, path);
    }
    if (errno != EEXIST) {
      return fail(osError("open", joinPath(dir, std::string(pattern)), errno));
    }
  }
  return fail(osError("open", joinPath(dir, std::string(pattern)), EEXIST));
}

TempFile::TempFile(TempFile&& other) noexcept
    : handle_(std::move(other.handle_)),
      path_(std::move(other.path_)),
      present_(std::exchange(other.present_, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    handle_ = std::move(other.handle_);
    path_ = std::move(other.path_);
    present_ = std::exchange(other.present_, false);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

Status TempFile::write(std::string_view data) {
  const int fd = static_cast<int>(handle_.get());
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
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

Status TempFile::append(InputFile& from) {
#if defined(__linux__)
  // The kernel moves the bytes from file to file, on some file systems by
  // sharing the blocks rather than copying them. It may refuse the pair
  // (another file system on an older kernel, a file system without the
  // call) or report nothing copied where a read would still find bytes:
  // the rest then goes through the buffer, from where the kernel left both
  // files' positions.
  constexpr std::size_t kMost = std::size_t{1} << 30;
  const int in = static_cast<int>(from.handle_.get());
  const int out = static_cast<int>(handle_.get());
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kMost, 0);
    if (n > 0) {
      continue;
    }
    if (n == 0) {
      break;
    }
    const int err = errno;
    if (err == EINTR) {
      continue;
    }
    if (err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP) {
      break;
    }
    return fail(osError("copy", from.path() + " " + path_, err));
  }
#endif
  return appendCopying(from);
}

Status TempFile::sync() {
  if (::fsync(static_cast<int>(handle_.get())) != 0) {
    return fail(osError("sync", path_, errno));
  }
  return ok();
}

Status TempFile::close() {
  if (!handle_.close()) {
    return fail(osError("close", path_, errno));
  }
  return ok();
}

Status TempFile::commitTo(const std::string& target) {
  TRY(close());
  TRY(renameReplace(path_, target));
  present_ = false;
  return ok();
}

void TempFile::discard() {
  handle_.reset();
  if (present_ && !path_.empty()) {
    ::unlink(path_.c_str());
  }
  present_ = false;
}

// --- InputFile ---

Result<InputFile> InputFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(osError("open", path, errno));
  }
  return InputFile(fd, path);
}

Status InputFile::seek(std::int64_t offset) {
  if (::lseek(static_cast<int>(handle_.get()), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail(osError("seek", path_, errno));
  }
  return ok();
}

Result<std::size_t> InputFile::read(char* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_.get()), buffer, n);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return fail(osError("read", path_, errno));
    }
  }
}

Result<FileInfo> InputFile::info() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_.get()), &st) != 0) {
    return fail(osError("stat", path_, errno));
  }
  return FileInfo{.size = static_cast<std::int64_t>(st.st_size),
                  .identity = {.device = static_cast<std::uint64_t>(st.st_dev),
                               .file = static_cast<std::uint64_t>(st.st_ino)},
                  .modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                                st.st_mtim.tv_nsec};
}

Status InputFile::close() {
  if (!handle_.close()) {
    return fail(osError("close", path_, errno));
  }
  return ok();
}

}  // namespace corvane::platform
