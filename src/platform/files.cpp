// Portable part of files.h: lexical path handling and what is built on the
// platform files alone, shared by both platforms.
#include "platform/files.h"

#include <memory>
#include <vector>

#include "util/format.h"

namespace corvane::platform {

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool isSeparator(char c) { return c == '/' || (kWindows && c == '\\'); }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The volume at the start of a path: what no ".." climbs above and no
// clean-up changes but for its separators. On POSIX there is none.
struct Volume {
  std::size_t length = 0;
  // Root local device paths (\\?\...) reach the file system as they are:
  // "/" is a character there and "." and ".." are names, so nothing in
  // them may be cleaned.
  bool verbatim = false;
  // A UNC or device volume stands for a root: whatever follows is below it.
  bool rooted = false;
};

// End of the component that starts at i.
std::size_t componentEnd(const std::string& path, std::size_t i, bool verbatim) {
  while (i < path.size() && !(verbatim ? path[i] == '\\' : isSeparator(path[i]))) {
    ++i;
  }
  return i;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) {
      return false;
    }
  }
  return true;
}

// Drive letters ("C:"), UNC shares (\\server\share), local device paths
// (\\.\NAME, //?/NAME) and root local device paths (\\?\NAME); a device's
// UNC form (\\.\UNC\server\share, \\?\UNC\server\share) keeps server and
// share in the volume.
Volume volumeOf(const std::string& path) {
  if (!kWindows || path.size() < 2) {
    return {};
  }
  if (path[1] == ':' && isLetter(path[0])) {
    return {.length = 2};
  }
  if (!isSeparator(path[0]) || !isSeparator(path[1])) {
    return {};
  }
  const bool device = path.size() >= 3 && (path[2] == '.' || path[2] == '?') &&
                      (path.size() == 3 || isSeparator(path[3]));
  if (device) {
    const bool verbatim = path.starts_with("\\\\?\\");
    if (path.size() <= 4) {
      return {.length = path.size(), .verbatim = verbatim, .rooted = true};
    }
    std::size_t end = componentEnd(path, 4, verbatim);
    if (equalsIgnoringCase(std::string_view(path).substr(4, end - 4), "UNC")) {
      for (int part = 0; part < 2 && end < path.size(); ++part) {
        end = componentEnd(path, end + 1, verbatim);
      }
    }
    return {.length = end, .verbatim = verbatim, .rooted = true};
  }
  // \\server\share; three separators in a row are no server, just a root.
  if (path.size() == 2 || isSeparator(path[2])) {
    return {};
  }
  std::size_t end = componentEnd(path, 2, false);
  if (end < path.size()) {
    end = componentEnd(path, end + 1, false);
  }
  return {.length = end, .rooted = true};
}

// A verbatim path as it is, less trailing separators that do not end its root.
std::string trimVerbatim(const std::string& path, const Volume& vol) {
  std::size_t end = path.size();
  while (end > vol.length + 1 && path[end - 1] == '\\') {
    --end;
  }
  return path.substr(0, end);
}

}  // namespace

std::string cleanPath(const std::string& path) {
  const Volume vol = volumeOf(path);
  if (vol.verbatim) {
    return trimVerbatim(path, vol);
  }
  const char sep = kWindows ? '\\' : '/';
  std::string volume = path.substr(0, vol.length);
  for (char& c : volume) {
    if (isSeparator(c)) {
      c = sep;
    }
  }
  const std::string rest = path.substr(vol.length);
  if (vol.rooted && rest.find_first_not_of(kWindows ? "/\\" : "/") == std::string::npos) {
    // A share or device alone, or its root.
    return rest.empty() ? volume : volume + sep;
  }
  const bool rooted = vol.rooted || (!rest.empty() && isSeparator(rest[0]));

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
  const Volume vol = volumeOf(path);
  std::size_t end = path.size();
  while (end > vol.length && !(vol.verbatim ? path[end - 1] == '\\' : isSeparator(path[end - 1]))) {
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

Status TempFile::appendCopying(InputFile& from) {
  // Bounded, so that the memory it takes does not grow with the files.
  constexpr std::size_t kChunk = 256 * 1024;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    const std::size_t n = TRY(from.read(buffer.get(), kChunk));
    if (n == 0) {
      return ok();
    }
    TRY(write(std::string_view(buffer.get(), n)));
  }
}

Result<Published> TempFile::publishTo(const std::string& target, Replace replace) {
  if (replace == Replace::Yes) {
    TRY(checkReplaceable(target));
  }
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

Result<std::string> readWholeFile(const std::string& path, std::size_t maxBytes) {
  auto file = TRY(InputFile::open(path));
  std::string out;
  char buffer[65536];
  for (;;) {
    const std::size_t n = TRY(file.read(buffer, sizeof buffer));
    if (n == 0) {
      break;
    }
    if (n > maxBytes - out.size()) {
      return fail(errorf(ErrorKind::Io, "read %s: more than %d bytes", path,
                         static_cast<std::int64_t>(maxBytes)));
    }
    out.append(buffer, n);
  }
  TRY(file.close());
  return out;
}

}  // namespace corvane::platform
