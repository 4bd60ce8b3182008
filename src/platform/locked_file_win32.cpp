// Win32 side of locked_file.h: a handle opened with a share mode that lets
// others read but neither write nor delete, which is the lock itself.
#include "platform/locked_file.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32_owner_only.h"
#include "platform/win32_text.h"
#include "util/format.h"

namespace corvane::platform {

using win32::widen;

namespace {

HANDLE toHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t fromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }
constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

// DELETE: remove() deletes through the handle it holds. The share mode grants
// others reading only: a second run's open for writing fails with a sharing
// violation for as long as this handle lives. FILE_FLAG_OPEN_REPARSE_POINT:
// a link at the name is opened itself, never followed (and refused below).
HANDLE openHandle(const std::wstring& path, DWORD disposition, SECURITY_ATTRIBUTES* security) {
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                       security, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

}  // namespace

Result<std::optional<LockedFile>> LockedFile::open(const std::string& path) {
  const std::wstring wide = widen(path);
  win32::OwnerOnly security;
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool created = true;
    HANDLE h = openHandle(wide, CREATE_NEW, security.get());
    DWORD code = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      created = false;
      h = openHandle(wide, OPEN_EXISTING, nullptr);
      code = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
      if (code == ERROR_FILE_NOT_FOUND) {
        continue;  // removed in between
      }
    }
    if (code == ERROR_SHARING_VIOLATION) {
      return std::optional<LockedFile>();
    }
    if (h == INVALID_HANDLE_VALUE) {
      return fail(osError("open", path, code));
    }
    LockedFile file(fromHandle(h), path, created);
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info) == 0) {
      return fail(osError("stat", path, ::GetLastError()));
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return fail(errorf(ErrorKind::Io, "open %s: is a symbolic link", path));
    }
    if (::GetFileType(h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return fail(errorf(ErrorKind::Io, "open %s: not a regular file", path));
    }
    if (info.nNumberOfLinks > 1) {
      return fail(errorf(ErrorKind::Io, "open %s: the file has other names (hard links)", path));
    }
    return std::optional<LockedFile>(std::move(file));
  }
  return fail(errorf(ErrorKind::Io, "open %s: the file keeps being replaced", path));
}

LockedFile::LockedFile(LockedFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), created_(other.created_) {
  other.handle_ = kNoHandle;
}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    created_ = other.created_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

LockedFile::~LockedFile() { close(); }

void LockedFile::close() {
  if (handle_ != kNoHandle) {
    ::CloseHandle(toHandle(handle_));
    handle_ = kNoHandle;
  }
}

Result<std::int64_t> LockedFile::size() const {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(toHandle(handle_), &size) == 0) {
    return fail(osError("stat", path_, ::GetLastError()));
  }
  return static_cast<std::int64_t>(size.QuadPart);
}

Result<std::size_t> LockedFile::readAt(std::int64_t offset, char* buffer, std::size_t n) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  const DWORD chunk = n > (1U << 30) ? (1U << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (::ReadFile(toHandle(handle_), buffer, chunk, &got, &at) == 0) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    return fail(osError("read", path_, code));
  }
  return static_cast<std::size_t>(got);
}

Status LockedFile::truncate(std::int64_t size) {
  LARGE_INTEGER to{};
  to.QuadPart = size;
  if (::SetFilePointerEx(toHandle(handle_), to, nullptr, FILE_BEGIN) == 0 ||
      ::SetEndOfFile(toHandle(handle_)) == 0) {
    return fail(osError("truncate", path_, ::GetLastError()));
  }
  return ok();
}

Status LockedFile::append(std::string_view data) {
  // Only this handle writes the file, so moving to its end first is enough.
  if (::SetFilePointerEx(toHandle(handle_), LARGE_INTEGER{}, nullptr, FILE_END) == 0) {
    return fail(osError("write", path_, ::GetLastError()));
  }
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1U << 30) ? (1U << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (::WriteFile(toHandle(handle_), data.data(), chunk, &written, nullptr) == 0) {
      return fail(osError("write", path_, ::GetLastError()));
    }
    data.remove_prefix(written);
  }
  return ok();
}

Status LockedFile::sync() {
  if (::FlushFileBuffers(toHandle(handle_)) == 0) {
    return fail(osError("sync", path_, ::GetLastError()));
  }
  return ok();
}

Status LockedFile::remove() {
  // Deleted through the handle: the name goes when the handle closes, and no
  // other open can take the file in between.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(toHandle(handle_), FileDispositionInfo, &disposition,
                                   sizeof disposition) == 0) {
    return fail(osError("remove", path_, ::GetLastError()));
  }
  close();
  return ok();
}

}  // namespace corvane::platform
