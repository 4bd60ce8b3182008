#pragma once
// The files and revisions of a simulated server, kept in five tables beside
// server.txt so that a command maps them and touches only the range it asks
// about instead of reading the whole model:
//
//   paths.bin     every depot file path followed by LF, in byte-wise order
//   files.bin     per file four little-endian u64: offset of its path in
//                 paths.bin, index of its first revision, the head-revision
//                 bytes of all files before it, and how many files before it
//                 have a deleting head revision; one extra record closes the table
//   sizes.bin     per revision a u32 byte size, revisions of a file in order 1..n
//   states.bin    per revision one byte: 0 present, 1 missing, 2 bad, 3 deleted
//   problems.bin  per missing or bad revision 24 bytes: its index in the
//                 revision table (low 56 bits) and state (high 8 bits), file
//                 index and revision number (two u32), and where its path lies
//                 in problem-paths.bin (offset << 16 | length)
//   problem-paths.bin  the paths of files with a missing or bad revision, each
//                 once, followed by LF
//
// Files sort by path, so every depot path spec is one contiguous run. A
// verify report needs only the problem tables: reporting 5% of a million
// revisions reads a few megabytes, not the paths of every file.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dvsim/model.h"
#include "dvsim/os.h"
#include "util/error.h"

namespace dvsim {

struct RevisionInit {
  Archive archive = Archive::Present;
  std::uint32_t size = 0;
};

struct Problem {
  std::uint32_t file;
  std::uint32_t rev;    ///< revision number, from 1
  std::uint64_t index;  ///< in the revision table
  Archive archive;
  std::string_view path;
};

/// Writes the tables in one pass; files must arrive in strictly increasing
/// byte-wise path order.
class StoreWriter {
 public:
  [[nodiscard]] static corvane::Result<StoreWriter> create(const std::string& dir);

  [[nodiscard]] corvane::Status addFile(std::string_view path,
                                        std::span<const RevisionInit> revisions);
  /// Closes the tables. Nothing is usable before this.
  [[nodiscard]] corvane::Status finish();

  [[nodiscard]] std::uint64_t files() const { return files_; }
  [[nodiscard]] std::uint64_t revisions() const { return revisions_; }
  [[nodiscard]] std::uint64_t problems() const { return problems_; }

 private:
  struct Table {
    os::File file;
    std::string buffer;
    std::int64_t offset = 0;
  };
  [[nodiscard]] corvane::Status put(Table& t, std::string_view bytes);
  [[nodiscard]] corvane::Status flush(Table& t);
  [[nodiscard]] corvane::Status putRecord();

  std::vector<Table> tables_;  // in the order of kStoreTables
  std::string lastPath_;
  std::uint64_t files_ = 0;
  std::uint64_t revisions_ = 0;
  std::uint64_t problems_ = 0;
  std::uint64_t pathBytes_ = 0;
  std::uint64_t problemPathBytes_ = 0;
  std::uint64_t bytesBefore_ = 0;
  std::uint64_t deletedBefore_ = 0;
};

/// The mapped tables; read only and safe to share between threads.
class Store {
 public:
  [[nodiscard]] static corvane::Result<Store> open(const std::string& dir);

  [[nodiscard]] std::uint64_t fileCount() const { return fileCount_; }
  [[nodiscard]] std::uint64_t revisionCount() const { return revisionCount_; }

  [[nodiscard]] std::string_view path(std::uint64_t file) const;
  [[nodiscard]] std::uint64_t firstRevision(std::uint64_t file) const { return field(file, 1); }
  [[nodiscard]] std::uint32_t revisionsOf(std::uint64_t file) const {
    return static_cast<std::uint32_t>(field(file + 1, 1) - field(file, 1));
  }
  /// Head-revision bytes of the files [from, to); a deleting head has none.
  [[nodiscard]] std::uint64_t headBytes(std::uint64_t from, std::uint64_t to) const {
    return field(to, 2) - field(from, 2);
  }
  /// How many of the files [from, to) are still there at the head: their
  /// head revision does not delete them.
  [[nodiscard]] std::uint64_t liveFiles(std::uint64_t from, std::uint64_t to) const {
    return (to - from) - (field(to, 3) - field(from, 3));
  }
  [[nodiscard]] bool headDeleted(std::uint64_t file) const {
    return archive(field(file + 1, 1) - 1) == Archive::Deleted;
  }
  [[nodiscard]] Archive archive(std::uint64_t revision) const {
    return static_cast<Archive>(states_.bytes()[revision]);
  }
  [[nodiscard]] std::uint32_t size(std::uint64_t revision) const;

  [[nodiscard]] std::uint64_t problemCount() const { return problemCount_; }
  [[nodiscard]] Problem problem(std::uint64_t i) const {
    const char* p = problems_.bytes().data() + i * 24;
    std::uint64_t index;
    std::uint32_t fileAndRev[2];
    std::uint64_t pathRef;
    std::memcpy(&index, p, 8);
    std::memcpy(fileAndRev, p + 8, 8);
    std::memcpy(&pathRef, p + 16, 8);
    return {fileAndRev[0], fileAndRev[1], index & ((1ULL << 56) - 1),
            static_cast<Archive>(index >> 56),
            std::string_view(problemPaths_.bytes().data() + (pathRef >> 16), pathRef & 0xFFFF)};
  }
  /// Index of the first problem whose file is at or after `file`.
  [[nodiscard]] std::uint64_t firstProblemOf(std::uint64_t file) const;

  /// Index of the first file whose path is not less than `path`.
  [[nodiscard]] std::uint64_t lowerBound(std::string_view path) const;
  /// Index of the first file at or after `from` whose path does not begin
  /// with `prefix`; `to`, when given, is known to lie at or after it.
  [[nodiscard]] std::uint64_t prefixEnd(std::uint64_t from, std::string_view prefix,
                                        std::uint64_t to = UINT64_MAX) const;
  /// The file a revision of the table belongs to.
  [[nodiscard]] std::uint64_t fileOfRevision(std::uint64_t revision) const;
  /// The file with exactly this path, or fileCount().
  [[nodiscard]] std::uint64_t find(std::string_view path) const;

 private:
  [[nodiscard]] std::uint64_t field(std::uint64_t record, int i) const;

  os::MappedFile paths_, files_, sizes_, states_, problems_, problemPaths_;
  std::uint64_t fileCount_ = 0;
  std::uint64_t revisionCount_ = 0;
  std::uint64_t problemCount_ = 0;
};

/// The table file names, for init and tests.
inline constexpr const char* kStoreTables[] = {"paths.bin",  "files.bin",    "sizes.bin",
                                               "states.bin", "problems.bin", "problem-paths.bin"};

}  // namespace dvsim
