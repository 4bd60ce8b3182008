// The portable part of the harness: the programs, outcomes, files, the
// simulated server and the workspace. Starting a program and finding what it
// left running are in harness_posix.cpp and harness_win32.cpp.
#include "harness.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "harness_detail.h"

namespace corvane::reliability {

namespace detail {

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// CR LF as written.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The counter is shared by the whole test process, so runs with the same scratch directory never
// reuse a name: the first call gives run1.out and run1.err. It is a plain int, so calls must not
// overlap in several threads.
RunFiles runFiles(const std::string& scratch) {
  static int serial = 0;
  const std::string stem =
      (std::filesystem::path(scratch) / ("run" + std::to_string(++serial))).string();
  return {.out = stem + ".out", .err = stem + ".err"};
}

// Works once per run, because the files are gone afterwards. A failed removal is ignored and the
// collected text still counts.
void collect(const RunFiles& files, std::string& out, std::string& err) {
  out = slurp(files.out);
  err = slurp(files.err);
  std::error_code ec;
  std::filesystem::remove(files.out, ec);
  std::filesystem::remove(files.err, ec);
}

// Drops each base entry whose name occurs in extra, then appends extra whole: base A=1, B=2 with
// extra A=3 gives B=2, A=3. Two entries of one name within extra both stay.
std::vector<std::string> environmentWith(const std::vector<std::string>& base,
                                         const std::vector<std::string>& extra,
                                         bool namesIgnoreCase) {
  // The search for '=' starts at index 1, so "=C:=C:\dir" has the name "=C:". An entry without a
  // later '=' is all name.
  const auto nameOf = [namesIgnoreCase](const std::string& entry) {
    // A leading '=' belongs to the name (Windows keeps "=C:=C:\dir" entries).
    std::string name = entry.substr(0, entry.find('=', 1));
    if (namesIgnoreCase) {
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    return name;
  };
  std::vector<std::string> env;
  for (const std::string& entry : base) {
    const std::string name = nameOf(entry);
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const std::string& x) { return nameOf(x) == name; });
    if (!replaced) {
      env.push_back(entry);
    }
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace detail

namespace {

// A variable that is set but empty counts as unset and gives the built-in path.
std::string fromEnvironment(const char* name, const char* built) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(built);
}

}  // namespace

// The environment is read at the first call only; changing the variable later in the test process
// has no effect.
const std::string& corvaneProgram() {
  static const std::string p = fromEnvironment("CORVANE_BIN", CORVANE_BIN);
  return p;
}

const std::string& dvsimProgram() {
  static const std::string p = fromEnvironment("DVSIM_BIN", DVSIM_BIN);
  return p;
}

const std::string& testProgram() {
  static const std::string p = RELIABILITY_BIN;
  return p;
}

// The time limit is tested first, so that a run the harness killed is not reported as ended by
// some signal.
std::string Outcome::describe() const {
  std::string how = timedOut ? "timed out"
                    : exited ? "exit " + std::to_string(code)
                             : "signal " + std::to_string(code);
  return how + ", after " + std::to_string(took.count()) + " ms; stderr:\n" + err +
         (out.empty() ? "" : "stdout:\n" + out);
}
std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty list. It covers the opening only: an
  // error while walking on still throws.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!e.is_directory() && !e.path().filename().string().starts_with("tsan.")) {
      out.push_back(std::filesystem::relative(e.path(), dir).string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The pattern must hold exactly one '*', which stands for at least one character. For
// ".corvane-paths-*.txt" head has 15 characters and tail 4, so a name needs 20 or more.
bool matchesPattern(const std::string& name, const std::string& pattern) {
  const std::size_t star = pattern.find('*');
  const std::string head = pattern.substr(0, star);
  const std::string tail = pattern.substr(star + 1);
  return name.size() > head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

// The parent of dir serves as scratch and must exist already, which keeps the harness's output
// files out of the server's own directory. A failed init fails the test but still leaves a
// constructed object.
Server::Server(std::string dir, const std::vector<std::string>& initOptions)
    : dir_(std::move(dir)) {
  std::vector<std::string> args = {"init", dir_};
  args.insert(args.end(), initOptions.begin(), initOptions.end());
  const Outcome made =
      run(dvsimProgram(), args, std::filesystem::path(dir_).parent_path().string());
  EXPECT_TRUE(made.succeeded()) << "dvsim init: " << made.describe();
}

// Only standard output is returned; standard error shows up just in the failure message. args must
// not be empty, as that message reads its first element.
std::string Server::dvsim(const std::vector<std::string>& args, bool statusOneOk,
                          const std::vector<std::string>& env) const {
  std::vector<std::string> all = {"-p", dir_};
  all.insert(all.end(), args.begin(), args.end());
  RunOptions options;
  options.env = env;
  const Outcome o =
      run(dvsimProgram(), all, std::filesystem::path(dir_).parent_path().string(), options);
  EXPECT_TRUE(o.succeeded() || (statusOneOk && o.exited && o.code == 1))
      << "dvsim " << args.front() << ": " << o.describe();
  return o.out;
}

std::vector<std::string> Server::verifyReports(const std::vector<std::string>& args,
                                               const std::vector<std::string>& env) const {
  std::vector<std::string> all = {"-p", dir_};
  all.insert(all.end(), args.begin(), args.end());
  RunOptions options;
  options.env = env;
  const Outcome o =
      run(dvsimProgram(), all, std::filesystem::path(dir_).parent_path().string(), options);
  EXPECT_TRUE(o.succeeded() || (o.exited && o.code == 1)) << "dvsim verify: " << o.describe();
  std::vector<std::string> out;
  // The streams are joined with nothing between them, so standard output has to end in LF to keep
  // its last line apart from the first one of standard error.
  for (const std::string& line : sortedLines(o.out + o.err)) {
    if (!line.empty()) {
      out.push_back(line);
    }
  }
  return out;
}

// The moved clock is an environment entry of this one call, so later dvsim calls do not inherit
// it.
std::vector<std::string> Server::stillMissing(const std::string& revisionList) const {
  return verifyReports({"-x", revisionList, "verify", "-q"}, {"DVSIM_NOW=4000000000"});
}

// Faults add up over calls, so a test that tries one after another calls clearFaults() in between.
void Server::fault(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"fault", "add"};
  all.insert(all.end(), args.begin(), args.end());
  dvsim(all);
}

void Server::clearFaults() const { dvsim({"fault", "clear"}); }

void Server::set(const std::string& key, const std::string& value) const {
  dvsim({"set", key, value});
}

// temp_ is declared before the two paths and so is constructed first, as their initialisers need
// it. Both directories must exist before a run writes to them.
Workspace::Workspace() : tmp_(temp_.file("tmp")), scratch_(temp_.file("scratch")) {
  std::filesystem::create_directories(tmp_);
  std::filesystem::create_directories(scratch_);
}

// options is a copy, so the entries added here do not reach the caller's object.
Outcome Workspace::corvane(const std::vector<std::string>& args, RunOptions options) const {
  for (std::string& entry : temporaryDirectoryEnvironment(tmp_)) {
    options.env.push_back(std::move(entry));
  }
  return run(corvaneProgram(), args, scratch_, options);
}

// A final LF adds no empty line, but empty lines inside the text and duplicates are kept, so
// comparing two results also compares how often a line occurs. A CR before the LF stays in the
// line.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Call it after the run has ended; a second call returns only what was logged since. Each element
// is the full content of one file, and a missing dir throws.
std::vector<std::string> takeWrapperLog(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.push_back(testing::readFile(e.path().string()));
    std::filesystem::remove(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> clientFlags(const Server& server) {
  return {"--dvbin", dvsimProgram(), "-p", server.dir()};
}

}  // namespace corvane::reliability
