#pragma once
// The failure of an operating-system call on a path, worded the same way by
// every platform file and by dvsim's: "OP PATH: the system's own text".

#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane::platform {

/// errno on POSIX; a GetLastError() code (DWORD) on Windows.
#ifdef _WIN32
using OsErrorCode = unsigned long;
#else
using OsErrorCode = int;
#endif

/// "%s %s: %s" (op, path, strerror or FormatMessageW text), kind NotFound for
/// a missing file or directory, AlreadyExists for an existing one, Io for
/// every other code.
[[nodiscard]] Error osError(std::string_view op, const std::string& path, OsErrorCode code);

}  // namespace corvane::platform
