#include "cli/argfile.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "util/format.h"
#include "util/strings.h"
#include "util/text_encoding.h"

namespace corvane::cli {

namespace {

std::string systemReason(int error, const char* fallback) {
  return error != 0 ? std::generic_category().message(error) : std::string(fallback);
}

Error wideText(const std::string& path, std::string_view problem) {
  return errorf(ErrorKind::Parse, "failed to read arguments from %q: the file %s", path, problem);
}

// A UTF-8 byte-order mark before the first line is no part of its argument.
// number counts the lines read before this one.
Status addLine(std::string& line, std::vector<std::string>& out, std::int64_t& number,
               const std::string& path) {
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  if (++number == 1) {
    if (const std::optional<std::string_view> problem = utf16Problem(line)) {
      return fail(wideText(path, *problem));
    }
    line.erase(0, line.size() - withoutByteOrderMark(line).size());
  }
  // A NUL would cut the argument short wherever it is used: a client's
  // command line, a file name.
  if (line.find('\0') != std::string::npos) {
    return fail(errorf(ErrorKind::Parse,
                       "failed to read arguments from %q: line %d contains a NUL byte", path,
                       number));
  }
  if (!trimUnicode(line).empty() && line.front() != '#') {
    out.push_back(std::move(line));
  }
  line.clear();
  return ok();
}

}  // namespace

Result<std::vector<std::string>> readArgumentFile(const std::string& path, std::size_t& budget) {
  std::ifstream in;
  errno = 0;
  try {
    // Paths are UTF-8 everywhere in the program; a char8_t path keeps them so
    // on systems whose narrow file names use another code page.
    const std::u8string name(reinterpret_cast<const char8_t*>(path.data()), path.size());
    in.open(std::filesystem::path(name), std::ios::binary);
  } catch (const std::exception& e) {
    return fail(errorf(ErrorKind::Io, "failed to open arguments file %q: %s", path, e.what()));
  }
  if (!in.is_open()) {
    const ErrorKind kind = errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io;
    return fail(errorf(kind, "failed to open arguments file %q: %s", path,
                       systemReason(errno, "cannot open file")));
  }
  std::vector<std::string> out;
  std::string line;
  std::int64_t lines = 0;
  char buffer[4096];
  while (true) {
    errno = 0;
    in.read(buffer, sizeof buffer);
    const std::streamsize n = in.gcount();
    if (static_cast<std::size_t>(n) > budget) {
      return fail(errorf(ErrorKind::LineTooLong, "failed to read arguments from %q: %s", path,
                         "argument files of more than 16 MiB"));
    }
    budget -= static_cast<std::size_t>(n);
    for (std::streamsize i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        TRY(addLine(line, out, lines, path));
        continue;
      }
      if (line.size() + 1 >= kMaxArgumentLineBytes) {
        // UTF-16 text has no byte 10 at the end of its every line.
        const std::optional<std::string_view> problem = utf16Problem(line);
        if (problem && lines == 0) {
          return fail(wideText(path, *problem));
        }
        return fail(errorf(ErrorKind::LineTooLong, "failed to read arguments from %q: %s", path,
                           "line too long"));
      }
      line += c;
    }
    if (in.bad()) {
      return fail(errorf(ErrorKind::Io, "failed to read arguments from %q: %s", path,
                         systemReason(errno, "read error")));
    }
    if (in.eof() || n == 0) {
      break;
    }
  }
  if (!line.empty()) {
    TRY(addLine(line, out, lines, path));
  }
  return out;
}

}  // namespace corvane::cli
