#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace corvane::reliability {

namespace {

std::string fromEnvironment(const char* name, const char* built) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(built);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The environment of the test with the given entries set or replaced.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      return x.substr(0, x.find('=')) == name;
    });
    if (!replaced) {
      env.push_back(entry);
    }
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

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
  const std::size_t close = stat.rfind(')');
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
    if (end != e->d_name && *end == '\0') {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return out;
}

std::string commandLine(pid_t pid) {
  std::string cmd = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(cmd.begin(), cmd.end(), '\0', ' ');
  return cmd;
}

}  // namespace

const std::string& corvaneProgram() {
  static const std::string p = fromEnvironment("CORVANE_BIN", CORVANE_BIN);
  return p;
}

const std::string& dvsimProgram() {
  static const std::string p = fromEnvironment("DVSIM_BIN", DVSIM_BIN);
  return p;
}

std::string Outcome::describe() const {
  std::string how = timedOut ? "timed out" : exited ? "exit " + std::to_string(code)
                                                    : "signal " + std::to_string(code);
  return how + ", after " + std::to_string(took.count()) + " ms; stderr:\n" + err +
         (out.empty() ? "" : "stdout:\n" + out);
}

Outcome run(const std::string& program, const std::vector<std::string>& args,
            const std::string& scratch, const RunOptions& options) {
  static int serial = 0;
  const std::string stem = scratch + "/run" + std::to_string(++serial);
  const std::string outPath = stem + ".out";
  const std::string errPath = stem + ".err";

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!options.cwd.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environmentWith(options.env);
  std::vector<char*> argvp = pointers(argv);
  std::vector<char*> envp = pointers(env);

  Outcome o;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvp.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    o.code = 127;
    return o;
  }
  int status = 0;
  bool killed = false;
  while (true) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      break;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!killed && options.killAfter && elapsed >= *options.killAfter) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (!killed && elapsed >= options.limit) {
      ::kill(pid, SIGKILL);
      killed = true;
      o.timedOut = true;
    }
    if (!killed && options.whileRunning) {
      options.whileRunning(pid);
    }
    // Short naps early, so a kill after a few hundred microseconds is possible.
    std::this_thread::sleep_for(elapsed < 20ms ? 50us : 2ms);
  }
  o.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  o.exited = WIFEXITED(status);
  o.code = o.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  o.out = slurp(outPath);
  o.err = slurp(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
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
      if (state == 'Z') {
        ::waitpid(pid, nullptr, 0);
      } else {
        live.push_back(pid);
      }
    }
    if (live.empty()) {
      return left;
    }
    if (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    for (const pid_t pid : live) {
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
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code linkError;
    out[std::stoi(e.path().filename().string())] =
        std::filesystem::read_symlink(e.path(), linkError).string();
  }
  return out;
}

std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!e.is_directory() && !e.path().filename().string().starts_with("tsan.")) {
      out.push_back(std::filesystem::relative(e.path(), dir).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool matchesPattern(const std::string& name, const std::string& pattern) {
  const std::size_t star = pattern.find('*');
  const std::string head = pattern.substr(0, star);
  const std::string tail = pattern.substr(star + 1);
  return name.size() > head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

Server::Server(std::string dir, const std::vector<std::string>& initOptions) : dir_(std::move(dir)) {
  std::vector<std::string> args = {"init", dir_};
  args.insert(args.end(), initOptions.begin(), initOptions.end());
  const Outcome made = run(dvsimProgram(), args, std::filesystem::path(dir_).parent_path().string());
  EXPECT_TRUE(made.succeeded()) << "dvsim init: " << made.describe();
}

std::string Server::dvsim(const std::vector<std::string>& args, bool statusOneOk,
                          const std::vector<std::string>& env) const {
  std::vector<std::string> all = {"-p", dir_};
  all.insert(all.end(), args.begin(), args.end());
  RunOptions options;
  options.env = env;
  const Outcome o = run(dvsimProgram(), all, std::filesystem::path(dir_).parent_path().string(), options);
  EXPECT_TRUE(o.succeeded() || (statusOneOk && o.exited && o.code == 1))
      << "dvsim " << args.front() << ": " << o.describe();
  return o.out;
}

std::vector<std::string> Server::stillMissing(const std::string& revisionList) const {
  std::vector<std::string> out;
  for (const std::string& line :
       sortedLines(dvsim({"-x", revisionList, "verify", "-q"}, true, {"DVSIM_NOW=4000000000"}))) {
    if (!line.empty()) {
      out.push_back(line);
    }
  }
  return out;
}

void Server::fault(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"fault", "add"};
  all.insert(all.end(), args.begin(), args.end());
  dvsim(all);
}

void Server::clearFaults() const { dvsim({"fault", "clear"}); }

void Server::set(const std::string& key, const std::string& value) const {
  dvsim({"set", key, value});
}

Workspace::Workspace() : tmp_(temp_.file("tmp")), scratch_(temp_.file("scratch")) {
  std::filesystem::create_directories(tmp_);
  std::filesystem::create_directories(scratch_);
}

Outcome Workspace::corvane(const std::vector<std::string>& args, RunOptions options) const {
  options.env.push_back("TMPDIR=" + tmp_);
  return run(corvaneProgram(), args, scratch_, options);
}

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> clientFlags(const Server& server) {
  return {"--dvbin", dvsimProgram(), "-p", server.dir()};
}

}  // namespace corvane::reliability
