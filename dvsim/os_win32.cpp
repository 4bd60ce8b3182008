// Win32 side of os.h: file mappings, positional ReadFile/WriteFile, LockFileEx
// and TerminateProcess. Nothing else lives here.
#include <algorithm>
#include <utility>
#include <windows.h>

#include "dvsim/os.h"
#include "platform/os_error.h"
#include "platform/win32_text.h"
#include "util/format.h"

namespace dvsim::os {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::platform::osError;
using corvane::platform::win32::systemMessage;
using corvane::platform::win32::widen;

namespace {

// INVALID_HANDLE_VALUE becomes -1 as an integer, the same value the classes of os.h use for
// holding nothing.
HANDLE toHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t fromHandle(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// Failure comes back as INVALID_HANDLE_VALUE, not as null, so the callers compare with that and
// take the reason from GetLastError().
HANDLE openHandle(const std::string& path, DWORD access, DWORD disposition) {
  // Sharing everything lets other dvsim processes read, replace and delete
  // the files while this one has them open.
  return ::CreateFileW(widen(path).c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Splits a 64-bit offset into the two 32-bit halves that ReadFile and WriteFile expect:
// 0x100000010 gives Offset 0x10 and OffsetHigh 1.
OVERLAPPED at(std::int64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  o.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return o;
}

}  // namespace

// ---- MappedFile

Result<MappedFile> MappedFile::open(const std::string& path) {
  HANDLE file = openHandle(path, GENERIC_READ, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(osError("open", path, ::GetLastError()));
  }
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) == 0) {
    // The code is fetched before CloseHandle, which may replace the thread's last error.
    const DWORD code = ::GetLastError();
    ::CloseHandle(file);
    return fail(osError("stat", path, code));
  }
  MappedFile m;
  m.size_ = static_cast<std::size_t>(size.QuadPart);
  if (m.size_ > 0) {
    // A file of length zero cannot be mapped; it keeps the empty view.
    HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
      const DWORD code = ::GetLastError();
      ::CloseHandle(file);
      return fail(osError("map", path, code));
    }
    void* p = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (p == nullptr) {
      const DWORD code = ::GetLastError();
      ::CloseHandle(mapping);
      ::CloseHandle(file);
      return fail(osError("map", path, code));
    }
    m.data_ = static_cast<const char*>(p);
    // The mapping object is kept for release() to close. The file handle is not needed any longer,
    // because the mapping itself keeps the file's data reachable.
    m.handle_ = fromHandle(mapping);
  }
  ::CloseHandle(file);
  return m;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      handle_(std::exchange(other.handle_, -1)) {}

// release() runs first so that the old view and mapping object are not leaked. Assigning an object
// to itself must skip it, or the object would end up empty.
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

// The view and the mapping object are freed by separate calls. Resetting all three members lets
// the destructor run on an object that was already released.
void MappedFile::release() {
  if (data_ != nullptr) {
    ::UnmapViewOfFile(data_);
  }
  if (handle_ != -1) {
    ::CloseHandle(toHandle(handle_));
  }
  data_ = nullptr;
  size_ = 0;
  handle_ = -1;
}

// ---- File

Result<File> File::open(const std::string& path, Mode mode) {
  // OPEN_EXISTING fails on a missing file, OPEN_ALWAYS opens a file as it is or creates it, and
  // CREATE_ALWAYS also empties it.
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::Read:
      access = GENERIC_READ;
      break;
    case Mode::Update:
      break;
    case Mode::Create:
      disposition = OPEN_ALWAYS;
      break;
    case Mode::Truncate:
      disposition = CREATE_ALWAYS;
      break;
  }
  HANDLE h = openHandle(path, access, disposition);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(osError("open", path, ::GetLastError()));
  }
  File f;
  f.handle_ = fromHandle(h);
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
  if (handle_ != -1) {
    ::CloseHandle(toHandle(handle_));
    handle_ = -1;
  }
}

// The OVERLAPPED only carries the offset: the handle was opened without FILE_FLAG_OVERLAPPED, so
// each call waits until it is done. Every pass starts at offset + done, which continues reads that
// came back short.
Result<std::size_t> File::readAt(std::int64_t offset, char* buffer, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED o = at(offset + static_cast<std::int64_t>(done));
    // The length is a 32-bit DWORD, which a size_t may not fit; pieces of at most 1 GiB avoid
    // that. A request for 2.5 GiB takes at least three calls.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (::ReadFile(toHandle(handle_), buffer + done, want, &got, &o) == 0) {
      const DWORD code = ::GetLastError();
      // With an OVERLAPPED offset at or beyond the end, ReadFile fails with this code instead of
      // reporting zero bytes; here that is the normal end of the file.
      if (code == ERROR_HANDLE_EOF) {
        break;
      }
      return fail(osError("read", path_, code));
    }
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

Status File::writeAt(std::int64_t offset, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    OVERLAPPED o = at(offset + static_cast<std::int64_t>(done));
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD put = 0;
    if (::WriteFile(toHandle(handle_), data.data() + done, want, &put, &o) == 0) {
      return fail(osError("write", path_, ::GetLastError()));
    }
    done += put;
  }
  return corvane::ok();
}

Result<std::int64_t> File::size() {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(toHandle(handle_), &size) == 0) {
    return fail(osError("stat", path_, ::GetLastError()));
  }
  return static_cast<std::int64_t>(size.QuadPart);
}

Status File::resize(std::int64_t length) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = length;
  if (::SetFileInformationByHandle(toHandle(handle_), FileEndOfFileInfo, &info, sizeof info) == 0) {
    return fail(osError("truncate", path_, ::GetLastError()));
  }
  return corvane::ok();
}

// ---- FileLock

Result<FileLock> FileLock::acquire(const std::string& path) {
  HANDLE h = openHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(osError("open", path, ::GetLastError()));
  }
  // A zeroed OVERLAPPED puts the locked range at byte 0. A range may lie beyond the end of the
  // file, so a freshly created, empty lock file can be locked too.
  OVERLAPPED o{};
  // Locking the first byte blocks until every other holder has let go.
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &o) == 0) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    return fail(osError("lock", path, code));
  }
  FileLock l;
  l.handle_ = fromHandle(h);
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
  if (handle_ != -1) {
    // The range must be the one acquire() locked, one byte at offset 0. Unlocking explicitly frees
    // it at once; after a mere close, Windows may release the lock later.
    OVERLAPPED o{};
    ::UnlockFileEx(toHandle(handle_), 0, 1, 0, &o);
    ::CloseHandle(toHandle(handle_));
    handle_ = -1;
  }
}

// ---- standard streams and the abrupt end

void writeStandard(int stream, std::string_view data) {
  // WriteFile on the raw handle: no C runtime text mode turns LF into CR LF.
  HANDLE h = ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (!data.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (::WriteFile(h, data.data(), want, &put, nullptr) == 0) {
      return;
    }
    data.remove_prefix(put);
  }
}

// TerminateProcess runs no destructors and flushes nothing. ExitProcess covers the case that it
// returns, which a noreturn function must not do.
void killSelf() {
  ::TerminateProcess(::GetCurrentProcess(), 9);
  ::ExitProcess(9);
}

}  // namespace dvsim::os
