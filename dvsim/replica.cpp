/*
 * Keeps a simulated pull queue in files under a server's state directory and works out from the
 * clock which transfers are waiting, running or ended. Replica::open() takes the lock, loads the
 * header and lets catchUp() settle what ended since the last run; schedule() then adds transfers
 * in memory until commit() writes them. queue.bin holds a header and fixed-size entries,
 * overlay.bin one byte per revision. The live entries in the file split at started_ into window_,
 * kept in memory, and a later part known by its count and byte sums.
 */
#include "dvsim/replica.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/files.h"
#include "util/format.h"
#include "util/strings.h"

namespace dvsim {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;
using corvane::Status;
using corvane::platform::joinPath;

namespace {

constexpr char kMagic[8] = {'D', 'V', 'S', 'I', 'M', 'Q', '0', '1'};
constexpr std::int64_t kHeaderBytes = 4096;
constexpr std::size_t kMaxSlots = 256;
constexpr std::int64_t kEntryBytes = 40;
constexpr std::uint64_t kMarked = 1ULL << 63;
constexpr std::uint64_t kFailed = 1ULL << 62;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kChunk = 4096;
// The queue file is rewritten without its ended entries once they are many
// and make up more than half of it.
constexpr std::uint64_t kRewriteAt = 65536;

void putU64(char* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
std::uint64_t getU64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The two flags ride in the top bits of the revision, which must therefore stay below 2^62:
// revision 5, marked, is stored as 0x8000000000000005. The five 8-byte fields fill kEntryBytes
// exactly, and decodeEntry() reads them at the same offsets.
std::string encodeEntry(const Transfer& t) {
  char b[kEntryBytes];
  putU64(b, t.revision | (t.marked ? kMarked : 0) | (t.failed ? kFailed : 0));
  putU64(b + 8, t.bytes);
  putU64(b + 16, static_cast<std::uint64_t>(t.start));
  putU64(b + 24, static_cast<std::uint64_t>(t.finish));
  putU64(b + 32, t.bytesBefore);
  return {b, sizeof b};
}

Transfer decodeEntry(const char* b) {
  Transfer t;
  const std::uint64_t rev = getU64(b);
  t.revision = rev & ~(kMarked | kFailed);
  t.marked = (rev & kMarked) != 0;
  t.failed = (rev & kFailed) != 0;
  t.bytes = getU64(b + 8);
  t.start = static_cast<std::int64_t>(getU64(b + 16));
  t.finish = static_cast<std::int64_t>(getU64(b + 24));
  t.bytesBefore = getU64(b + 32);
  return t;
}

std::int64_t entryOffset(std::uint64_t i) {
  return kHeaderBytes + static_cast<std::int64_t>(i) * kEntryBytes;
}

}  // namespace

// The lock is taken before the queue is opened and read, and it moves into the returned Replica,
// so others that take the same lock stay out from load to commit. All times are compared with the
// now given here, which does not advance during the run.
Result<Replica> Replica::open(const std::string& serverDir, std::uint64_t revisionCount,
                              const Settings& settings, std::int64_t now) {
  Replica r;
  r.stateDir_ = joinPath(serverDir, "state");
  TRY(corvane::platform::createDirectories(r.stateDir_));
  r.revisionCount_ = revisionCount;
  r.now_ = now;
  r.msPerTransfer_ = settings.pullMsPerTransfer;
  r.bytesPerSecond_ = settings.pullBytesPerSecond;
  r.failEvery_ = settings.pullFailEvery;
  r.lock_ = TRY(os::FileLock::acquire(joinPath(r.stateDir_, "lock")));
  r.queue_ = TRY(os::File::open(joinPath(r.stateDir_, "queue.bin"), os::File::Mode::Create));
  TRY(r.load(settings));
  TRY(r.catchUp());
  return r;
}

Status Replica::load(const Settings& settings) {
  std::string header(kHeaderBytes, '\0');
  const std::size_t got = TRY(queue_.readAt(0, header.data(), header.size()));
  const auto slotCount = static_cast<std::size_t>(settings.pullConcurrency);
  // A new or shorter file, or one with another magic, counts as an empty queue; dirty_ makes
  // commit() write a full header.
  if (got < header.size() || std::memcmp(header.data(), kMagic, 8) != 0) {
    slots_.assign(slotCount, 0);
    dirty_ = true;
    return corvane::ok();
  }
  head_ = getU64(header.data() + 8);
  count_ = getU64(header.data() + 16);
  bytesEver_ = getU64(header.data() + 24);
  lastEnqueue_ = static_cast<std::int64_t>(getU64(header.data() + 32));
  scheduledEver_ = getU64(header.data() + 48);
  // The cap keeps the slot reads inside the header: 64 + 256 * 8 = 2112 of 4096 bytes.
  const std::size_t stored = std::min<std::size_t>(getU64(header.data() + 40), kMaxSlots);
  for (std::size_t i = 0; i < stored; ++i) {
    slots_.push_back(static_cast<std::int64_t>(getU64(header.data() + 64 + 8 * i)));
  }
  if (slots_.size() != slotCount) {
    // A changed concurrency keeps the slots that stay busy longest.
    std::sort(slots_.begin(), slots_.end(), std::greater<>());
    // Going from three slots that end at 5, 9 and 7 to two keeps 9 and 7. Added slots get 0, so
    // they are free at once.
    slots_.resize(slotCount, 0);
    dirty_ = true;
  }
  if (head_ > count_) {
    return fail(errorf(ErrorKind::Parse, "pull queue %s is damaged", queue_.path()));
  }
  return corvane::ok();
}

Result<std::vector<Transfer>> Replica::readEntries(std::uint64_t from, std::uint64_t n) {
  std::string bytes(static_cast<std::size_t>(n * kEntryBytes), '\0');
  const std::size_t got = TRY(queue_.readAt(entryOffset(from), bytes.data(), bytes.size()));
  if (got != bytes.size()) {
    return fail(errorf(ErrorKind::Parse, "pull queue %s is cut short", queue_.path()));
  }
  std::vector<Transfer> out;
  out.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) {
    out.push_back(decodeEntry(bytes.data() + i * kEntryBytes));
  }
  return out;
}

// Reads on from head_ to the first entry that starts after now_, marking the ended ones and
// collecting all started ones in window_. started_ is then the index of that later entry and
// startedBytesBefore_ its running byte sum; when there is none, they keep count_ and bytesEver_.
Status Replica::catchUp() {
  // Starts never decrease along the queue, so the entries that have started
  // by now are a run from head_; only those can have ended.
  window_.clear();
  std::uint64_t i = head_;
  started_ = count_;
  startedBytesBefore_ = bytesEver_;
  while (i < count_) {
    const std::uint64_t n = std::min(kChunk, count_ - i);
    std::vector<Transfer> chunk = TRY(readEntries(i, n));
    bool beyond = false;
    for (Transfer& t : chunk) {
      if (t.start > now_) {
        started_ = i;
        startedBytesBefore_ = t.bytesBefore;
        beyond = true;
        break;
      }
      if (t.finish <= now_ && !t.marked) {
        // The overlay is written before the entry's mark. A client killed in between finds the
        // entry unmarked next time and writes the same byte again; in the other order the revision
        // would stay Queued.
        TRY(writeOverlay(t.revision, Overlay::Transferred));
        t.marked = true;
        TRY(queue_.writeAt(entryOffset(i), encodeEntry(t)));
      }
      window_.push_back(t);
      ++i;
    }
    if (beyond) {
      break;
    }
  }
  std::size_t ended = 0;
  // head_ passes only an unbroken run of ended entries. With finish times 50, 30 and 40 at now_
  // 45, the last two are marked but stay in window_ behind the first. A failed transfer finishes
  // at kNever, so head_ stops in front of it.
  while (ended < window_.size() && window_[ended].finish <= now_) {
    ++ended;
  }
  if (ended > 0) {
    window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(ended));
    head_ += ended;
    dirty_ = true;
  }
  if (head_ == count_ && count_ > 0) {
    head_ = count_ = 0;
    started_ = 0;
    // The header goes first: if the client were killed after cutting the file but before this
    // write, the old header would promise entries that are gone.
    TRY(writeHeader());
    TRY(queue_.resize(kHeaderBytes));
    dirty_ = true;
  } else if (head_ >= kRewriteAt && head_ * 2 > count_) {
    TRY(rewrite());
  }
  return corvane::ok();
}

// catchUp() calls this only when head_ * 2 > count_, so the copy ends below the old live entries:
// with head_ 70000 and count_ 100000, entries 70000 to 99999 move to 0 to 29999. Until
// writeHeader() the old header still describes entries left untouched.
Status Replica::rewrite() {
  // Moving the live entries to the front in place is safe: the destination
  // always lies below the source, and we hold the lock.
  const std::uint64_t live = count_ - head_;
  for (std::uint64_t done = 0; done < live;) {
    const std::uint64_t n = std::min(kChunk, live - done);
    std::string bytes(static_cast<std::size_t>(n * kEntryBytes), '\0');
    TRY(queue_.readAt(entryOffset(head_ + done), bytes.data(), bytes.size()));
    TRY(queue_.writeAt(entryOffset(done), bytes));
    done += n;
  }
  started_ -= head_;
  count_ = live;
  head_ = 0;
  TRY(writeHeader());
  TRY(queue_.resize(entryOffset(count_)));
  dirty_ = true;
  return corvane::ok();
}

Status Replica::openOverlay() {
  // Tests overlayWritable_ and not overlayOpen_, because readOverlay() may have opened the file
  // for reading only; that handle is then replaced.
  if (overlayWritable_) {
    return corvane::ok();
  }
  overlay_ = TRY(os::File::open(joinPath(stateDir_, "overlay.bin"), os::File::Mode::Create));
  overlayWritable_ = true;
  const std::int64_t size = TRY(overlay_.size());
  if (size < static_cast<std::int64_t>(revisionCount_)) {
    TRY(overlay_.resize(static_cast<std::int64_t>(revisionCount_)));
  }
  overlayOpen_ = true;
  return corvane::ok();
}

Status Replica::writeOverlay(std::uint64_t revision, Overlay value) {
  if (revision >= revisionCount_) {
    return corvane::ok();  // a model made anew under an old queue
  }
  TRY(openOverlay());
  const char b = static_cast<char>(value);
  return overlay_.writeAt(static_cast<std::int64_t>(revision), std::string_view(&b, 1));
}

// Leaves out empty when count is 0 or no overlay file exists. Otherwise out holds count bytes, and
// those beyond the end of the file stay 0.
Status Replica::readOverlay(std::uint64_t first, std::uint64_t count,
                            std::vector<std::uint8_t>& out) {
  out.clear();
  if (count == 0) {
    return corvane::ok();
  }
  if (!overlayOpen_) {
    auto f = os::File::open(joinPath(stateDir_, "overlay.bin"), os::File::Mode::Read);
    if (!f) {
      if (f.error().is(ErrorKind::NotFound)) {
        return corvane::ok();  // nothing was ever queued
      }
      return fail(f.error());
    }
    overlay_ = std::move(*f);
    overlayOpen_ = true;
  }
  out.assign(static_cast<std::size_t>(count), 0);
  TRY(overlay_.readAt(static_cast<std::int64_t>(first), reinterpret_cast<char*>(out.data()),
                      out.size()));
  return corvane::ok();
}

Result<Overlay> Replica::overlayAt(std::uint64_t revision) {
  std::vector<std::uint8_t> one;
  TRY(readOverlay(revision, 1, one));
  return one.empty() ? Overlay::AsModel : static_cast<Overlay>(one[0]);
}

Status Replica::schedule(std::uint64_t revision, std::uint64_t bytes) {
  // Marked queued only by commit(), once the transfer is in the queue: a
  // client killed in between (at a deadline, by corvane's interrupt) leaves
  // the revision as it was, to be scheduled again, as a real server's
  // transaction would, never marked queued without a transfer.
  std::int64_t duration = msPerTransfer_ * 1'000'000;
  // With 100 ms per transfer and 10,000,000 bytes per second, 5,000,000 bytes take 100,000,000 +
  // 500,000,000 ns, or 0.6 s.
  if (bytesPerSecond_ > 0) {
    duration += static_cast<std::int64_t>(bytes * 1'000'000'000ULL /
                                          static_cast<std::uint64_t>(bytesPerSecond_));
  }
  const std::int64_t enqueued = std::max(now_, lastEnqueue_);
  // The slot that frees first takes the transfer. With two free slots at time 100 and durations of
  // 10, the first two transfers run from 100 to 110 and the third starts at 110.
  auto slot = std::min_element(slots_.begin(), slots_.end());
  Transfer t;
  t.revision = revision;
  t.bytes = bytes;
  // A failing transfer starts where the next one would, so starts never
  // decrease along the queue, but it keeps no slot busy.
  t.start = std::max(enqueued, *slot);
  ++scheduledEver_;
  // With failEvery_ 3, transfers 3, 6 and 9 fail, counted across runs through the header; 0 turns
  // this off.
  t.failed = failEvery_ > 0 && scheduledEver_ % static_cast<std::uint64_t>(failEvery_) == 0;
  t.finish = t.failed ? kNever : t.start + duration;
  if (!t.failed) {
    *slot = t.finish;
  }
  t.bytesBefore = bytesEver_;
  bytesEver_ += bytes;
  lastEnqueue_ = enqueued;
  appended_.push_back(t);
  dirty_ = true;
  return corvane::ok();
}

// Entries that ended behind a running one are still in window_, so add() filters them out. Failed
// transfers count in the totals but not as active.
QueueStatus Replica::status() const {
  QueueStatus s;
  auto add = [&](const Transfer& t) {
    if (t.finish <= now_) {
      return;
    }
    s.total += 1;
    s.totalBytes += t.bytes;
    if (t.start <= now_ && !t.failed) {
      s.active += 1;
      s.activeBytes += t.bytes;
    }
  };
  for (const Transfer& t : window_) {
    add(t);
  }
  // The file's entries after the window all start later than now: queued,
  // not active, and their bytes are a difference of running sums.
  const std::uint64_t fileEnd = appended_.empty() ? bytesEver_ : appended_.front().bytesBefore;
  s.total += static_cast<std::int64_t>(count_ - started_);
  s.totalBytes += fileEnd - startedBytesBefore_;
  for (const Transfer& t : appended_) {
    add(t);
  }
  return s;
}

Result<std::vector<Transfer>> Replica::pending(std::size_t limit) {
  std::vector<Transfer> out;
  for (const Transfer& t : window_) {
    if (out.size() < limit && t.finish > now_) {
      out.push_back(t);
    }
  }
  // These entries start after now_, so they need no finish test. Taking them between window_ and
  // appended_ keeps the result in queue order.
  for (std::uint64_t i = started_; i < count_ && out.size() < limit;) {
    const std::uint64_t n = std::min<std::uint64_t>({kChunk, count_ - i, limit - out.size()});
    for (const Transfer& t : TRY(readEntries(i, n))) {
      out.push_back(t);
    }
    i += n;
  }
  for (const Transfer& t : appended_) {
    if (out.size() < limit && t.finish > now_) {
      out.push_back(t);
    }
  }
  return out;
}

// Uses the same lock file as Replica::open(). A thread that still holds a Replica for this
// serverDir would wait for itself here.
Result<os::FileLock> lockState(const std::string& serverDir) {
  const std::string dir = joinPath(serverDir, "state");
  TRY(corvane::platform::createDirectories(dir));
  return os::FileLock::acquire(joinPath(dir, "lock"));
}

// Returns how often key was counted before this call and stores one more. Each line of
// counters.txt is a count, a tab and a key: a stored 3 is returned and written back as 4 at the
// end of the file, and an unknown key returns 0. The key must not contain a line feed.
Result<std::int64_t> countFaultRun(const std::string& serverDir, const std::string& key) {
  os::FileLock lock = TRY(lockState(serverDir));
  const std::string path = joinPath(joinPath(serverDir, "state"), "counters.txt");
  std::string text;
  if (auto r = corvane::platform::readWholeFile(path); r) {
    text = std::move(*r);
  } else if (!r.error().is(ErrorKind::NotFound)) {
    return fail(r.error());
  }
  std::string out;
  std::int64_t before = 0;
  for (std::string_view line : corvane::split(text, '\n')) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      continue;
    }
    if (line.substr(tab + 1) == key) {
      const std::string_view n = line.substr(0, tab);
      std::from_chars(n.data(), n.data() + n.size(), before);
      continue;
    }
    out += std::string(line) + "\n";
  }
  out += std::to_string(before + 1) + "\t" + key + "\n";
  os::File f = TRY(os::File::open(path, os::File::Mode::Truncate));
  TRY(f.writeAt(0, out));
  return before;
}

// New entries are written beyond count_ and join the queue only when the header carries the raised
// count; the Queued marks come last. A client killed before the header write leaves the old queue
// in force.
Status Replica::commit() {
  if (!dirty_) {
    return corvane::ok();
  }
  std::string entries;
  for (Transfer& t : appended_) {
    entries += encodeEntry(t);
  }
  if (!entries.empty()) {
    TRY(queue_.writeAt(entryOffset(count_), entries));
  }
  // When the window reaches the end of the file the new entries join it,
  // since some of them may have started already; otherwise they start after
  // the file's later entries and join the part counted by running sums.
  if (started_ == count_) {
    window_.insert(window_.end(), appended_.begin(), appended_.end());
    started_ += appended_.size();
    startedBytesBefore_ = bytesEver_;
  }
  // Raised only now, because the write offset and the started_ test above need the old count.
  count_ += appended_.size();
  TRY(writeHeader());
  for (const Transfer& t : appended_) {
    TRY(writeOverlay(t.revision, Overlay::Queued));
  }
  appended_.clear();
  dirty_ = false;
  return corvane::ok();
}

Status Replica::writeHeader() {
  std::string header(kHeaderBytes, '\0');
  std::memcpy(header.data(), kMagic, 8);
  putU64(header.data() + 8, head_);
  putU64(header.data() + 16, count_);
  putU64(header.data() + 24, bytesEver_);
  putU64(header.data() + 32, static_cast<std::uint64_t>(lastEnqueue_));
  putU64(header.data() + 40, slots_.size());
  putU64(header.data() + 48, scheduledEver_);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    putU64(header.data() + 64 + 8 * i, static_cast<std::uint64_t>(slots_[i]));
  }
  return queue_.writeAt(0, header);
}

// Emptying the queue file comes first, so a client killed after it leaves no header and load()
// starts with an empty queue. overlay_ is closed before its file is removed. The number of slots
// stays as it is, and commit() writes the fresh header.
Status Replica::reset() {
  TRY(queue_.resize(0));
  head_ = count_ = bytesEver_ = 0;
  lastEnqueue_ = 0;
  scheduledEver_ = 0;
  std::fill(slots_.begin(), slots_.end(), 0);
  window_.clear();
  appended_.clear();
  started_ = 0;
  startedBytesBefore_ = 0;
  overlay_ = os::File();
  overlayOpen_ = false;
  overlayWritable_ = false;
  for (const char* name : {"overlay.bin", "counters.txt"}) {
    auto st = corvane::platform::removeFile(joinPath(stateDir_, name));
    if (!st && !st.error().is(ErrorKind::NotFound)) {
      return st;
    }
  }
  dirty_ = true;
  return commit();
}

}  // namespace dvsim
