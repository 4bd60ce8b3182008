#include "paths/stream_groups.h"

#include <algorithm>
#include <optional>

#include "client/list_files.h"
#include "util/format.h"

namespace corvane::paths {
namespace {

// Estimates and counts are never negative. A product or sum beyond the 64-bit
// range is nullopt (StreamLinePacker::Weight), which is larger than any
// maximum.
using Weight = StreamLinePacker::Weight;

Weight product(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? Weight{} : Weight{r};
}

Weight plus(Weight a, Weight b) {
  std::int64_t r = 0;
  return !a || !b || __builtin_add_overflow(*a, *b, &r) ? Weight{} : Weight{r};
}

bool within(Weight w, std::int64_t maximum) { return w && *w <= maximum; }

// Bytes of a stream's components re-coded so that one byte-wise comparison of
// whole paths orders them component by component: the separator "/" becomes
// 0x00, below every other byte, and the bytes 0x00 to 0x2E move up by one into
// the room that leaves. The coding is one to one, so the listed text comes back.
constexpr unsigned char encode(unsigned char c) {
  return c == '/' ? 0x00 : c < '/' ? static_cast<unsigned char>(c + 1) : c;
}
constexpr char decode(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == 0x00 ? '/' : u <= '/' ? static_cast<char>(u - 1) : c;
}

// All streams in one buffer, sorted once. Sorting is the bulk of the work, so
// each entry carries its first eight bytes, and most comparisons never leave
// the entry array.
class SortedStreams {
 public:
  struct Entry {
    std::uint64_t head;  // first eight coded bytes, big-endian, zero padded
    std::size_t offset;
    std::size_t length;
  };

  explicit SortedStreams(std::size_t count) { entries_.reserve(count); }

  void add(std::string_view rest) {
    const std::size_t offset = coded_.size();
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const unsigned char c = encode(static_cast<unsigned char>(rest[i]));
      coded_ += static_cast<char>(c);
      if (i < 8) {
        head |= std::uint64_t{c} << (56 - 8 * i);
      }
    }
    entries_.push_back({head, offset, rest.size()});
  }

  // Sorts, then records for each entry how many leading components it shares
  // with the entry before it.
  void sort(std::size_t depth) {
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
      if (a.head != b.head) {
        return a.head < b.head;
      }
      return view(a) < view(b);
    });
    shared_.assign(entries_.size(), 0);
    for (std::size_t i = 1; i < entries_.size(); ++i) {
      const std::string_view a = view(entries_[i - 1]);
      const std::string_view b = view(entries_[i]);
      if (a == b) {
        shared_[i] = static_cast<std::uint32_t>(depth);
        continue;
      }
      std::size_t common = 0;
      const std::size_t limit = std::min(a.size(), b.size());
      std::uint32_t separators = 0;
      while (common < limit && a[common] == b[common]) {
        separators += a[common] == '\0' ? 1 : 0;
        ++common;
      }
      shared_[i] = separators;
    }
  }

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] std::uint32_t shared(std::size_t i) const { return shared_[i]; }

  // The first levels components of entry i, as listed, appended to out.
  void appendKey(std::size_t i, std::size_t levels, std::string& out) const {
    for (char c : view(entries_[i])) {
      if (c == '\0' && --levels == 0) {
        break;
      }
      out += decode(c);
    }
  }

 private:
  [[nodiscard]] std::string_view view(const Entry& e) const {
    return std::string_view(coded_).substr(e.offset, e.length);
  }

  std::string coded_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> shared_;
};

// Checks each directory and collects the part below //NAME/.
Result<SortedStreams> sortStreams(std::string_view root, const std::vector<std::string>& dirs,
                                  int depth) {
  SortedStreams streams(dirs.size());
  for (const std::string& dir : dirs) {
    std::string_view rest(dir);
    bool matches = depth >= 1 && rest.starts_with(root);
    if (matches) {
      rest.remove_prefix(root.size());
      while (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
      }
      while (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
      }
      const auto components = std::count(rest.begin(), rest.end(), '/') + 1;
      matches = components == depth;
    }
    if (!matches) {
      return fail(
          errorf(ErrorKind::Parse, "stream directory %q does not match depth %d", dir, depth));
    }
    streams.add(rest);
  }
  streams.sort(static_cast<std::size_t>(depth));
  return streams;
}

// Depth-first walk over the sorted streams: a group at some level is a run of
// entries that share that many components.
template <typename Emit>
struct Walk {
  const SortedStreams& streams;
  std::size_t depth;
  std::int64_t estimate;
  std::int64_t maximum;
  Emit& emit;  // (streams, first entry, level, members)

  // [begin, end) share their first level - 1 components.
  void visit(std::size_t begin, std::size_t end, std::size_t level) {
    while (begin < end) {
      std::size_t next = begin + 1;
      while (next < end && streams.shared(next) >= level) {
        ++next;
      }
      const auto members = static_cast<std::int64_t>(next - begin);
      if (within(product(estimate, members), maximum) || level == depth) {
        emit(streams, begin, level, members);
      } else {
        visit(begin, next, level + 1);
      }
      begin = next;
    }
  }
};

template <typename Emit>
Status walkGroups(std::string_view root, const std::vector<std::string>& dirs, int depth,
                  std::int64_t estimate, std::int64_t maximum, Emit emit) {
  if (dirs.empty()) {
    return ok();
  }
  const SortedStreams streams = TRY(sortStreams(root, dirs, depth));
  Walk<Emit> walk{streams, static_cast<std::size_t>(depth), estimate, maximum, emit};
  walk.visit(0, streams.size(), 1);
  return ok();
}

}  // namespace

std::int64_t streamEstimate(std::int64_t sum, std::int64_t count) {
  if (count < 1) {
    return 0;
  }
  // (sum + count - 1) / count, without the overflow near the top of the range.
  return sum / count + (sum % count != 0 ? 1 : 0);
}

Status forEachStreamGroup(std::string_view depotName, const std::vector<std::string>& dirs,
                          int depth, std::int64_t estimate, std::int64_t maximum,
                          const StreamGroupSink& take) {
  const std::string root = "//" + std::string(depotName) + "/";
  // One buffer for every group's spec, so a group costs no allocation once
  // it has grown.
  std::string filespec;
  return walkGroups(
      root, dirs, depth, estimate, maximum,
      [&](const SortedStreams& sorted, std::size_t first, std::size_t level, std::int64_t members) {
        filespec.assign(root);
        sorted.appendKey(first, level, filespec);
        filespec += "/...";
        take(filespec, members);
      });
}

StreamLinePacker::StreamLinePacker(std::int64_t estimate, std::int64_t maximum)
    : estimate_(estimate), maximum_(maximum) {}

void StreamLinePacker::add(std::string_view filespec, std::int64_t streams) {
  field_.clear();
  lists::appendDepotPathField(field_, filespec);
  const Weight weight = product(estimate_, streams);
  if (!batch_.empty() && (!within(plus(sum_, weight), maximum_) ||
                          batch_.size() + 1 + field_.size() > kMaxPackedLineBytes)) {
    lines_.push_back(std::move(batch_));
    batch_.clear();
    sum_ = 0;
  }
  if (!batch_.empty()) {
    batch_ += ' ';
  }
  batch_ += field_;
  sum_ = plus(sum_, weight);
}

std::vector<std::string> StreamLinePacker::finish() {
  if (!batch_.empty()) {
    lines_.push_back(std::move(batch_));
  }
  return std::move(lines_);
}

Result<std::vector<std::string>> groupStreamPaths(std::string_view depotName,
                                                  const std::vector<std::string>& dirs, int depth,
                                                  std::int64_t estimate, std::int64_t maximum) {
  StreamLinePacker packer(estimate, maximum);
  TRY(forEachStreamGroup(depotName, dirs, depth, estimate, maximum,
                         [&packer](std::string_view filespec, std::int64_t streams) {
                           packer.add(filespec, streams);
                         }));
  return packer.finish();
}

}  // namespace corvane::paths
