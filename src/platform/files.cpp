// Portable part of files.h: lexical path handling and what is built on the
// platform files alone, shared by both platforms.
#include "platform/files.h"

#include <vector>

namespace corvane::platform {

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool isSeparator(char c) { return c == '/' || (kWindows && c == '\\'); }

// Length of a leading volume name such as "C:" (Windows only).
std::size_t volumeLength(const std::string& path) {
  if (kWindows && path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  return 0;
}

}  // namespace

std::string cleanPath(const std::string& path) {
  const std::size_t vol = volumeLength(path);
  const std::string volume = path.substr(0, vol);
  const std::string rest = path.substr(vol);
  const char sep = kWindows ? '\\' : '/';
  const bool rooted = !rest.empty() && isSeparator(rest[0]);

  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) {
      ++i;
    }
    const std::size_t start = i;
    while (i < rest.size() && !isSeparator(rest[i])) {
      ++i;
    }
    const std::string part = rest.substr(start, i - start);
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = volume;
  if (rooted) {
    out += sep;
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      out += sep;
    }
    out += parts[k];
  }
  if (out.empty() || out == volume) {
    out += rooted ? "" : ".";
  }
  return out;
}

std::string directoryOf(const std::string& path) {
  std::size_t end = path.size();
  const std::size_t vol = volumeLength(path);
  while (end > vol && !isSeparator(path[end - 1])) {
    --end;
  }
  return cleanPath(path.substr(0, end));
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) {
    return name;
  }
  if (isSeparator(dir.back())) {
    return dir + name;
  }
  return dir + (kWindows ? '\\' : '/') + name;
}

Result<Published> TempFile::publishTo(const std::string& target, Replace replace) {
  TRY(sync());
  // Opened before the rename: a directory that can be written but not read
  // fails the publication while nothing has changed, instead of after the
  // file is already in place under its final name.
  DirectoryHandle dir = TRY(DirectoryHandle::open(directoryOf(target)));
  TRY(close());
  TRY(replace == Replace::Yes ? renameReplace(path_, target) : renameNoReplace(path_, target));
  present_ = false;
  // The rename is durable only once the directory holding it is flushed. It
  // has happened all the same, so a failed flush is no failure of the
  // publication: reporting one would have a rerun refuse the file as existing.
  Published out;
  if (Status flushed = dir.sync(); !flushed) {
    out.unflushed = std::move(flushed).error();
  }
  return out;
}

Status checkPublishable(const std::string& dir, std::string_view pattern) {
  TRY(TempFile::create(dir, pattern)).discard();
  TRY(DirectoryHandle::open(dir));
  return ok();
}

Result<std::string> readWholeFile(const std::string& path) {
  auto file = TRY(InputFile::open(path));
  std::string out;
  char buffer[65536];
  for (;;) {
    const std::size_t n = TRY(file.read(buffer, sizeof buffer));
    if (n == 0) {
      break;
    }
    out.append(buffer, n);
  }
  TRY(file.close());
  return out;
}

}  // namespace corvane::platform
