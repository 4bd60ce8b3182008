/*
 * Writes the model tables in one pass and later maps them for lookups. The writer buffers rows per
 * table and puts a record of its running totals into files.bin ahead of each file; finish adds a
 * closing record and flushes the rest, so it must come last. The reader checks table sizes against
 * that closing record, then answers by indexing fixed-width records or by binary search, which
 * relies on the path order addFile enforces.
 */
#include "dvsim/store.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "util/format.h"

namespace dvsim {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;
using corvane::Status;

namespace {

constexpr std::size_t kRecordBytes = 32;
constexpr std::size_t kProblemBytes = 24;
constexpr std::size_t kMaxPath = 65535;
constexpr std::size_t kFlushAt = 1 << 20;

// Positions in tables_, which create fills from kStoreTables, so both must keep the same order.
enum TableIndex { kPaths, kFiles, kSizes, kStates, kProblems, kProblemPaths };

void appendU64(std::string& out, std::uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  out.append(b, 8);
}

void appendU32(std::string& out, std::uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  out.append(b, 4);
}

// The tables are little-endian, as is every machine dvsim runs on; a plain
// load is therefore the decoding.
std::uint64_t loadU64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint32_t loadU32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// ---- StoreWriter

Result<StoreWriter> StoreWriter::create(const std::string& dir) {
  StoreWriter w;
  for (const char* name : kStoreTables) {
    Table t;
    t.file = TRY(os::File::open(corvane::platform::joinPath(dir, name), os::File::Mode::Truncate));
    w.tables_.push_back(std::move(t));
  }
  return w;
}

// Offset and buffer change only after the write succeeds, so a failed flush drops no buffered
// bytes.
Status StoreWriter::flush(Table& t) {
  if (!t.buffer.empty()) {
    TRY(t.file.writeAt(t.offset, t.buffer));
    t.offset += static_cast<std::int64_t>(t.buffer.size());
    t.buffer.clear();
  }
  return corvane::ok();
}

Status StoreWriter::put(Table& t, std::string_view bytes) {
  t.buffer.append(bytes);
  if (t.buffer.size() >= kFlushAt) {
    return flush(t);
  }
  return corvane::ok();
}

// Records the totals as they stand before the next file, so it must run before addFile advances
// them. Files with 2 and 3 revisions get first-revision fields 0 and 2, and the closing record
// gets 5.
Status StoreWriter::putRecord() {
  std::string rec;
  appendU64(rec, pathBytes_);
  appendU64(rec, revisions_);
  appendU64(rec, bytesBefore_);
  appendU64(rec, deletedBefore_);
  return put(tables_[kFiles], rec);
}

// The checks come before the first put, so a rejected file leaves tables and totals untouched. An
// LF would split the path's line, a longer path would overflow the 16 length bits of a problem
// record, and the file index there has 32 bits.
Status StoreWriter::addFile(std::string_view path, std::span<const RevisionInit> revisions) {
  if (files_ > 0 && path <= lastPath_) {
    return fail(errorf(ErrorKind::Other, "store: %q does not sort after %q", path, lastPath_));
  }
  if (revisions.empty() || path.size() > kMaxPath || path.find('\n') != std::string_view::npos) {
    return fail(errorf(ErrorKind::Other, "store: bad file %q", path));
  }
  if (files_ >= 0xFFFFFFFFu) {
    return fail(ErrorKind::Other, "store: too many files");
  }
  TRY(putRecord());
  std::string line(path);
  line += '\n';
  TRY(put(tables_[kPaths], line));
  pathBytes_ += line.size();

  std::string sizes;
  std::string states;
  std::string problems;
  std::uint32_t rev = 0;
  // The length leaves out the LF: a 7-byte path at offset 20 gives 20 * 65536 + 7 = 1310727.
  const std::uint64_t pathRef = problemPathBytes_ << 16 | path.size();
  for (const RevisionInit& r : revisions) {
    ++rev;
    appendU32(sizes, r.size);
    states += static_cast<char>(r.archive);
    if (r.archive == Archive::Missing || r.archive == Archive::Bad) {
      // rev is already counted up here, so after 10 earlier revisions this file's third one gets
      // index 12.
      appendU64(problems, (revisions_ + rev - 1) | static_cast<std::uint64_t>(r.archive) << 56);
      appendU32(problems, static_cast<std::uint32_t>(files_));
      appendU32(problems, rev);
      appendU64(problems, pathRef);
      ++problems_;
    }
  }
  TRY(put(tables_[kSizes], sizes));
  TRY(put(tables_[kStates], states));
  if (!problems.empty()) {
    TRY(put(tables_[kProblems], problems));
    TRY(put(tables_[kProblemPaths], line));
    problemPathBytes_ += line.size();
  }
  revisions_ += revisions.size();
  bytesBefore_ += revisions.back().size;
  deletedBefore_ += revisions.back().archive == Archive::Deleted ? 1 : 0;
  ++files_;
  lastPath_.assign(path);
  return corvane::ok();
}

// The closing record lets the reader use field(file + 1) for the last file too. Call this once,
// after the last addFile, as it empties tables_.
Status StoreWriter::finish() {
  TRY(putRecord());
  for (Table& t : tables_) {
    TRY(flush(t));
  }
  tables_.clear();
  return corvane::ok();
}

// ---- Store

Result<Store> Store::open(const std::string& dir) {
  Store s;
  os::MappedFile* maps[] = {&s.paths_,  &s.files_,    &s.sizes_,
                            &s.states_, &s.problems_, &s.problemPaths_};
  for (std::size_t i = 0; i < std::size(maps); ++i) {
    auto m = os::MappedFile::open(corvane::platform::joinPath(dir, kStoreTables[i]));
    if (!m) {
      return fail(errorf("open the model tables: %w", m.error()));
    }
    *maps[i] = std::move(*m);
  }
  const std::size_t recordBytes = s.files_.bytes().size();
  if (recordBytes < kRecordBytes || recordBytes % kRecordBytes != 0) {
    return fail(errorf(ErrorKind::Parse, "model table files.bin in %s is damaged", dir));
  }
  // The closing record is no file: 96 bytes hold three records but two files, and an empty store
  // still has one record.
  s.fileCount_ = recordBytes / kRecordBytes - 1;
  s.revisionCount_ = s.field(s.fileCount_, 1);
  s.problemCount_ = s.problems_.bytes().size() / kProblemBytes;
  if (s.states_.bytes().size() != s.revisionCount_ ||
      s.sizes_.bytes().size() != s.revisionCount_ * 4 ||
      s.field(s.fileCount_, 0) != s.paths_.bytes().size()) {
    return fail(errorf(ErrorKind::Parse, "model tables in %s do not fit together", dir));
  }
  return s;
}

std::uint64_t Store::field(std::uint64_t record, int i) const {
  return loadU64(files_.bytes().data() + record * kRecordBytes + static_cast<std::size_t>(i) * 8);
}

// The caller keeps file below fileCount_, since the record after it is read as well. Offsets 0 and
// 8 give a path of 7 bytes.
std::string_view Store::path(std::uint64_t file) const {
  const std::uint64_t from = field(file, 0);
  const std::uint64_t to = field(file + 1, 0) - 1;  // less its LF
  return paths_.bytes().substr(from, to - from);
}

std::uint32_t Store::size(std::uint64_t revision) const {
  return loadU32(sizes_.bytes().data() + revision * 4);
}

std::uint64_t Store::firstProblemOf(std::uint64_t file) const {
  std::uint64_t lo = 0;
  std::uint64_t hi = problemCount_;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    // The file index sits at byte 8 of a problem record and never decreases, as addFile appends in
    // file order. With problems in files 2, 2 and 5, asking for file 3 gives 2.
    if (loadU32(problems_.bytes().data() + mid * kProblemBytes + 8) < file) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::uint64_t Store::lowerBound(std::string_view p) const {
  std::uint64_t lo = 0;
  std::uint64_t hi = fileCount_;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (path(mid) < p) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::uint64_t Store::prefixEnd(std::uint64_t from, std::string_view prefix,
                               std::uint64_t to) const {
  // Paths with a common prefix are contiguous, so the run ends at the first
  // path that does not begin with it. Galloping from the start first keeps
  // the probes of a short run near it, on pages a listing touches anyway.
  std::uint64_t lo = from;
  std::uint64_t hi = std::min(to, fileCount_);
  // A matching probe moves lo up and doubles the step; the first miss becomes hi. For a run from
  // 10 to 15 the probes are 11, 13 and 17, and the search between 13 and 17 ends at 16.
  for (std::uint64_t step = 1; lo + step < hi; step *= 2) {
    if (!path(lo + step).starts_with(prefix)) {
      hi = lo + step;
      break;
    }
    lo += step;
  }
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (path(mid).starts_with(prefix)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::uint64_t Store::fileOfRevision(std::uint64_t revision) const {
  std::uint64_t lo = 0;
  std::uint64_t hi = fileCount_;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    // addFile refuses a file without revisions, so first revisions strictly increase. With starts
    // 0 and 2 and a closing 5, revision 2 belongs to file 1.
    if (firstRevision(mid + 1) <= revision) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::uint64_t Store::find(std::string_view p) const {
  const std::uint64_t i = lowerBound(p);
  // The bound is tested first because lowerBound gives fileCount_ when every path sorts before p,
  // and that index has no path.
  return i < fileCount_ && path(i) == p ? i : fileCount_;
}

}  // namespace dvsim
