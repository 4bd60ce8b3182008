// Win32 side of stop.h: a console control handler. Windows runs it on a
// thread of its own, so it may cancel the root like any thread; for the
// close and shutdown events the process ends when it returns, so it waits
// there for the clean-up to finish (Windows allows it a few seconds).
#include "platform/stop.h"

#include <windows.h>

namespace corvane::platform {

namespace {

// What a program ended by Ctrl-C reports (STATUS_CONTROL_C_EXIT).
constexpr UINT kInterruptedExitCode = 0xC000013A;
// Less than the time Windows gives a handler of the close event.
constexpr DWORD kCloseWaitMs = 4500;

HANDLE cleanedUp() {
  static HANDLE const event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI onConsoleEvent(DWORD type) {
  const char* name = nullptr;
  bool endsOnReturn = false;
  switch (type) {
    case CTRL_C_EVENT:
      name = "Ctrl-C";
      break;
    case CTRL_BREAK_EVENT:
      name = "Ctrl-Break";
      break;
    case CTRL_CLOSE_EVENT:
      name = "the console's close";
      endsOnReturn = true;
      break;
    case CTRL_SHUTDOWN_EVENT:
      name = "shutdown";
      endsOnReturn = true;
      break;
    default:
      // The log-off event reaches only a program run as a service, and says
      // nothing of whose session ends: the default handling, which keeps a
      // service running, stays.
      return FALSE;
  }
  if (!detail::interrupted(static_cast<int>(type) + 1, name)) {
    // A second event, during the clean-up: ended at once, without the exit
    // handlers that ExitProcess would run while the main thread may hold
    // their locks.
    ::TerminateProcess(::GetCurrentProcess(), kInterruptedExitCode);
  }
  if (endsOnReturn) {
    ::WaitForSingleObject(cleanedUp(), kCloseWaitMs);
  }
  return TRUE;
}

}  // namespace

Result<Cancel> prepareRun() {
  Cancel root = detail::makeRoot();
  (void)cleanedUp();
  if (::SetConsoleCtrlHandler(onConsoleEvent, TRUE) == 0) {
    return fail(Error(ErrorKind::Resource, "install the console event handler"));
  }
  return root;
}

void endIfInterrupted() {
  if (detail::interruptCode() != 0) {
    ::SetEvent(cleanedUp());
    ::ExitProcess(kInterruptedExitCode);
  }
}

}  // namespace corvane::platform
