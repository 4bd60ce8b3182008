#include "paths/stream_groups.h"

#include <algorithm>
#include <limits>

#include "util/format.h"

namespace corvane::paths {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Estimates and counts are never negative; saturating keeps comparisons
// against the maximum right where the exact value would not fit.
std::int64_t mulSat(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kInt64Max : r;
}

std::int64_t addSat(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? kInt64Max : r;
}

// The directories reduced to what grouping needs: the part after //NAME/ and,
// per directory, where each of its components ends within that part.
class Streams {
 public:
  Streams(std::size_t count, int depth) : depth_(static_cast<std::size_t>(depth)) {
    rests_.reserve(count);
    ends_.reserve(count * depth_);
  }

  // False when rest (slashes at both ends already removed) does not split at
  // "/" into exactly depth components.
  bool add(std::string_view rest) {
    if (static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1 != depth_) {
      return false;
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '/') {
        ends_.push_back(static_cast<std::uint32_t>(i));
      }
    }
    ends_.push_back(static_cast<std::uint32_t>(rest.size()));
    rests_.push_back(rest);
    return true;
  }

  [[nodiscard]] std::size_t size() const { return rests_.size(); }

  // Component level (0-based) of stream i.
  [[nodiscard]] std::string_view component(std::uint32_t i, std::size_t level) const {
    const std::uint32_t* e = &ends_[i * depth_];
    const std::size_t begin = level == 0 ? 0 : e[level - 1] + 1;
    return rests_[i].substr(begin, e[level] - begin);
  }

  // The first levels components of stream i, joined by "/" as listed.
  [[nodiscard]] std::string_view key(std::uint32_t i, std::size_t levels) const {
    return rests_[i].substr(0, ends_[i * depth_ + levels - 1]);
  }

  [[nodiscard]] bool less(std::uint32_t a, std::uint32_t b) const {
    for (std::size_t level = 0; level < depth_; ++level) {
      const int c = component(a, level).compare(component(b, level));
      if (c != 0) {
        return c < 0;
      }
    }
    return false;
  }

 private:
  std::size_t depth_;
  std::vector<std::string_view> rests_;
  std::vector<std::uint32_t> ends_;
};

struct Walk {
  const Streams& streams;
  const std::vector<std::uint32_t>& order;  // sorted by components, level by level
  std::size_t depth;
  std::int64_t estimate;
  std::int64_t maximum;
  std::string root;  // //NAME/
  std::vector<StreamGroup> groups;

  // [begin, end) share their first level - 1 components.
  void visit(std::size_t begin, std::size_t end, std::size_t level) {
    while (begin < end) {
      const std::string_view key = streams.component(order[begin], level - 1);
      std::size_t next = begin + 1;
      while (next < end && streams.component(order[next], level - 1) == key) {
        ++next;
      }
      const auto members = static_cast<std::int64_t>(next - begin);
      if (maximum >= mulSat(estimate, members) || level == depth) {
        std::string filespec = root;
        filespec += streams.key(order[begin], level);
        filespec += "/...";
        groups.push_back({std::move(filespec), members});
      } else {
        visit(begin, next, level + 1);
      }
      begin = next;
    }
  }
};

}  // namespace

std::int64_t streamEstimate(std::int64_t sum, std::int64_t count) {
  if (count < 1) {
    return 0;
  }
  // (sum + count - 1) / count, without the overflow near the top of the range.
  return sum / count + (sum % count != 0 ? 1 : 0);
}

Result<std::vector<StreamGroup>> groupStreams(std::string_view depotName,
                                              const std::vector<std::string>& dirs, int depth,
                                              std::int64_t estimate, std::int64_t maximum) {
  if (dirs.empty()) {
    return std::vector<StreamGroup>{};
  }
  const std::string root = "//" + std::string(depotName) + "/";
  Streams streams(dirs.size(), std::max(depth, 0));
  for (const std::string& dir : dirs) {
    std::string_view rest(dir);
    const bool underRoot = rest.starts_with(root);
    if (underRoot) {
      rest.remove_prefix(root.size());
      while (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
      }
      while (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
      }
    }
    if (!underRoot || depth < 1 || !streams.add(rest)) {
      return fail(
          errorf(ErrorKind::Parse, "stream directory %q does not match depth %d", dir, depth));
    }
  }

  // One sort by the whole component list lays every group out as a run at
  // every level, in byte-wise key order; members of a group need no order of
  // their own, since only their number is used.
  std::vector<std::uint32_t> order(streams.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [&streams](std::uint32_t a, std::uint32_t b) { return streams.less(a, b); });

  Walk walk{streams, order, static_cast<std::size_t>(depth), estimate, maximum, root, {}};
  walk.visit(0, order.size(), 1);
  return std::move(walk.groups);
}

std::vector<std::string> packStreamGroups(const std::vector<StreamGroup>& groups,
                                          std::int64_t estimate, std::int64_t maximum) {
  std::vector<std::string> lines;
  std::string batch;
  std::int64_t sum = 0;
  for (const StreamGroup& group : groups) {
    const std::int64_t weight = mulSat(estimate, group.streams);
    if (!batch.empty() && addSat(sum, weight) > maximum) {
      lines.push_back(std::move(batch));
      batch.clear();
      sum = 0;
    }
    if (!batch.empty()) {
      batch += ' ';
    }
    batch += group.filespec;
    sum = addSat(sum, weight);
  }
  if (!batch.empty()) {
    lines.push_back(std::move(batch));
  }
  return lines;
}

Result<std::vector<std::string>> groupStreamPaths(std::string_view depotName,
                                                  const std::vector<std::string>& dirs, int depth,
                                                  std::int64_t estimate, std::int64_t maximum) {
  const std::vector<StreamGroup> groups =
      TRY(groupStreams(depotName, dirs, depth, estimate, maximum));
  return packStreamGroups(groups, estimate, maximum);
}

}  // namespace corvane::paths
