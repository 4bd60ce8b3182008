#pragma once
// Win32 only: UTF-8 inside the program, UTF-16 at every OS boundary, and the
// system's text for an error code.

#include <string>
#include <string_view>

namespace corvane::platform::win32 {

[[nodiscard]] std::wstring widen(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view utf16);
/// The system's message for a GetLastError() code, without a trailing line end.
[[nodiscard]] std::string systemMessage(unsigned long code);

}  // namespace corvane::platform::win32
