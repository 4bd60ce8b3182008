#pragma once
// Runs the built corvane and dvsim as real processes and looks at what they
// leave behind: processes, temporary files, published files.
//
// A process that corvane started and did not wait for shows up in
// leftoverProcesses(): on POSIX the test process is a child subreaper, so such
// a process is handed to the test when corvane ends; on Windows every run is
// a job object of its own, which every process the program starts joins.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testlib/temp_dir.h"

namespace corvane::reliability {

using namespace std::chrono_literals;

/// Prepares the test process for leftoverProcesses(); false (with a message
/// on standard error) when it cannot.
bool watchLeftovers();

/// The built programs (CORVANE_BIN and DVSIM_BIN in the environment override).
const std::string& corvaneProgram();
const std::string& dvsimProgram();
/// This test binary, which the harness's own tests also run as a helper:
/// "--sleep-ms N" sleeps N milliseconds; "--leave-running PROGRAM ARGS..."
/// starts a program and ends at once, without waiting for it.
const std::string& testProgram();
/// The "--leave-running" helper: starts command (its standard streams the
/// null device) and returns 0 at once, or 1 when it cannot start it.
int startWithoutWaiting(const std::vector<std::string>& command);

/// With CORVANE_WRAP_CLIENT=PROGRAM in its environment, testProgram() is a
/// client wrapper that does not exec: it runs PROGRAM with its own arguments
/// and standard streams and waits for it, as a site's wrapper script does.
/// With CORVANE_WRAP_LEAVE=WORD as well, for client commands with an argument
/// WORD ("sizes") it does not wait: its client outlives it, holding the
/// streams.
/// With CORVANE_WRAP_LOG=DIR as well, it first writes its arguments, joined
/// by blanks, to a file of its own in DIR: one file per client call.
inline constexpr const char* kWrapClientVariable = "CORVANE_WRAP_CLIENT";
inline constexpr const char* kWrapLeaveVariable = "CORVANE_WRAP_LEAVE";
inline constexpr const char* kWrapLogVariable = "CORVANE_WRAP_LOG";
/// The argument lines the wrapper logged to dir, sorted; the files are removed.
std::vector<std::string> takeWrapperLog(const std::string& dir);
/// The wrapper: PROGRAM's exit status (0 when it does not wait), 127 when it
/// cannot start it.
int wrapClient(const std::vector<std::string>& command, bool wait);

/// POSIX helpers of testProgram(), which replace it by command: with SIGCHLD
/// or signal N ignored ("--ignore-sigchld", "--ignore-signal N"), or as the
/// leader of a new session whose controlling terminal is a pseudo-terminal
/// nobody types on ("--with-terminal"). They return (1) only when that fails.
int execIgnoringSigchld(const std::vector<std::string>& command);
int execIgnoringSignal(int signal, const std::vector<std::string>& command);
int execWithTerminal(const std::vector<std::string>& command);

struct Outcome {
  bool exited = false;    ///< ended by itself; else killed by a signal
  int code = 0;           ///< exit code, or the signal
  bool timedOut = false;  ///< still running at the limit and killed by the harness
  std::string out;
  std::string err;
  std::chrono::milliseconds took{};
  /// The program's peak resident memory in KiB, where the system tells (POSIX).
  long peakKb = 0;

  [[nodiscard]] bool failedCleanly() const { return exited && code == 1 && !timedOut; }
  [[nodiscard]] bool succeeded() const { return exited && code == 0 && !timedOut; }
  /// For messages: how it ended and what it wrote on standard error.
  [[nodiscard]] std::string describe() const;
};

struct RunOptions {
  /// NAME=VALUE entries set (or replaced) in the child's environment.
  std::vector<std::string> env;
  std::string cwd;
  /// Kill the program outright (SIGKILL, TerminateProcess) this long after
  /// the start (it may end before).
  std::optional<std::chrono::microseconds> killAfter;
  /// A run that lasts longer is killed and marked timed out.
  std::chrono::milliseconds limit = 180s;
  /// Called every few milliseconds while the program runs, with its process
  /// id; it may signal the program (POSIX), which the run then reports.
  std::function<void(pid_t)> whileRunning;
  /// With killAfter: send this signal to the program alone instead of
  /// killing it outright (POSIX).
  std::optional<int> signal;
  /// Start it with standard output and standard error closed, as `>&- 2>&-`
  /// does (POSIX only); out and err of the outcome stay empty.
  bool outputClosed = false;
};

/// Starts program with args (stdin the null device, stdout and stderr to
/// files under scratch) and waits for it.
Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::string& scratch, const RunOptions& options = {});

/// Live processes that runs started and left behind (on POSIX orphans handed
/// over to the subreaper, on Windows live members of a run's job), as their
/// command lines; each is killed and waited for. Zombies are reaped silently.
/// waitFor gives live ones that long to end by themselves first (after a
/// kill of corvane, its clients still finish).
std::vector<std::string> leftoverProcesses(std::chrono::milliseconds waitFor = 0ms);

/// The command line of a process, each argument followed by a space. Where
/// the system does not show another process's arguments (Wine), only the
/// program: commandLinesVisible() says which.
std::string commandLineOf(pid_t pid);
bool commandLinesVisible();
/// The direct children of pid (on Windows: of a program that run() started).
std::vector<pid_t> childrenOf(pid_t pid);
/// The descriptors a process has open, and what each refers to (POSIX only).
std::map<int, std::string> openDescriptors(pid_t pid);

/// How corvane reports a client that dvsim's "die" fault ended: killed by
/// SIGKILL on POSIX; on Windows, where there are no signals, ended with code 9.
std::string clientDiedStatus();

/// A directory name full of what a shell acts on: blanks, quotes, a dollar
/// sign and a semicolon; on Windows, where a file name cannot hold a double
/// quote, the command interpreter's & ^ % and parentheses, and "copy nul
/// pwned" makes the file a shell would make with "touch pwned".
std::string hostileDirectoryName();

/// The environment entries that make a run's temporary directory dir.
std::vector<std::string> temporaryDirectoryEnvironment(const std::string& dir);

/// Every file below dir (recursively), as paths relative to dir, sorted.
/// Scratch files of a sanitizer runtime (ThreadSanitizer's "tsan.*", left in
/// TMPDIR when a sanitized process is killed at its start) are not listed.
std::vector<std::string> filesBelow(const std::string& dir);
/// Whether a file name matches a temporary-file pattern such as ".corvane-paths-*.txt".
bool matchesPattern(const std::string& name, const std::string& pattern);

/// A simulated server in its own directory.
class Server {
 public:
  /// dvsim init DIR with the given options (the generator, or --from a model).
  Server(std::string dir, const std::vector<std::string>& initOptions);
  /// dvsim -p DIR args...; its standard output. Fails the test unless dvsim
  /// exits 0 (or 1 when allowed).
  std::string dvsim(const std::vector<std::string>& args, bool statusOneOk = false,
                    const std::vector<std::string>& env = {}) const;
  /// The report lines of dvsim -p DIR verify args..., from both streams (as
  /// the real client, dvsim reports problems on standard error), sorted.
  std::vector<std::string> verifyReports(const std::vector<std::string>& args,
                                         const std::vector<std::string>& env = {}) const;
  /// The revisions of a revision list file that the replica still lacks once
  /// every transfer queued so far has ended (dvsim's clock moved far ahead).
  std::vector<std::string> stillMissing(const std::string& revisionList) const;
  void fault(const std::vector<std::string>& args) const;
  void clearFaults() const;
  void set(const std::string& key, const std::string& value) const;
  [[nodiscard]] const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

/// A working directory for one test with the usual places: the server, the
/// corvane runs' temporary directory, and scratch files of the harness.
class Workspace {
 public:
  Workspace();
  [[nodiscard]] std::string path(const std::string& name) const { return temp_.file(name); }
  std::string write(const std::string& name, const std::string& content) const {
    return temp_.write(name, content);
  }
  [[nodiscard]] const std::string& tmp() const { return tmp_; }
  [[nodiscard]] const std::string& scratch() const { return scratch_; }

  /// corvane args... against a server, with its temporary directory tmp().
  Outcome corvane(const std::vector<std::string>& args, RunOptions options = {}) const;

 private:
  testing::TempDir temp_;
  std::string tmp_;
  std::string scratch_;
};

/// The lines of a text (without their LF), sorted: discovery writes the same
/// collection of lines in any order.
std::vector<std::string> sortedLines(const std::string& text);

/// The client arguments every corvane run gets to reach the server.
std::vector<std::string> clientFlags(const Server& server);

}  // namespace corvane::reliability
