// Win32 side of terminal.h: the console behind the standard error handle.
#include <windows.h>

#include <atomic>

#include "platform/terminal.h"

namespace corvane::platform {

namespace {

// Set once the console has taken virtual-terminal processing.
std::atomic<bool> escapes{false};

bool consoleInfo(CONSOLE_SCREEN_BUFFER_INFO& info) {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(h, &info) != 0;
}

}  // namespace

bool standardErrorIsTerminal() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!consoleInfo(info)) {
    return false;
  }
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode) != 0) {
    // Older consoles refuse the mode; they get the line blanked instead.
    escapes = ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
  return true;
}

int standardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!consoleInfo(info)) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::string eraseLineText(int columns) {
  if (escapes || columns <= 1) {
    return "\r\x1b[K";
  }
  // Blanks up to the last column but one: writing the last one would wrap.
  std::string text = "\r";
  text.append(static_cast<std::size_t>(columns - 1), ' ');
  text += '\r';
  return text;
}

}  // namespace corvane::platform
