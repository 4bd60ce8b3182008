// Win32 side of the harness: CreateProcessW with an explicit handle list, and
// each run in a job object of its own. Every process the program starts joins
// that job (none may break away), so what it left running is exactly the
// job's live members once it ended. Nothing outside the test's own jobs is
// ever looked at: tests run side by side on one machine, and one Wine
// prefix, and must not see each other's clients.
#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "harness.h"
#include "harness_detail.h"
#include "platform/command_line.h"
#include "platform/win32_handle.h"
#include "platform/win32_text.h"

namespace corvane::reliability {

namespace {

using platform::win32::Handle;
using platform::win32::narrow;
using platform::win32::systemMessage;
using platform::win32::widen;

// What a kill by the harness leaves as exit code: 128 + 9, as a shell shows
// a process killed by signal 9; Outcome reports it as that signal.
constexpr UINT kKilledExitCode = 137;
constexpr int kKillSignal = 9;
// How long a process killed by the harness gets to be gone.
constexpr DWORD kGoneWithinMs = 60000;

std::string lastError() { return systemMessage(::GetLastError()); }

// The jobs of runs whose members may still be alive, the running one last.
std::vector<Handle>& jobs() {
  static std::vector<Handle> all;
  return all;
}

// The ids of the processes that belong to job now.
std::vector<DWORD> memberIds(HANDLE job) {
  // The list is a header of two DWORDs, padded to a ULONG_PTR, and the ids.
  std::vector<ULONG_PTR> storage(64);
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
    const DWORD bytes = static_cast<DWORD>(storage.size() * sizeof(ULONG_PTR));
    const bool ok =
        ::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, bytes, nullptr) != 0;
    if (!ok && ::GetLastError() != ERROR_MORE_DATA) {
      ADD_FAILURE() << "cannot list the processes of a job: " << lastError();
      return {};
    }
    if (ok && list->NumberOfProcessIdsInList >= list->NumberOfAssignedProcesses) {
      std::vector<DWORD> ids;
      for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        ids.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
      }
      return ids;
    }
    storage.resize(storage.size() * 2);
  }
  ADD_FAILURE() << "the processes of a job never fit the list";
  return {};
}

struct Member {
  Handle process;
  DWORD id = 0;
};

// The members of job that have not ended, each held open, so its id cannot
// go to another process while we look at it. An id listed a moment ago may
// already name another process; the check that it is in the job rules that out.
std::vector<Member> liveMembers(HANDLE job) {
  std::vector<Member> live;
  for (const DWORD id : memberIds(job)) {
    Handle process(
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    BOOL inJob = FALSE;
    if (!process || ::IsProcessInJob(process.get(), job, &inJob) == 0 || inJob == FALSE ||
        ::WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) {
      continue;  // ended meanwhile
    }
    live.push_back({std::move(process), id});
  }
  return live;
}

// The command line a process was started with, as the system keeps it, or
// nothing on a system that does not say (Wine 8). The process's own copy in
// its memory is not read: under Wine that stops the process for a moment, as
// a debugger's attach does, which can break a start that is under way.
std::optional<std::wstring> systemCommandLine(HANDLE process) {
  // ProcessCommandLineInformation: a UNICODE_STRING followed by its text.
  constexpr auto kCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
  std::vector<ULONG_PTR> storage(512);
  for (int attempt = 0; attempt < 4; ++attempt) {
    ULONG needed = 0;
    const ULONG bytes = static_cast<ULONG>(storage.size() * sizeof(ULONG_PTR));
    const NTSTATUS status = ::NtQueryInformationProcess(process, kCommandLineInformation,
                                                        storage.data(), bytes, &needed);
    if (status >= 0) {
      const auto* text = reinterpret_cast<const UNICODE_STRING*>(storage.data());
      return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
    }
    if (needed <= bytes) {
      break;
    }
    storage.resize(needed / sizeof(ULONG_PTR) + 1);
  }
  return std::nullopt;
}

// The command line of a process, or failing that its program in quotes.
std::wstring rawCommandLine(HANDLE process) {
  if (std::optional<std::wstring> line = systemCommandLine(process)) {
    return *line;
  }
  wchar_t name[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(name));
  if (::QueryFullProcessImageNameW(process, 0, name, &size) != 0) {
    return L"\"" + std::wstring(name, size) + L"\"";
  }
  return {};
}

// The arguments of a process, each followed by a space, as a POSIX command
// line reads with its NULs made spaces.
std::string commandLine(HANDLE process) {
  const std::wstring raw = rawCommandLine(process);
  if (raw.empty()) {
    return {};  // CommandLineToArgvW would give our own program's name
  }
  int n = 0;
  LPWSTR* argv = ::CommandLineToArgvW(raw.c_str(), &n);
  if (argv == nullptr) {
    return narrow(raw);
  }
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += narrow(argv[i]) + " ";
  }
  ::LocalFree(argv);
  return out;
}

DWORD parentOf(HANDLE process) {
  PROCESS_BASIC_INFORMATION info{};
  if (::NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, nullptr) <
      0) {
    return 0;
  }
  return static_cast<DWORD>(info.InheritedFromUniqueProcessId);
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) {
    return out;
  }
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
    out.push_back(narrow(e));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

// A UTF-16 environment block: each entry ends in a NUL, the block in one more.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& e : entries) {
    block += widen(e);
    block += L'\0';
  }
  if (block.empty()) {
    block += L'\0';
  }
  block += L'\0';
  return block;
}

Handle inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{.nLength = sizeof(SECURITY_ATTRIBUTES),
                         .lpSecurityDescriptor = nullptr,
                         .bInheritHandle = TRUE};
  return Handle(::CreateFileW(path.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A job whose members all die when its last handle closes, the test's own
// end included, so a test that fails half-way leaves nothing running.
Handle newJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    return job;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits) == 0) {
    job.reset();
  }
  return job;
}

// Waits (bounded) until no member of job is alive.
void waitUntilEmpty(HANDLE job) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoneWithinMs);
  while (!liveMembers(job).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "processes of a job still alive a minute after it was ended";
      return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

// Starts program with the given standard streams, which are the only handles
// it inherits. False with the system's code in GetLastError.
bool startProcess(const std::string& program, const std::vector<std::string>& args, HANDLE input,
                  HANDLE output, HANDLE errors, DWORD flags, wchar_t* environment,
                  const std::wstring& cwd, PROCESS_INFORMATION& pi) {
  std::vector<HANDLE> inherited = {input};
  for (const HANDLE h : {output, errors}) {
    if (std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
      inherited.push_back(h);  // a handle may be listed once only
    }
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (::InitializeProcThreadAttributeList(attributes, 1, 0, &size) == 0) {
    return false;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = input;
  si.StartupInfo.hStdOutput = output;
  si.StartupInfo.hStdError = errors;
  si.lpAttributeList = attributes;
  std::wstring commandLine = widen(platform::windowsCommandLine(program, args));
  const bool started =
      ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                  inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                  nullptr) != 0 &&
      ::CreateProcessW(widen(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                       environment, cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi) != 0;
  const DWORD code = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  ::SetLastError(code);
  return started;
}

}  // namespace

bool commandLinesVisible() {
  static const bool visible = systemCommandLine(::GetCurrentProcess()).has_value();
  return visible;
}

bool watchLeftovers() {
  // No dialog for a process that crashes or lacks a disk: it just ends, and
  // every process started from here inherits the mode.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return true;
}

std::string clientDiedStatus() { return "exit status 9"; }

std::string hostileDirectoryName() { return "srv & copy nul pwned & 'x' ^%OS%^ (y)"; }

std::vector<std::string> temporaryDirectoryEnvironment(const std::string& dir) {
  // GetTempPath reads TMP first, then TEMP.
  return {"TMP=" + dir, "TEMP=" + dir};
}

int startWithoutWaiting(const std::vector<std::string>& command) {
  Handle nul = inheritable(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  PROCESS_INFORMATION pi{};
  if (!nul || !startProcess(command.front(), {command.begin() + 1, command.end()}, nul.get(),
                            nul.get(), nul.get(), 0, nullptr, L"", pi)) {
    return 1;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return 0;
}

int execIgnoringSigchld(const std::vector<std::string>& /*command*/) { return 1; }
int execIgnoringSignal(int /*signal*/, const std::vector<std::string>& /*command*/) { return 1; }
int execWithTerminal(const std::vector<std::string>& /*command*/) { return 1; }

int wrapClient(const std::vector<std::string>& command, bool wait) {
  PROCESS_INFORMATION pi{};
  if (!startProcess(command.front(), {command.begin() + 1, command.end()},
                    ::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                    ::GetStdHandle(STD_ERROR_HANDLE), 0, nullptr, L"", pi)) {
    return 127;
  }
  ::CloseHandle(pi.hThread);
  const Handle process(pi.hProcess);
  if (!wait) {
    return 0;
  }
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 127;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::string& scratch, const RunOptions& options) {
  Outcome o;
  o.code = 127;
  const detail::RunFiles files = detail::runFiles(scratch);
  Handle input = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  Handle output = inheritable(widen(files.out), GENERIC_WRITE, CREATE_ALWAYS);
  Handle errors = inheritable(widen(files.err), GENERIC_WRITE, CREATE_ALWAYS);
  if (!input || !output || !errors) {
    ADD_FAILURE() << "cannot open the standard streams of " << program << ": " << lastError();
    return o;
  }
  std::wstring environment =
      environmentBlock(detail::environmentWith(currentEnvironment(), options.env, true));
  Handle job = newJob();
  PROCESS_INFORMATION pi{};
  // Started suspended and put in the job before it runs a single instruction,
  // so every process it starts is in the job too.
  // Wine now and then fails a start with ERROR_INTERNAL_ERROR: the new
  // process died while it was being loaded, before any code of its own ran,
  // so starting it again changes nothing.
  bool started = false;
  for (int attempt = 0; attempt < 3 && job && !started; ++attempt) {
    started = startProcess(program, args, input.get(), output.get(), errors.get(), CREATE_SUSPENDED,
                           environment.data(), widen(options.cwd), pi);
    if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) {
      break;
    }
  }
  const std::string startError = lastError();
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << ": " << startError;
    return o;
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (::AssignProcessToJobObject(job.get(), process.get()) == 0) {
    ADD_FAILURE() << "cannot put " << program << " in a job: " << lastError();
    ::TerminateProcess(process.get(), kKilledExitCode);
    ::WaitForSingleObject(process.get(), kGoneWithinMs);
    return o;
  }
  const auto start = std::chrono::steady_clock::now();
  ::ResumeThread(thread.get());
  thread.reset();
  input.reset();
  output.reset();
  errors.reset();
  jobs().push_back(std::move(job));
  const HANDLE ours = jobs().back().get();

  bool killed = false;
  while (::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!killed && options.killAfter && elapsed >= *options.killAfter) {
      ::TerminateProcess(process.get(), kKilledExitCode);
      killed = true;
    }
    if (!killed && elapsed >= options.limit) {
      ::TerminateProcess(process.get(), kKilledExitCode);
      killed = true;
      o.timedOut = true;
    }
    if (!killed && options.whileRunning) {
      options.whileRunning(static_cast<pid_t>(pi.dwProcessId));
    }
    std::this_thread::sleep_for(elapsed < 20ms ? 50us : 2ms);
  }
  o.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  o.exited = !(killed && code == kKilledExitCode);
  o.code = o.exited ? static_cast<int>(code) : kKillSignal;
  detail::collect(files, o.out, o.err);
  // A job without a live member gains none any more: it is done with.
  if (!jobs().empty() && jobs().back().get() == ours && liveMembers(ours).empty()) {
    jobs().pop_back();
  }
  return o;
}

std::vector<std::string> leftoverProcesses(std::chrono::milliseconds waitFor) {
  const auto deadline = std::chrono::steady_clock::now() + waitFor;
  std::vector<std::string> left;
  while (true) {
    std::vector<Member> live;
    for (const Handle& job : jobs()) {
      for (Member& m : liveMembers(job.get())) {
        live.push_back(std::move(m));
      }
    }
    if (!live.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    for (const Member& m : live) {
      left.push_back(commandLine(m.process.get()));
      ::TerminateProcess(m.process.get(), kKilledExitCode);
    }
    // Whatever they started meanwhile goes with them.
    for (const Handle& job : jobs()) {
      if (!live.empty()) {
        ::TerminateJobObject(job.get(), kKilledExitCode);
      }
      waitUntilEmpty(job.get());
    }
    jobs().clear();
    return left;
  }
}

std::string commandLineOf(pid_t pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  return process ? commandLine(process.get()) : std::string();
}

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  for (const Handle& job : jobs()) {
    for (const Member& m : liveMembers(job.get())) {
      if (parentOf(m.process.get()) == static_cast<DWORD>(pid)) {
        out.push_back(static_cast<pid_t>(m.id));
      }
    }
  }
  return out;
}

}  // namespace corvane::reliability
