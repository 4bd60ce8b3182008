// POSIX side of os.h: mmap, pread/pwrite, flock and signals. Nothing else lives here.
#include "dvsim/os.h"

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "util/format.h"

namespace dvsim::os {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::platform::osError;

namespace {

// O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy of a lock
// file's descriptor would keep the flock held after FileLock closed its own. The mode 0644 counts
// only when flags contain O_CREAT. On failure errno is left for the caller to report.
int openRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// ---- MappedFile

Result<MappedFile> MappedFile::open(const std::string& path) {
  const int fd = openRetrying(path, O_RDONLY);
  if (fd < 0) {
    return fail(osError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first, because close() may overwrite it before osError reads it.
    const int err = errno;
    ::close(fd);
    return fail(osError("stat", path, err));
  }
  MappedFile m;
  m.size_ = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file skips it and keeps data_ null, which bytes()
  // turns into an empty view.
  if (m.size_ > 0) {
    void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      const int err = errno;
      ::close(fd);
      return fail(osError("mmap", path, err));
    }
    m.data_ = static_cast<const char*>(p);
  }
  // The mapping stays valid after the descriptor is closed.
  ::close(fd);
  return m;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, -1)) {}

// Drops the mapping held so far before taking over the other's. Without the self test, release()
// would unmap the object's own bytes and leave it empty.
MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

// handle_ stays -1 on this side, since munmap needs no more than the address and the length.
// Clearing both makes a second call do nothing.
void MappedFile::release() {
  if (data_ != nullptr) {
    ::munmap(const_cast<char*>(data_), size_);
  }
  data_ = nullptr;
  size_ = 0;
}

// ---- File

Result<File> File::open(const std::string& path, Mode mode) {
  // Read and Update lack O_CREAT, so a missing file is an error for them. Create keeps what an
  // existing file holds; only Truncate empties it.
  int flags = O_RDWR;
  switch (mode) {
    case Mode::Read:
      flags = O_RDONLY;
      break;
    case Mode::Update:
      break;
    case Mode::Create:
      flags |= O_CREAT;
      break;
    case Mode::Truncate:
      flags |= O_CREAT | O_TRUNC;
      break;
  }
  const int fd = openRetrying(path, flags);
  if (fd < 0) {
    return fail(osError("open", path, errno));
  }
  File f;
  f.handle_ = fd;
  f.path_ = path;
  return f;
}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File::~File() { close(); }

void File::close() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

// pread takes the offset as an argument and leaves the file position alone. It may return less
// than asked, so the loop goes on until n bytes are there or a return of 0 marks the end: asking
// for 4096 bytes of a 100-byte file at offset 0 gets 100, then 0, and returns 100.
Result<std::size_t> File::readAt(std::int64_t offset, char* buffer, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(static_cast<int>(handle_), buffer + done, n - done,
                                static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(osError("read", path_, errno));
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// A partial pwrite is continued where it stopped: if 3000 of 4096 bytes go out at offset 8192, the
// next call writes 1096 bytes at 11192. After an error the bytes already written stay in the file.
Status File::writeAt(std::int64_t offset, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::pwrite(static_cast<int>(handle_), data.data() + done, data.size() - done,
                                 static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(osError("write", path_, errno));
    }
    done += static_cast<std::size_t>(put);
  }
  return corvane::ok();
}

Result<std::int64_t> File::size() {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    return fail(osError("stat", path_, errno));
  }
  return static_cast<std::int64_t>(st.st_size);
}

Status File::resize(std::int64_t length) {
  while (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) {
      return fail(osError("truncate", path_, errno));
    }
  }
  return corvane::ok();
}

// ---- FileLock

Result<FileLock> FileLock::acquire(const std::string& path) {
  const int fd = openRetrying(path, O_RDWR | O_CREAT);
  if (fd < 0) {
    return fail(osError("open", path, errno));
  }
  // flock locks belong to the open file description, so two threads with
  // their own descriptors exclude each other just as two processes do.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      return fail(osError("lock", path, err));
    }
  }
  FileLock l;
  l.handle_ = fd;
  return l;
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (handle_ >= 0) {
    // Closing the descriptor drops the lock.
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

// ---- standard streams and the abrupt end

void writeStandard(int stream, std::string_view data) {
  const int fd = stream == 2 ? STDERR_FILENO : STDOUT_FILENO;
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

// SIGKILL cannot be caught, so no destructor or exit handler runs. _exit() covers the case that
// kill() returns; 137 is what a shell reports for SIGKILL, 128 + 9.
void killSelf() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

}  // namespace dvsim::os
