// Win32 side of files.h: wide-character APIs, HANDLEs, MoveFileExW for the
// publishing rename, and an owner-only security descriptor for new files.
#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <windows.h>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/win32_owner_only.h"
#include "platform/win32_text.h"
#include "util/format.h"

namespace corvane::platform {

using win32::narrow;
using win32::systemMessage;
using win32::widen;

Error osError(std::string_view op, const std::string& path, OsErrorCode code) {
  ErrorKind kind = ErrorKind::Io;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    kind = ErrorKind::NotFound;
  } else if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
    kind = ErrorKind::AlreadyExists;
  }
  return errorf(kind, "%s %s: %s", op, path, systemMessage(code));
}

namespace {

HANDLE toHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t fromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }
constexpr std::intptr_t kNoHandle = OwnedHandle::kNone;  // INVALID_HANDLE_VALUE

std::string randomPart() {
  static thread_local std::mt19937_64 rng{
      std::random_device{}() ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32)};
  return std::to_string(rng() % 10'000'000'000ULL);
}

// A FILETIME (100 ns steps since 1601) as nanoseconds since 1970.
std::int64_t unixNanoseconds(FILETIME t) {
  constexpr std::int64_t kSteps1601To1970 = 116'444'736'000'000'000;
  const auto steps = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (steps - kSteps1601To1970) * 100;
}

// A move fails with a sharing or access error while another process holds
// its source or target open: a script or an editor reading the checkpoint, a
// seed run reading the list that a discovery replaces, a virus scanner
// looking at the new file. Such a hold lasts moments, and a run of days must
// not end on one, so the move is tried again for a few seconds before its
// failure stands. A target that can never be replaced (a directory, a
// read-only file) fails at once.
constexpr std::chrono::seconds kMoveRetryFor{5};

bool heldOpen(DWORD code, const std::wstring& to) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
    return true;
  }
  if (code != ERROR_ACCESS_DENIED) {
    return false;
  }
  const DWORD attrs = ::GetFileAttributesW(to.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES &&
         (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// MoveFileExW, tried again while it fails as on a file held open. Returns
// ERROR_SUCCESS or the last failure's code.
DWORD moveFile(const std::string& from, const std::string& to, DWORD flags) {
  const std::wstring wideFrom = widen(from);
  const std::wstring wideTo = widen(to);
  const auto deadline = std::chrono::steady_clock::now() + kMoveRetryFor;
  std::chrono::milliseconds pause{10};
  for (;;) {
    if (::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags) != 0) {
      return ERROR_SUCCESS;
    }
    const DWORD code = ::GetLastError();
    if (!heldOpen(code, wideTo) || std::chrono::steady_clock::now() + pause > deadline) {
      return code;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

}  // namespace

bool samePath(const std::string& a, const std::string& b) {
  if (a == b) {
    return true;
  }
  // Invalid UTF-8 would turn into replacement characters, and two different
  // texts into one: only texts that convert unchanged are compared further.
  const std::wstring wa = widen(a);
  const std::wstring wb = widen(b);
  if (narrow(wa) != a || narrow(wb) != b) {
    return false;
  }
  // The system's own upper-casing table, by which its file systems compare
  // names; no locale, no normalisation beyond it.
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

Result<bool> pathExists(const std::string& path) {
  if (::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return false;
  }
  return fail(osError("GetFileAttributes", path, code));
}

Result<bool> isDirectory(const std::string& path) {
  const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return false;
  }
  return fail(osError("GetFileAttributes", path, code));
}

Result<std::string> followLinks(const std::string& path) { return path; }

Result<std::string> absolutePath(const std::string& path) {
  const std::wstring wide = widen(path.empty() ? std::string(".") : path);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    return fail(osError("GetFullPathName", path, ::GetLastError()));
  }
  std::wstring out(n, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), n, out.data(), nullptr);
  if (got == 0 || got >= n) {
    return fail(osError("GetFullPathName", path, ::GetLastError()));
  }
  out.resize(got);
  return cleanPath(narrow(out));
}

Status createDirectories(const std::string& dir) {
  const std::string clean = cleanPath(dir);
  const DWORD attrs = ::GetFileAttributesW(widen(clean).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return ok();
    }
    return fail(osError("mkdir", clean, ERROR_DIRECTORY));
  }
  const std::string parent = directoryOf(clean);
  if (parent != clean) {
    TRY(createDirectories(parent));
  }
  if (::CreateDirectoryW(widen(clean).c_str(), nullptr) == 0) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
      return fail(osError("mkdir", clean, code));
    }
  }
  return ok();
}

Status renameReplace(const std::string& from, const std::string& to) {
  if (const DWORD code = moveFile(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      code != ERROR_SUCCESS) {
    const ErrorKind kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                               ? ErrorKind::NotFound
                               : ErrorKind::Io;
    return fail(errorf(kind, "rename %s %s: %s", from, to, systemMessage(code)));
  }
  return ok();
}

Status renameNoReplace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing target.
  if (const DWORD code = moveFile(from, to, MOVEFILE_WRITE_THROUGH); code != ERROR_SUCCESS) {
    return fail(osError("rename", from + " " + to, code));
  }
  return ok();
}

// MoveFileExW refuses a directory and a device as its target by itself; the
// check is made early so that a run fails before its work, not after it.
Status checkReplaceable(const std::string& path) {
  const DWORD attrs = ::GetFileAttributesW(widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return ok();
    }
    return fail(osError("GetFileAttributes", path, code));
  }
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(errorf(ErrorKind::Io, "%s is not a regular file", path));
  }
  return ok();
}

Status removeFile(const std::string& path) {
  if (::DeleteFileW(widen(path).c_str()) == 0) {
    return fail(osError("remove", path, ::GetLastError()));
  }
  return ok();
}

bool closeSystemHandle(std::intptr_t handle) { return ::CloseHandle(toHandle(handle)) != 0; }

// --- DirectoryHandle ---
// NTFS journals directory entries itself, and MoveFileExW with
// MOVEFILE_WRITE_THROUGH returns only once the rename is on disk: there is
// nothing to hold open and nothing to flush.

Result<DirectoryHandle> DirectoryHandle::open(const std::string& dir) {
  return DirectoryHandle(kNoHandle, dir);
}

Status DirectoryHandle::sync() { return ok(); }

std::string temporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) {
    return ".";
  }
  std::string out = narrow(std::wstring_view(buffer, n));
  while (out.size() > 3 && (out.back() == '\\' || out.back() == '/')) {
    out.pop_back();
  }
  return out;
}

// --- TempFile ---

Result<TempFile> TempFile::create(const std::string& dir, std::string_view pattern) {
  const std::size_t star = pattern.rfind('*');
  const std::string prefix(
      pattern.substr(0, star == std::string_view::npos ? pattern.size() : star));
  const std::string suffix(star == std::string_view::npos ? "" : pattern.substr(star + 1));
  win32::OwnerOnly security;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string path = joinPath(dir, prefix + randomPart() + suffix);
    // CREATE_NEW fails on any existing name, so nothing is ever reused.
    HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, security.get(), CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      return TempFile(fromHandle(h), path);
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      return fail(osError("open", joinPath(dir, std::string(pattern)), code));
    }
  }
  return fail(osError("open", joinPath(dir, std::string(pattern)), ERROR_FILE_EXISTS));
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
  while (!data.empty()) {
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (::WriteFile(toHandle(handle_.get()), data.data(), chunk, &written, nullptr) == 0) {
      return fail(osError("write", path_, ::GetLastError()));
    }
    data.remove_prefix(written);
  }
  return ok();
}

// Windows has no call that appends one open file to another; CopyFileEx
// copies whole files only.
Status TempFile::append(InputFile& from) { return appendCopying(from); }

Status TempFile::sync() {
  if (::FlushFileBuffers(toHandle(handle_.get())) == 0) {
    return fail(osError("sync", path_, ::GetLastError()));
  }
  return ok();
}

Status TempFile::close() {
  if (!handle_.close()) {
    return fail(osError("close", path_, ::GetLastError()));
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
    ::DeleteFileW(widen(path_).c_str());
  }
  present_ = false;
}

// --- InputFile ---

Result<InputFile> InputFile::open(const std::string& path) {
  // Other processes may keep appending to or replacing the file meanwhile.
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(osError("open", path, ::GetLastError()));
  }
  return InputFile(fromHandle(h), path);
}

Status InputFile::seek(std::int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (::SetFilePointerEx(toHandle(handle_.get()), to, nullptr, FILE_BEGIN) == 0) {
    return fail(osError("seek", path_, ::GetLastError()));
  }
  return ok();
}

Result<std::size_t> InputFile::read(char* buffer, std::size_t n) {
  const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (::ReadFile(toHandle(handle_.get()), buffer, chunk, &got, nullptr) == 0) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) {
      return std::size_t{0};
    }
    return fail(osError("read", path_, code));
  }
  return static_cast<std::size_t>(got);
}

Result<FileInfo> InputFile::info() const {
  BY_HANDLE_FILE_INFORMATION i{};
  if (::GetFileInformationByHandle(toHandle(handle_.get()), &i) == 0) {
    return fail(osError("stat", path_, ::GetLastError()));
  }
  return FileInfo{
      .size = static_cast<std::int64_t>((static_cast<std::uint64_t>(i.nFileSizeHigh) << 32) |
                                        i.nFileSizeLow),
      .identity = {.device = i.dwVolumeSerialNumber,
                   .file = (static_cast<std::uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow},
      .modifiedNs = unixNanoseconds(i.ftLastWriteTime)};
}

Status InputFile::close() {
  if (!handle_.close()) {
    return fail(osError("close", path_, ::GetLastError()));
  }
  return ok();
}

}  // namespace corvane::platform
