#pragma once
// File system operations the phases need, with failures as values that carry
// the path and the system's reason ("open /x/revs.txt: No such file or directory").

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/owned_handle.h"
#include "util/error.h"

namespace corvane::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
/// Whether files carry POSIX permission bits (on Windows, ACLs do that job).
inline constexpr bool kPermissionBits = false;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr bool kPermissionBits = true;
#endif

/// Whether anything (file, directory, other) exists at the path. Fails only
/// when the lookup fails for another reason than the path not existing.
[[nodiscard]] Result<bool> pathExists(const std::string& path);

/// Whether a directory itself (not a link to one) is at the path; false when
/// nothing is there. Fails as pathExists does.
[[nodiscard]] Result<bool> isDirectory(const std::string& path);

/// The path with the symbolic links at its last element followed, a chain of
/// them to its end, so that two names of one file give one path: a link's
/// relative target counts from the link's directory, and a link whose target
/// does not exist yet gives that target. The path itself when no link is at
/// its last element, or when the name cannot be looked at (the caller's own
/// use of the path then reports why). Fails when the links go round in a
/// loop or cannot be read. On Windows, where links to files are rare and need
/// privileges to make, the path as it is.
[[nodiscard]] Result<std::string> followLinks(const std::string& path);

/// The path made absolute against the working directory, in clean form
/// (no "." or ".." elements, no doubled separators, no trailing separator).
[[nodiscard]] Result<std::string> absolutePath(const std::string& path);

/// The directory part of a path, cleaned: "." for a bare file name.
[[nodiscard]] std::string directoryOf(const std::string& path);

/// Lexical clean-up of a path: "a//b/./c/.." gives "a/b"; "" gives ".". On
/// Windows a leading volume stays whole and nothing climbs above it: a drive
/// (C:), a UNC share (\\server\share, its separators made backslashes) and a
/// local device (\\.\NAME, \\.\UNC\server\share); a root local device path
/// (\\?\...) reaches the file system as it is, so it loses only trailing
/// backslashes.
[[nodiscard]] std::string cleanPath(const std::string& path);

/// Whether two absolute, clean paths name the same file as far as their texts
/// tell: byte for byte on POSIX, where names are case-sensitive; on Windows
/// without regard to letter case, as its file systems compare names.
[[nodiscard]] bool samePath(const std::string& a, const std::string& b);

/// Joins a directory and a name with the platform's separator.
[[nodiscard]] std::string joinPath(const std::string& dir, const std::string& name);

/// Creates the directory and any missing parents (rwxr-xr-x where the
/// platform has permission bits). An existing directory is no failure.
[[nodiscard]] Status createDirectories(const std::string& dir);

/// Moves a file onto a target in one step, replacing a file already there.
[[nodiscard]] Status renameReplace(const std::string& from, const std::string& to);

/// Moves a file to a name where nothing may be yet, in one step: whatever
/// appears at the target meanwhile is never replaced, and the move then fails
/// with kind AlreadyExists. Where the file system cannot rename without
/// replacing (POSIX), a hard link is made under the target name, which fails
/// the same way, and the old name is removed.
[[nodiscard]] Status renameNoReplace(const std::string& from, const std::string& to);

/// That hard link and removal on their own (POSIX only), so that a test can
/// drive them where every file system at hand has the rename.
[[nodiscard]] Status linkThenUnlink(const std::string& from, const std::string& to);

/// Whether a publication may replace what the path names: nothing (a dangling
/// symbolic link included) or a regular file, also behind symbolic links.
/// Anything else, a directory, a FIFO or a device such as /dev/null, fails
/// with kind Io, "PATH is not a regular file": a rename would put the file
/// published in its place, and reading it could block or never end.
[[nodiscard]] Status checkReplaceable(const std::string& path);

/// Removes a file. NotFound when it did not exist.
[[nodiscard]] Status removeFile(const std::string& path);

/// A directory held open so that its entries can be flushed to disk, which a
/// rename inside it needs to survive a crash. Where the platform has no such
/// notion (Windows journals them itself) it holds nothing and flushes nothing.
class DirectoryHandle {
 public:
  /// Fails when the directory cannot be opened, as one that can be written but
  /// not read cannot be on POSIX.
  [[nodiscard]] static Result<DirectoryHandle> open(const std::string& dir);

  /// Flushes the directory's entries; a file system that cannot flush a
  /// directory at all is no failure.
  [[nodiscard]] Status sync();

 private:
  DirectoryHandle(std::intptr_t handle, std::string path)
      : handle_(handle), path_(std::move(path)) {}

  OwnedHandle handle_;
  std::string path_;
};

/// Whether a publication may replace what is already at its target.
enum class Replace { No, Yes };

/// A publication that succeeded: the file is in place under its final name.
struct Published {
  /// Set when the directory could not be flushed after the rename: a crash
  /// soon after may then undo the rename (never tear the file). The caller
  /// reports it as a warning; the publication itself stands.
  std::optional<Error> unflushed;
};

/// Checks, before long work, that a file can be published in dir: creates a
/// temporary file of the pattern there and removes it again, and opens the
/// directory as publishing does. The directory itself must exist.
[[nodiscard]] Status checkPublishable(const std::string& dir, std::string_view pattern);

/// The system's directory for temporary files.
[[nodiscard]] std::string temporaryDirectory();

/// Reads a whole file of at most maxBytes bytes; a larger one (or a device
/// that never ends) fails, kind Io, "read PATH: more than N bytes". Files
/// from outside are read with a bound of their kind; only the simulator
/// reads its own files without one.
[[nodiscard]] Result<std::string> readWholeFile(
    const std::string& path, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

class InputFile;

/// A new file created exclusively (an existing name is never opened or
/// followed) with owner-only permissions, named from a pattern whose "*"
/// becomes a random part. The destructor closes it and removes it unless it
/// was renamed away by commitTo.
class TempFile {
 public:
  [[nodiscard]] static Result<TempFile> create(const std::string& dir, std::string_view pattern);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  [[nodiscard]] const std::string& path() const { return path_; }
  /// Writes all of data (short writes are continued).
  [[nodiscard]] Status write(std::string_view data);
  /// Appends the rest of `from`, from its position to its end. Where the
  /// system can move the bytes itself (copy_file_range on Linux) they never
  /// pass through this process; elsewhere, or where the two files' file
  /// systems refuse, they go through a buffer of a fixed size. A failure
  /// names both files and the system's reason; what was appended before it
  /// stays in the file.
  [[nodiscard]] Status append(InputFile& from);
  /// Flushes the file's data to disk.
  [[nodiscard]] Status sync();
  /// Closes the file; it stays on disk until the destructor or commitTo.
  [[nodiscard]] Status close();
  /// Closes the file if still open, then renames it onto target. After
  /// success nothing is left to remove.
  [[nodiscard]] Status commitTo(const std::string& target);
  /// Publishes the file at target so that a crash can never leave a short or
  /// empty file under the final name: flushes the data to disk, opens the
  /// target's directory, closes, renames onto target in one step (with
  /// Replace::No only where nothing is there yet: AlreadyExists otherwise,
  /// and what is there stays), then flushes the directory where the platform
  /// needs that. Every failure leaves the target as it was; a failed flush of
  /// the directory after the rename is reported in Published, not as one.
  [[nodiscard]] Result<Published> publishTo(const std::string& target, Replace replace);
  /// Closes (ignoring errors) and removes the file now.
  void discard();

 private:
  TempFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  /// append through a buffer, on every platform.
  [[nodiscard]] Status appendCopying(InputFile& from);

  OwnedHandle handle_;
  std::string path_;
  bool present_ = true;
};

/// Which file a name led to: the same for every open of one file, different
/// once the name belongs to another (renamed over it, or removed and made
/// again). Device and inode on POSIX; volume serial number and file index on
/// Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileInfo {
  std::int64_t size = 0;
  FileIdentity identity;
  /// When the file's data last changed, in nanoseconds since 1970-01-01 UTC
  /// (as fine as the file system keeps it).
  std::int64_t modifiedNs = 0;
};

/// A file opened for sequential reading; closed by the destructor.
class InputFile {
 public:
  [[nodiscard]] static Result<InputFile> open(const std::string& path);

  /// Positions at a byte offset from the start; beyond the end is allowed.
  [[nodiscard]] Status seek(std::int64_t offset);
  /// Reads up to n bytes; 0 at the end of the file.
  [[nodiscard]] Result<std::size_t> read(char* buffer, std::size_t n);
  [[nodiscard]] Status close();
  [[nodiscard]] const std::string& path() const { return path_; }
  /// The open file's size now and which file it is.
  [[nodiscard]] Result<FileInfo> info() const;

 private:
  friend class TempFile;  // append hands the descriptor to the system
  InputFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  OwnedHandle handle_;
  std::string path_;
};

}  // namespace corvane::platform
