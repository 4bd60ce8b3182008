// POSIX side of the harness: posix_spawn, waitpid and SIGKILL; the test
// process is a child subreaper, so what corvane leaves running is found
// among the test's own children in /proc.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"
#include "harness_detail.h"

// Starts programs for the reliability tests and reports how each one ended and what it left
// running. run builds the child's streams, directory and environment, polls it until it is reaped,
// then gathers its output into an Outcome. leftoverProcesses finds survivors by scanning /proc for
// processes whose parent is this one, so watchLeftovers has to succeed before any run whose
// orphans are to be seen. The start, exec and wrap functions launch a given command from a helper
// process and turn the result into an exit code.
extern char** environ;

namespace corvane::reliability {

namespace {

using detail::slurp;

std::size_t count(char** entries) {
  std::size_t n = 0;
  while (entries[n] != nullptr) {
    ++n;
  }
  return n;
}

// The pointers borrow the strings' own storage, so texts must outlive the result and stay
// unchanged while it is in use. The closing null is what exec and posix_spawn take as the end of
// the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) {
    out.push_back(t.data());
  }
  out.push_back(nullptr);
  return out;
}
// The parent pid and the state letter of a process, from /proc/PID/stat.
bool readStat(pid_t pid, pid_t& parent, char& state) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or parentheses, so only the
  // last one is a sure mark. From "12 (a) b) S 7 ..." the text after it starts at "S 7", giving
  // state S and parent 7.
  const std::size_t close = stat.rfind(')');
  // A process that ended since it was listed reads as empty text and fails here; the length check
  // also keeps substr within the string.
  if (close == std::string::npos || close + 4 >= stat.size()) {
    return false;
  }
  std::istringstream rest(stat.substr(close + 2));
  rest >> state >> parent;
  return static_cast<bool>(rest);
}

std::vector<pid_t> allProcesses() {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return out;
  }
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Only names that are numbers to the end are processes: "12" passes, while "self" has no digit
    // to parse.
    if (end != e->d_name && *end == '\0') {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return out;
}

std::string commandLine(pid_t pid) {
  std::string cmd = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  // The kernel ends each argument with a NUL, so the arguments "a" and "b" come out as "a b " with
  // a trailing space.
  std::replace(cmd.begin(), cmd.end(), '\0', ' ');
  return cmd;
}

}  // namespace

bool watchLeftovers() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("prctl(PR_SET_CHILD_SUBREAPER)");
    return false;
  }
  return true;
}

bool commandLinesVisible() { return true; }

std::string clientDiedStatus() { return "signal: killed"; }

std::string hostileDirectoryName() { return "srv $(touch pwned); 'x' \"y\""; }

std::vector<std::string> temporaryDirectoryEnvironment(const std::string& dir) {
  return {"TMPDIR=" + dir};
}

int startWithoutWaiting(const std::vector<std::string>& command) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // With all three streams on /dev/null, the child does not hold the caller's output open through
  // them after the caller has ended.
  for (const int fd : {0, 1, 2}) {
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::vector<std::string> argv = command;
  std::vector<char*> argvp = pointers(argv);
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, argv.front().c_str(), &actions, nullptr, argvp.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? 0 : 1;
}

int execIgnoringSignal(int signal, const std::vector<std::string>& command) {
  ::signal(signal, SIG_IGN);  // kept across exec
  std::vector<std::string> argv = command;
  std::vector<char*> argvp = pointers(argv);
  ::execv(argv.front().c_str(), argvp.data());
  // Reached only when execv fails, since on success the new program replaces this one.
  return 1;
}

// An ignored SIGCHLD makes the kernel discard ended children by itself, so the program cannot
// collect their exit status.
int execIgnoringSigchld(const std::vector<std::string>& command) {
  return execIgnoringSignal(SIGCHLD, command);
}

int execWithTerminal(const std::vector<std::string>& command) {
  // Started by posix_spawn, this is no group leader, so it may lead a session.
  if (::setsid() < 0) {
    return 1;
  }
  // O_NOCTTY keeps the master from becoming the controlling terminal, and the slave can be opened
  // only after unlockpt. Without O_CLOEXEC the master survives the exec below.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    return 1;
  }
  // The first terminal a session leader opens becomes its controlling one.
  // The master stays open, so the terminal lives as long as the program.
  const int slave = ::open(::ptsname(master), O_RDWR);
  if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) {
    return 1;
  }
  ::close(slave);
  std::vector<std::string> argv = command;
  std::vector<char*> argvp = pointers(argv);
  ::execv(argv.front().c_str(), argvp.data());
  return 1;
}

int wrapClient(const std::vector<std::string>& command, bool wait) {
  std::vector<std::string> argv = command;
  std::vector<char*> argvp = pointers(argv);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv.front().c_str(), nullptr, nullptr, argvp.data(), environ) != 0) {
    return 127;
  }
  if (!wait) {
    return 0;
  }
  int status = 0;
  // A signal handled during the wait interrupts it without the child having ended, so the wait is
  // repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is folded into an exit code as a shell does it: SIGKILL, 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::string& scratch, const RunOptions& options) {
  const detail::RunFiles files = detail::runFiles(scratch);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Closed here means no descriptor at all, not /dev/null: the next files the program opens may
  // get numbers 1 and 2.
  if (options.outputClosed) {
    ::posix_spawn_file_actions_addclose(&actions, 1);
    ::posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, 1, files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    ::posix_spawn_file_actions_addopen(&actions, 2, files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
  }
  // File actions run in the order added, so relative scratch paths are opened before the directory
  // changes.
  if (!options.cwd.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::vector<std::string> inherited(environ, environ + count(environ));
  std::vector<std::string> env = detail::environmentWith(inherited, options.env, false);
  std::vector<char*> argvp = pointers(argv);
  std::vector<char*> envp = pointers(env);

  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvp.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    o.code = 127;
    return o;
  }
  int status = 0;
  bool killed = false;
  struct rusage usage {};
  while (true) {
    // WNOHANG lets the loop check the clock between polls, and wait4 also delivers the resource
    // usage of this one child.
    const pid_t got = ::wait4(pid, &status, WNOHANG, &usage);
    if (got == pid) {
      break;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // At most one signal is sent per run. Once killAfter has fired, the limit and whileRunning no
    // longer apply and timedOut stays false; the loop then just waits for the child to be reaped.
    if (!killed && options.killAfter && elapsed >= *options.killAfter) {
      ::kill(pid, options.signal.value_or(SIGKILL));
      killed = true;
    }
    if (!killed && elapsed >= options.limit) {
      ::kill(pid, SIGKILL);
      killed = true;
      o.timedOut = true;
    }
    // The child is not reaped yet, so its pid cannot have passed to another process. The callback
    // runs on this thread and delays the checks above while it works.
    if (!killed && options.whileRunning) {
      options.whileRunning(pid);
    }
    // Short naps early, so a kill after a few hundred microseconds is possible.
    std::this_thread::sleep_for(elapsed < 20ms ? 50us : 2ms);
  }
  o.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  o.exited = WIFEXITED(status);
  // The meaning of code depends on exited: an exit status when true, a signal number when false,
  // such as 9 after SIGKILL.
  o.code = o.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  o.peakKb = usage.ru_maxrss;
  detail::collect(files, o.out, o.err);
  return o;
}

std::vector<std::string> leftoverProcesses(std::chrono::milliseconds waitFor) {
  const pid_t self = ::getpid();
  const auto deadline = std::chrono::steady_clock::now() + waitFor;
  std::vector<std::string> left;
  while (true) {
    std::vector<pid_t> live;
    for (const pid_t pid : allProcesses()) {
      pid_t parent = 0;
      char state = 0;
      if (!readStat(pid, parent, state) || parent != self) {
        continue;
      }
      // A zombie has already ended and is merely uncollected; waiting for it returns at once and
      // clears it from later scans.
      if (state == 'Z') {
        ::waitpid(pid, nullptr, 0);
      } else {
        live.push_back(pid);
      }
    }
    if (live.empty()) {
      return left;
    }
    // The deadline is checked after a scan, so even a zero wait looks once.
    if (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    for (const pid_t pid : live) {
      // The command line must be read before the kill, as /proc shows none for a dead process.
      // Waiting afterwards ensures that a following call does not find it again.
      left.push_back(commandLine(pid));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return left;
  }
}

std::string commandLineOf(pid_t pid) { return commandLine(pid); }

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  for (const pid_t p : allProcesses()) {
    pid_t parent = 0;
    char state = 0;
    // Zombies are skipped but not reaped, so this call leaves the exit status to whoever waits for
    // it.
    if (readStat(p, parent, state) && parent == pid && state != 'Z') {
      out.push_back(p);
    }
  }
  return out;
}

std::map<int, std::string> openDescriptors(pid_t pid) {
  std::map<int, std::string> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  // With the error code overload, a process that is gone or closed to us gives an empty map
  // instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    // A descriptor closed between listing and reading keeps its entry, with an empty target.
    std::error_code linkError;
    out[std::stoi(e.path().filename().string())] =
        std::filesystem::read_symlink(e.path(), linkError).string();
  }
  return out;
}

}  // namespace corvane::reliability
