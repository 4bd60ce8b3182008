// Win32 side of console.h: arguments come from the UTF-16 command line; text
// for a console goes through WriteConsoleW so UTF-8 shows correctly.
#include "platform/console.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/stop.h"
#include "platform/win32_text.h"
#include "util/format.h"

namespace corvane::platform {

namespace {

// A write that fails (a closed pipe) stops the run; the rest of the text is
// dropped.
class HandleWriter final : public Writer {
 public:
  HandleWriter(DWORD which, const char* name) : which_(which), name_(name) {}
  void write(std::string_view text) override {
    HANDLE h = ::GetStdHandle(which_);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
      return;
    }
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode) != 0) {
      const std::wstring wide = win32::widen(text);
      std::wstring_view rest(wide);
      while (!rest.empty()) {
        DWORD written = 0;
        if (::WriteConsoleW(h, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ==
                0 ||
            written == 0) {
          failed();
          return;
        }
        rest.remove_prefix(written);
      }
      return;
    }
    while (!text.empty()) {
      DWORD written = 0;
      if (::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) == 0 ||
          written == 0) {
        failed();
        return;
      }
      text.remove_prefix(written);
    }
  }

 private:
  void failed() const {
    const DWORD code = ::GetLastError();
    streamFailed(errorf(ErrorKind::Io, "write %s: %s", name_,
                        code != 0 ? win32::systemMessage(code) : std::string("nothing written")));
  }

  DWORD which_;
  const char* name_;
};

}  // namespace

// A missing standard handle stays missing: no file the program opens takes
// its place, and the writers above skip it.
void openClosedStandardStreams() {}

std::vector<std::string> processArguments(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // argv holds the arguments in the ANSI code page; the UTF-16 command line
  // keeps every character.
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) {
    return args;
  }
  for (int i = 1; i < n; ++i) {
    args.push_back(win32::narrow(wide[i]));
  }
  ::LocalFree(wide);
  return args;
}

Writer& standardOutput() {
  static HandleWriter out(STD_OUTPUT_HANDLE, "standard output");
  return out;
}

Writer& standardError() {
  static HandleWriter err(STD_ERROR_HANDLE, "standard error");
  return err;
}

}  // namespace corvane::platform
