// Win32 side of file_lock.h: LockFileEx on a handle that no child inherits.
#include "platform/file_lock.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32_text.h"

namespace corvane::platform {

namespace {

HANDLE toHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

}  // namespace

Result<std::optional<FileLock>> FileLock::tryExclusive(const std::string& path) {
  // Shared for reading and writing, so the second run gets as far as asking
  // for the lock and is told that another holds it, rather than a sharing
  // violation; not for deleting, so the name cannot go to a new file that a
  // third run would lock while this one still holds the old.
  HANDLE h =
      ::CreateFileW(win32::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(osError("open", path, ::GetLastError()));
  }
  // One byte at offset 0; a lock may lie beyond the end of the (empty) file.
  OVERLAPPED at{};
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      return std::optional<FileLock>();
    }
    return fail(osError("lock", path, code));
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(h), path));
}

void FileLock::release() {
  if (handle_ != kNoHandle) {
    // Closing the handle releases its lock.
    ::CloseHandle(toHandle(handle_));
    handle_ = kNoHandle;
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kNoHandle;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace corvane::platform
