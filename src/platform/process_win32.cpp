// Win32 side of process.h: the program looked up on PATH, CreateProcessW with
// an explicit handle list into a job object of its own, anonymous pipes,
// WaitForSingleObject and TerminateJobObject. Only handle, lookup and start
// handling lives here; the state machine, wording and the capture loop are
// in process.cpp, the command line in command_line.cpp.
#include "platform/process.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/process_backend.h"
#include "platform/win32_handle.h"
#include "platform/win32_text.h"
#include "util/format.h"

namespace corvane::platform {

using win32::Handle;
using win32::systemMessage;
using win32::widen;

namespace {

// The exit code TerminateProcess gives a child we kill: 128 + 9, what a shell
// shows for a process killed by signal 9, which is how a kill is reported.
constexpr UINT kKilledExitCode = 137;
constexpr int kKillSignal = 9;
// UTF-16 units a command line may hold, its terminating NUL included. Longer
// lines fail on Windows and are silently mangled by some emulations of it, so
// they are refused here.
constexpr std::size_t kMaxCommandLine = 32767;
// How often a pipe that cannot be woken by its child's end is looked at.
constexpr DWORD kPollMs = 10;

std::atomic<bool> withoutJobs{false};

class HandleReadPipe final : public ReadPipe {
 public:
  HandleReadPipe() = default;
  /// `process` is set when the child runs without a job: then a descendant
  /// that nothing ends may hold the pipe past the child's end.
  HandleReadPipe(Handle h, const std::string& program, HANDLE process)
      : h_(std::move(h)), program_(program), process_(process) {}

  Result<std::size_t> read(char* buffer, std::size_t n) override {
    if (!h_ || n == 0 || ended_) {
      return 0;
    }
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (process_ != nullptr) {
      return readWatched(buffer, chunk);
    }
    for (;;) {
      DWORD got = 0;
      if (::ReadFile(h_.get(), buffer, chunk, &got, nullptr) == 0) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE) {
          return 0;  // every write end is closed
        }
        return fail(errorf(ErrorKind::Io, "read output of %s: %s", program_, systemMessage(code)));
      }
      // A zero-byte write by the child reads as success with nothing in it;
      // only a broken pipe is the end.
      if (got > 0) {
        return static_cast<std::size_t>(got);
      }
    }
  }

 private:
  // A blocking read would wait for every writer, and without a job a
  // descendant of the child is not ended with it. So the pipe is only read
  // when it holds something, and once the child has ended the stream ends
  // kDrainBound later, as on POSIX for a process that left the child's group;
  // but not before what the child itself wrote, all in the pipe by then, is
  // read, however long the reader takes between reads.
  Result<std::size_t> readWatched(char* buffer, DWORD chunk) {
    for (;;) {
      // Looked at before anything is read: a descendant that keeps the pipe
      // full must not hold the call either.
      if (drainUntil_ && owed_ == 0 && std::chrono::steady_clock::now() >= *drainUntil_) {
        ended_ = true;
        return 0;
      }
      if (!drainUntil_ && ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        drainUntil_ = std::chrono::steady_clock::now() + kDrainBound;
        DWORD queued = 0;
        if (::PeekNamedPipe(h_.get(), nullptr, 0, nullptr, &queued, nullptr) != 0) {
          owed_ = queued;
        }
      }
      DWORD available = 0;
      if (::PeekNamedPipe(h_.get(), nullptr, 0, nullptr, &available, nullptr) == 0) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE) {
          ended_ = true;
          return 0;
        }
        return fail(errorf(ErrorKind::Io, "read output of %s: %s", program_, systemMessage(code)));
      }
      if (available > 0) {
        DWORD got = 0;
        if (::ReadFile(h_.get(), buffer, available < chunk ? available : chunk, &got, nullptr) ==
            0) {
          const DWORD code = ::GetLastError();
          if (code == ERROR_BROKEN_PIPE) {
            ended_ = true;
            return 0;
          }
          return fail(
              errorf(ErrorKind::Io, "read output of %s: %s", program_, systemMessage(code)));
        }
        if (got > 0) {
          owed_ -= got < owed_ ? got : owed_;
          return static_cast<std::size_t>(got);
        }
        continue;
      }
      // Nothing to read: wait a little, for the child's end while it runs.
      // Nobody else reads the pipe, so nothing more of the child's can come.
      owed_ = 0;
      if (drainUntil_) {
        ::Sleep(kPollMs);
      } else if (::WaitForSingleObject(process_, kPollMs) == WAIT_FAILED) {
        ::Sleep(kPollMs);
      }
    }
  }

  Handle h_;
  std::string program_;
  HANDLE process_ = nullptr;  // owned by the child's backend, which outlives the pipe
  bool ended_ = false;
  std::optional<std::chrono::steady_clock::time_point> drainUntil_;
  // Bytes of the child's own output still in the pipe once its end was noticed.
  DWORD owed_ = 0;
};

Error startError(const std::string& program, DWORD code) {
  const ErrorKind kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                             ? ErrorKind::NotFound
                             : ErrorKind::Process;
  return errorf(kind, "start %q: %s", program, systemMessage(code));
}

// A pipe whose reading end stays with us, not inheritable, and whose writing
// end is inheritable only so that it can go into one child's handle list.
Status makePipe(const std::string& program, Handle& readEnd, Handle& writeEnd) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (::CreatePipe(&r, &w, nullptr, 64 * 1024) == 0) {
    return fail(
        errorf(ErrorKind::Process, "start %q: pipe: %s", program, systemMessage(::GetLastError())));
  }
  readEnd = Handle(r);
  writeEnd = Handle(w);
  if (::SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) == 0) {
    return fail(
        errorf(ErrorKind::Process, "start %q: pipe: %s", program, systemMessage(::GetLastError())));
  }
  return ok();
}

Result<Handle> openNullInput(const std::string& program) {
  SECURITY_ATTRIBUTES sa{.nLength = sizeof(SECURITY_ATTRIBUTES),
                         .lpSecurityDescriptor = nullptr,
                         .bInheritHandle = TRUE};
  HANDLE h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(errorf(ErrorKind::Process, "start %q: open NUL: %s", program,
                       systemMessage(::GetLastError())));
  }
  return Handle(h);
}

std::wstring environmentVariable(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    return {};
  }
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got < n ? got : 0);
  return value;
}

std::vector<std::wstring> splitList(const std::wstring& list) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring::npos) {
      end = list.size();
    }
    std::wstring item = list.substr(start, end - start);
    // PATH entries may be quoted ("C:\Program Files\dv").
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') {
      item = item.substr(1, item.size() - 2);
    }
    if (!item.empty()) {
      out.push_back(std::move(item));
    }
    start = end + 1;
  }
  return out;
}

bool equalsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The suffixes tried for a name given without one: those of PATHEXT that
// CreateProcessW starts by itself, in PATHEXT's order. Batch files and the
// like need a shell, whose quoting rules are not the ones we write, so they
// are never run.
std::vector<std::wstring> executableSuffixes() {
  std::vector<std::wstring> out;
  for (const std::wstring& ext : splitList(environmentVariable(L"PATHEXT"))) {
    if (equalsIgnoringCase(ext, L".exe") || equalsIgnoringCase(ext, L".com")) {
      out.push_back(ext);
    }
  }
  if (out.empty()) {
    out = {L".com", L".exe"};
  }
  return out;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isFile(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The first existing file among base itself (only when it already ends in
// one of the suffixes: a file without one, a shell script say, is no program
// Windows can start) and base with each suffix added.
std::optional<std::wstring> findWithSuffixes(const std::wstring& base,
                                             const std::vector<std::wstring>& suffixes) {
  std::size_t nameStart = base.size();
  while (nameStart > 0 && !isSeparator(base[nameStart - 1]) && base[nameStart - 1] != L':') {
    --nameStart;
  }
  const std::size_t dot = base.rfind(L'.');
  if (dot != std::wstring::npos && dot >= nameStart && isFile(base)) {
    const std::wstring_view own = std::wstring_view(base).substr(dot);
    for (const std::wstring& suffix : suffixes) {
      if (equalsIgnoringCase(own, suffix)) {
        return base;
      }
    }
  }
  for (const std::wstring& suffix : suffixes) {
    std::wstring candidate = base + suffix;
    if (isFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool isBatchFile(const std::wstring& path) {
  const std::size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos) {
    return false;
  }
  const std::wstring_view suffix = std::wstring_view(path).substr(dot);
  return equalsIgnoringCase(suffix, L".bat") || equalsIgnoringCase(suffix, L".cmd");
}

// A bare name is looked up in the PATH directories, in order, the current
// directory left out as on POSIX (a program dropped into the working
// directory must not stand in for the client). A name with a directory or a
// drive is used as it is, with the same suffix rule; when nothing matches it
// goes to CreateProcessW unchanged, so the failure is the system's own.
Result<std::wstring> findProgram(const std::string& program) {
  const std::wstring wide = widen(program);
  const std::vector<std::wstring> suffixes = executableSuffixes();
  const bool bare = program.find_first_of("\\/:") == std::string::npos;
  if (!bare) {
    std::wstring path = findWithSuffixes(wide, suffixes).value_or(wide);
    // CreateProcessW would hand these to the command interpreter, which
    // splits and expands the command line by rules of its own.
    if (isBatchFile(path)) {
      return fail(errorf(ErrorKind::Process,
                         "start %q: a batch file runs only through a shell, and none is used",
                         program));
    }
    return path;
  }
  for (const std::wstring& dir : splitList(environmentVariable(L"PATH"))) {
    if (wide.empty()) {
      break;
    }
    const std::wstring base = isSeparator(dir.back()) ? dir + wide : dir + L'\\' + wide;
    if (std::optional<std::wstring> found = findWithSuffixes(base, suffixes)) {
      return *found;
    }
  }
  return fail(errorf(ErrorKind::NotFound, "start %q: executable file not found on the search path",
                     program));
}

// The attribute list that limits what a child inherits to the handles named.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (ready_) {
      ::DeleteProcThreadAttributeList(list());
    }
  }

  // False with the system's code in GetLastError.
  bool init() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (::InitializeProcThreadAttributeList(list(), 1, 0, &size) == 0) {
      return false;
    }
    ready_ = true;
    return ::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                       nullptr) != 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;  // must outlive the list, which points into it
  std::vector<char> storage_;
  bool ready_ = false;
};

// The child and its job. Closing the job kills whatever is still in it
// (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), so nothing the child started outlives
// corvane, whichever way corvane ends.
class Win32Child final : public detail::ChildBackend {
 public:
  Win32Child() = default;
  Win32Child(const Win32Child&) = delete;
  Win32Child& operator=(const Win32Child&) = delete;
  ~Win32Child() override {
    // Waits for a callback that is running: it reaches the listener, which
    // is still there.
    if (wait_ != nullptr) {
      ::UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
    }
  }

  void started(Handle process, Handle job, detail::ExitListener& listener) {
    process_ = std::move(process);
    job_ = std::move(job);
    // Told of the child's end on a pool thread, so that the rest of its job
    // is ended and a descendant holding a pipe cannot keep the readers from
    // the end of their streams. Without it, the pipes end when the job does.
    if (::RegisterWaitForSingleObject(&wait_, process_.get(), &Win32Child::onExit, &listener,
                                      INFINITE, WT_EXECUTEONLYONCE) == 0) {
      wait_ = nullptr;
    }
  }

  void endGroup() override {
    // The process handle keeps the process object alive, so unlike a pid
    // it cannot name another process; failing on one that just ended is
    // harmless.
    if (job_) {
      ::TerminateJobObject(job_.get(), kKilledExitCode);
    } else {
      ::TerminateProcess(process_.get(), kKilledExitCode);
    }
  }

  bool hasExited() override { return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  void awaitExit() override { ::WaitForSingleObject(process_.get(), INFINITE); }

  ExitInfo release(bool killSent) override {
    DWORD code = 0;
    if (::GetExitCodeProcess(process_.get(), &code) == 0) {
      return {.how = ExitInfo::How::Exited, .code = -1};
    }
    if (killSent && code == kKilledExitCode) {
      return {.how = ExitInfo::How::Killed, .code = kKillSignal};
    }
    // Codes above INT_MAX (exception codes such as 0xC0000005) read negative.
    return {.how = ExitInfo::How::Exited, .code = static_cast<int>(code)};
  }

 private:
  static void CALLBACK onExit(PVOID listener, BOOLEAN /*timedOut*/) {
    static_cast<detail::ExitListener*>(listener)->childExited();
  }

  Handle process_;
  Handle job_;
  HANDLE wait_ = nullptr;
};

Result<Handle> makeJob(const std::string& program) {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    return fail(errorf(ErrorKind::Process, "start %q: job object: %s", program,
                       systemMessage(::GetLastError())));
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits) == 0) {
    return fail(errorf(ErrorKind::Process, "start %q: job object: %s", program,
                       systemMessage(::GetLastError())));
  }
  return job;
}

}  // namespace

void detail::startWithoutJobs(bool on) { withoutJobs = on; }

Result<detail::Started> detail::startChild(const ProcessSpec& spec, ExitListener& listener) {
  const std::string& program = spec.program;
  const bool separate = spec.output == OutputMode::Separate;
  std::wstring path = TRY(findProgram(program));

  Handle outRead, outWrite, errRead, errWrite;
  TRY(makePipe(program, outRead, outWrite));
  if (separate) {
    TRY(makePipe(program, errRead, errWrite));
  }
  Handle nul = TRY(openNullInput(program));
  Handle job = TRY(makeJob(program));

  // Only these handles reach the child, however many other inheritable
  // handles exist at this moment: concurrent starts from other threads have
  // their own pipe ends inheritable too, and a child holding another child's
  // write end would keep that reader from ever seeing the end.
  std::vector<HANDLE> inherited = {nul.get(), outWrite.get()};
  if (separate) {
    inherited.push_back(errWrite.get());
  }
  HandleList handleList(std::move(inherited));
  if (!handleList.init()) {
    return fail(startError(program, ::GetLastError()));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = outWrite.get();
  si.StartupInfo.hStdError = separate ? errWrite.get() : outWrite.get();
  si.lpAttributeList = handleList.list();

  std::wstring commandLine = widen(windowsCommandLine(program, spec.args));
  if (commandLine.size() >= kMaxCommandLine) {
    return fail(errorf(ErrorKind::Process,
                       "start %q: command line of %d characters, at most %d fit", program,
                       static_cast<std::int64_t>(commandLine.size()),
                       static_cast<std::int64_t>(kMaxCommandLine - 1)));
  }
  // Allocated before the start, so nothing can fail between starting the
  // child and owning it.
  auto backend = std::make_unique<Win32Child>();
  auto output = std::make_unique<HandleReadPipe>();
  auto errors = std::make_unique<HandleReadPipe>();
  PROCESS_INFORMATION pi{};
  // The environment (a null block) and the working directory are inherited;
  // CreateProcessW may write into the command line, so it gets its own copy.
  // The child starts suspended, so that it is in its job before it can start
  // anything itself, and without a console: no console event reaches it
  // (corvane handles those and ends the job), and a client that opens the
  // console to prompt fails instead of waiting.
  // Under Wine a start now and then fails with ERROR_INTERNAL_ERROR: the new
  // process died while it was being loaded, before any code of its own ran,
  // so it is started again, a few times at most.
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      DETACHED_PROCESS;
  for (int attempt = 1;; ++attempt) {
    if (::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                         nullptr, &si.StartupInfo, &pi) != 0) {
      break;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_INTERNAL_ERROR || attempt == 3) {
      return fail(startError(program, code));
    }
  }
  Handle process(pi.hProcess);
  const Handle thread(pi.hThread);
  // A host that runs corvane itself in a job that cannot hold another (before
  // Windows 8, or one with UI restrictions) refuses the child a job of its
  // own: it then runs without one, a kill ends the child alone, and its
  // pipes are read so that what it started cannot hold them past its end.
  if (withoutJobs || ::AssignProcessToJobObject(job.get(), process.get()) == 0) {
    job.reset();
  }
  const HANDLE watched = job ? nullptr : process.get();
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD code = ::GetLastError();
    ::TerminateProcess(process.get(), kKilledExitCode);
    ::WaitForSingleObject(process.get(), INFINITE);
    return fail(startError(program, code));
  }
  // Our copies of the child's ends go now, so the end of output arrives when
  // the child's go.
  outWrite.reset();
  errWrite.reset();
  nul.reset();

  backend->started(std::move(process), std::move(job), listener);
  *output = HandleReadPipe(std::move(outRead), program, watched);
  *errors = HandleReadPipe(std::move(errRead), program, watched);
  return Started{
      .backend = std::move(backend), .output = std::move(output), .errors = std::move(errors)};
}

}  // namespace corvane::platform
