// corvane_testchild: a deliberately simple child program for the runner tests
// and a scripted stand-in for the client in phase tests. Standard C++ only, no
// shell involved anywhere.
//
// Two ways to drive it:
//
// 1. Its own arguments are a little script, run left to right. Arguments that
//    are not actions are ignored, so a runner may put options in front
//    ("-p", "host:1", "out:hi", "exit:3").
//
// 2. When CORVANE_TESTCHILD_SCRIPT names a scenario file, the arguments are
//    matched against the file's rules instead and the first matching rule's
//    actions run. The file holds one rule a line; blank lines and lines
//    starting with '#' are ignored:
//
//        PATTERN => ACTION ...
//
//    PATTERN is matched against all arguments joined by single spaces (the
//    program name left out). '*' matches any run of characters (spaces too),
//    '?' one character, and a backslash makes the next character literal.
//    ACTIONs are separated by white space; a double-quoted part may hold
//    spaces (out:"12 files 30 bytes\n"). In a rule's actions, {1}, {2}, ...
//    are replaced by that argument, {last} by the last one and {all} by all
//    of them joined by spaces. Example:
//
//        # sizes of one small path, everything else is unknown
//        * sizes -sh //d/small/... => out:"{last} 12 files 3400 bytes\n"
//        * sizes -sh * => hang
//        * => err:"unknown command: {all}\n" exit:1
//
//    No rule matching: "testchild: no rule for: ARGS" on stderr, exit 97. An
//    unreadable file or an unknown action: a message on stderr, exit 98.
//
// Actions (TEXT understands \n \t \r \\ \" and \xHH):
//   out:TEXT       write TEXT to standard output, unbuffered
//   err:TEXT       write TEXT to standard error, unbuffered
//   out-file:PATH  copy a file's content to standard output
//   err-file:PATH  copy a file's content to standard error
//   append-file:FROM>TO  append the content of file FROM to file TO
//   mode:PATH      write the file's permission bits in octal and a line feed
//   pop-line:PATH  write the first line of the file (its LF included) to
//                  standard output and remove it from the file, unless it is
//                  the last line: that one stays, so later runs repeat it
//   sleep:MS       sleep MS milliseconds
//   hang           sleep until killed
//   flood:MS       write 'x' to standard output without pause for MS
//                  milliseconds, or until a write fails
//   exit:N         end now with exit status N (the default end is status 0)
//   signal:N       raise signal N
//   echo-argv      write each argument on a line of its own to standard output
//   fds            write "fds: 0 1 2" listing the open descriptors (Linux)
//   pipe-size:N    make the standard output pipe hold N bytes (Linux; elsewhere
//                  nothing)
//   read-stdin     read standard input to its end, write "stdin: N bytes"
//   env:NAME       write the variable's value, or "(unset)", and a line feed
//   cwd            write the working directory and a line feed
//   spawn:A+B+...  start another test child with the actions A, B, ... (its
//                  standard streams this one's), write "spawned PID" and a
//                  line feed, and go on without waiting: a helper that
//                  outlives its client
//   spawn-wait:A+B+...  the same, then wait for it and end with its status:
//                  a wrapper that does not exec its client
//
// When CORVANE_TESTCHILD_RECORD names a file, every run first appends one line
// to it: its arguments joined by spaces, an argument that is empty or holds a
// space, a quote or a backslash written in double quotes with backslash
// escapes. One write per line, so concurrent children never mix lines.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

void put(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

[[noreturn]] void die(int status, const std::string& message) {
  put(stderr, "testchild: " + message + "\n");
  std::exit(status);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x':
        if (i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
          out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string quoteArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\"\\") == std::string::npos) {
    return arg;
  }
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) {
      out += ' ';
    }
    out += a;
  }
  return out;
}

void record(const std::vector<std::string>& args) {
  const char* path = std::getenv("CORVANE_TESTCHILD_RECORD");
  if (path == nullptr || *path == '\0') {
    return;
  }
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) {
      line += ' ';
    }
    line += quoteArg(a);
  }
  line += '\n';
  // Append mode and a single unbuffered write: the line lands whole at the end.
  std::FILE* f = std::fopen(path, "ab");
  if (f == nullptr) {
    die(98, std::string("cannot open record file ") + path);
  }
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

// '*' any run, '?' one character, '\' makes the next one literal.
bool globMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
      continue;
    }
    if (p < pattern.size()) {
      bool literal = pattern[p] == '\\' && p + 1 < pattern.size();
      const char want = literal ? pattern[p + 1] : pattern[p];
      if ((!literal && want == '?') || want == text[t]) {
        p += literal ? 2 : 1;
        ++t;
        continue;
      }
    }
    if (starP == std::string_view::npos) {
      return false;
    }
    p = starP + 1;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

// Splits at white space outside double quotes; the quotes go, escapes stay for
// the action to read.
std::vector<std::string> tokenize(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  bool inToken = false;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      cur += c;
      cur += s[++i];
      inToken = true;
    } else if (c == '"') {
      quoted = !quoted;
      inToken = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inToken) {
        out.push_back(cur);
        cur.clear();
        inToken = false;
      }
    } else {
      cur += c;
      inToken = true;
    }
  }
  if (inToken) {
    out.push_back(cur);
  }
  return out;
}

std::string substitute(const std::string& s, const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t close = s[i] == '{' ? s.find('}', i) : std::string::npos;
    if (close == std::string::npos) {
      out += s[i];
      continue;
    }
    const std::string key = s.substr(i + 1, close - i - 1);
    if (key == "all") {
      out += joined(args);
    } else if (key == "last") {
      out += args.empty() ? "" : args.back();
    } else if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
      const std::size_t n = std::stoul(key);
      out += n >= 1 && n <= args.size() ? args[n - 1] : "";
    } else {
      out += s.substr(i, close - i + 1);
    }
    i = close;
  }
  return out;
}

std::optional<std::vector<std::string>> scenarioActions(const char* file,
                                                        const std::vector<std::string>& args) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    die(98, std::string("cannot read scenario file ") + file);
  }
  const std::string argv = joined(args);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') {
      continue;
    }
    const std::size_t arrow = line.find("=>");
    if (arrow == std::string::npos) {
      die(98, "rule without \"=>\": " + line);
    }
    std::string pattern = line.substr(start, arrow - start);
    while (!pattern.empty() && (pattern.back() == ' ' || pattern.back() == '\t')) {
      pattern.pop_back();
    }
    if (globMatch(pattern, argv)) {
      std::vector<std::string> actions = tokenize(line.substr(arrow + 2));
      for (std::string& a : actions) {
        a = substitute(a, args);
      }
      return actions;
    }
  }
  return std::nullopt;
}

void listDescriptors() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The listing's own descriptor shows up too; it points at this directory.
  const fs::path dir = "/proc/self/fd";
  const fs::path self = fs::read_symlink("/proc/self", ec);
  std::vector<std::pair<int, std::string>> fds;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code linkEc;
    const std::string target = fs::read_symlink(it->path(), linkEc).string();
    if (target == "/proc/" + self.string() + "/fd") {
      continue;
    }
    fds.emplace_back(std::stoi(name), target);
  }
  if (ec) {
    put(stdout, "fds: unsupported\n");
    return;
  }
  std::sort(fds.begin(), fds.end());
  std::string out = "fds:";
  for (const auto& [fd, target] : fds) {
    out += " " + std::to_string(fd);
    if (fd > 2) {
      out += "(" + target + ")";
    }
  }
  put(stdout, out + "\n");
}

int toInt(const std::string& s, const std::string& action) {
  try {
    std::size_t used = 0;
    const int v = std::stoi(s, &used);
    if (used == s.size()) {
      return v;
    }
  } catch (const std::exception&) {
  }
  die(98, "bad number in action " + action);
}

// Runs one action; false when the word is not an action at all.
// Starts this program again with the given arguments and this one's standard
// streams; the pid, or -1. The scenario and record variables are dropped, so
// the new child follows its arguments.
#ifdef _WIN32
long spawnSelf(const std::vector<std::string>& args, HANDLE* process) {
  ::_putenv("CORVANE_TESTCHILD_SCRIPT=");
  ::_putenv("CORVANE_TESTCHILD_RECORD=");
  wchar_t self[4096];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, 4096);
  std::wstring line = L"\"" + std::wstring(self, n) + L"\"";
  for (const std::string& a : args) {
    line += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) ==
      0) {
    return -1;
  }
  ::CloseHandle(pi.hThread);
  *process = pi.hProcess;
  return static_cast<long>(pi.dwProcessId);
}

int waitFor(HANDLE process) {
  ::WaitForSingleObject(process, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process, &code);
  return static_cast<int>(code);
}
#else
long spawnSelf(const std::vector<std::string>& args, pid_t* process) {
  ::unsetenv("CORVANE_TESTCHILD_SCRIPT");
  ::unsetenv("CORVANE_TESTCHILD_RECORD");
  std::vector<std::string> argv = {"corvane_testchild"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) {
    pointers.push_back(a.data());
  }
  pointers.push_back(nullptr);
  if (::posix_spawn(process, "/proc/self/exe", nullptr, nullptr, pointers.data(), environ) != 0) {
    return -1;
  }
  return static_cast<long>(*process);
}

int waitFor(pid_t process) {
  int status = 0;
  while (::waitpid(process, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// spawn: and spawn-wait:, the actions joined by '+'.
void spawnActions(const std::string& value, bool wait) {
  std::vector<std::string> actions;
  std::size_t start = 0;
  for (std::size_t plus; (plus = value.find('+', start)) != std::string::npos; start = plus + 1) {
    actions.push_back(value.substr(start, plus - start));
  }
  actions.push_back(value.substr(start));
#ifdef _WIN32
  HANDLE process = nullptr;
#else
  pid_t process = 0;
#endif
  const long pid = spawnSelf(actions, &process);
  if (pid < 0) {
    die(98, "cannot start another test child");
  }
  put(stdout, "spawned " + std::to_string(pid) + "\n");
  if (wait) {
    std::exit(waitFor(process));
  }
}

bool run(const std::string& action, const std::vector<std::string>& args) {
  const std::size_t colon = action.find(':');
  const std::string name = action.substr(0, colon);
  const std::string value = colon == std::string::npos ? "" : action.substr(colon + 1);
  const bool hasValue = colon != std::string::npos;
  if (name == "out" && hasValue) {
    put(stdout, unescape(value));
  } else if (name == "err" && hasValue) {
    put(stderr, unescape(value));
  } else if ((name == "out-file" || name == "err-file") && hasValue) {
    std::ifstream in(value, std::ios::binary);
    if (!in) {
      die(98, "cannot read " + value);
    }
    std::ostringstream content;
    content << in.rdbuf();
    put(name == "out-file" ? stdout : stderr, content.str());
  } else if (name == "append-file" && hasValue && value.find('>') != std::string::npos) {
    const std::string from = value.substr(0, value.find('>'));
    const std::string to = value.substr(value.find('>') + 1);
    std::ifstream in(from, std::ios::binary);
    std::ofstream copy(to, std::ios::binary | std::ios::app);
    if (!in || !copy) {
      die(98, "cannot append " + from + " to " + to);
    }
    copy << in.rdbuf();
  } else if (name == "mode" && hasValue) {
    std::error_code ec;
    const auto perms = std::filesystem::status(value, ec).permissions();
    if (ec) {
      die(98, "cannot stat " + value);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%o\n",
                  static_cast<unsigned>(perms & std::filesystem::perms::all));
    put(stdout, text);
  } else if (name == "pop-line" && hasValue) {
    std::ifstream in(value, std::ios::binary);
    if (!in) {
      die(98, "cannot read " + value);
    }
    std::ostringstream content;
    content << in.rdbuf();
    in.close();
    const std::string text = content.str();
    const std::size_t lf = text.find('\n');
    const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
    put(stdout, text.substr(0, end));
    if (end < text.size()) {
      std::ofstream(value, std::ios::binary | std::ios::trunc) << text.substr(end);
    }
  } else if (name == "sleep" && hasValue) {
    std::this_thread::sleep_for(std::chrono::milliseconds(toInt(value, action)));
  } else if (name == "flood" && hasValue) {
    const std::string block(4096, 'x');
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(toInt(value, action));
    while (std::chrono::steady_clock::now() < until &&
           std::fwrite(block.data(), 1, block.size(), stdout) == block.size()) {
    }
  } else if (action == "hang") {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  } else if (name == "exit" && hasValue) {
    std::exit(toInt(value, action));
  } else if (name == "signal" && hasValue) {
    std::raise(toInt(value, action));
  } else if (action == "echo-argv") {
    std::string out;
    for (const std::string& a : args) {
      out += a + "\n";
    }
    put(stdout, out);
  } else if (action == "fds") {
    listDescriptors();
  } else if (name == "pipe-size" && hasValue) {
#ifdef F_SETPIPE_SZ
    if (::fcntl(1, F_SETPIPE_SZ, toInt(value, action)) < 0) {
      die(98, "cannot resize the output pipe");
    }
#endif
  } else if (action == "read-stdin") {
    std::size_t total = 0;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
      total += n;
    }
    put(stdout, "stdin: " + std::to_string(total) + " bytes\n");
  } else if (name == "env" && hasValue) {
    const char* v = std::getenv(value.c_str());
    put(stdout, std::string(v != nullptr ? v : "(unset)") + "\n");
  } else if (action == "cwd") {
    std::error_code ec;
    put(stdout, std::filesystem::current_path(ec).string() + "\n");
  } else if ((name == "spawn" || name == "spawn-wait") && hasValue) {
    spawnActions(value, name == "spawn-wait");
  } else {
    return false;
  }
  return true;
}

int testChild(const std::vector<std::string>& args) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  record(args);

  const char* scenario = std::getenv("CORVANE_TESTCHILD_SCRIPT");
  if (scenario == nullptr || *scenario == '\0') {
    for (const std::string& a : args) {
      (void)run(a, args);
    }
    return 0;
  }
  const std::optional<std::vector<std::string>> actions = scenarioActions(scenario, args);
  if (!actions) {
    die(97, "no rule for: " + joined(args));
  }
  for (const std::string& a : *actions) {
    if (!run(a, args)) {
      die(98, "unknown action " + a);
    }
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
// The wide entry point (linked with -municode): the C runtime splits the
// UTF-16 command line by the same rules any client's runtime uses, and every
// character survives. Output is binary, so a line feed stays one byte.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    arg.pop_back();  // the terminating NUL
    args.push_back(std::move(arg));
  }
  return testChild(args);
}
#else
int main(int argc, char** argv) {
  return testChild(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
