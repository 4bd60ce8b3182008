/*
 * Builds a model from options alone and hands its files to a StoreWriter in path order.
 * generateModel checks the options, splits the revisions among depots by weight and among a
 * depot's streams evenly, then runs Generator::tree for each depot or stream root. There tree
 * plans the shape, directory walks it and file draws the revisions. One Generator serves all
 * roots, so its random sequence runs on from tree to tree while the counters are set anew. Adding,
 * dropping or reordering a draw changes what is generated after it.
 */
#include "dvsim/generator.h"

#include <algorithm>
#include <string>

#include "util/format.h"

namespace dvsim {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;
using corvane::Status;

namespace {

// splitmix64: small, fast, and the same sequence everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which the algorithm relies on.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  /// Uniform in [0, n), n > 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

constexpr const char* kDirWords[] = {"src",     "lib",    "include", "docs",   "tests",
                                     "tools",   "assets", "build",   "config", "data",
                                     "scripts", "vendor", "web",     "core",   "api"};
constexpr const char* kFileStems[] = {"main",  "util",  "parser", "render", "config", "index",
                                      "model", "view",  "io",     "net",    "test",   "data",
                                      "image", "sound", "readme", "notes"};
constexpr const char* kExtensions[] = {".c",   ".h",   ".cpp", ".txt", ".md",
                                       ".png", ".bin", ".xml", ".py",  ".java"};
constexpr const char* kStreamLevels[] = {"proj", "team", "area", "unit"};
// The same lists with some names that hold blanks and letters beyond ASCII,
// as real depots have them.
constexpr const char* kOddDirWords[] = {"src",     "lib",        "my docs", "données", "tests",
                                        "tools",   "art assets", "build",   "config",  "data",
                                        "scripts", "vendor",     "wéb",     "core",    "api"};
// Must have as many entries as kFileStems: the index is drawn from that list's size and used on
// either one, so odd names leave the random sequence unchanged.
constexpr const char* kOddFileStems[] = {
    "main", "util", "parser", "read me", "config", "index", "modèle",      "view",
    "io",   "net",  "test",   "data",    "image",  "sound", "naïve notes", "日本"};

// Gives distinct names for distinct i at the same rotate: once the words run out, a number is
// added. With 15 words, i = 17 and rotate = 4 take word 21 % 15 = 6 and the suffix 17 / 15 = 1, so
// "assets1".
template <std::size_t N>
std::string wordName(const char* const (&words)[N], std::uint64_t i, std::uint64_t rotate) {
  std::string name = words[(i + rotate) % N];
  if (i >= N) {
    name += std::to_string(i / N);
  }
  return name;
}

__extension__ typedef unsigned __int128 Wide;

// Computes a * b / c, rounded down, with a 128-bit product, so that large revision counts and
// weights don't overflow midway. c must not be 0.
std::uint64_t mulDiv(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return static_cast<std::uint64_t>(static_cast<Wide>(a) * b / c);
}

class Generator {
 public:
  // Turns the shares into thresholds on a 32-bit scale: 0.05 becomes 214748364, and 1.0 becomes
  // 2^32, above every 32-bit draw. The options and the writer are held by reference and must
  // outlive this object.
  Generator(const GeneratorOptions& o, StoreWriter& w)
      : o_(o),
        writer_(w),
        rng_(o.seed),
        missingBelow_(static_cast<std::uint64_t>(std::clamp(o.missing, 0.0, 1.0) * 4294967296.0)),
        badBelow_(missingBelow_ +
                  static_cast<std::uint64_t>(std::clamp(o.bad, 0.0, 1.0) * 4294967296.0)) {}

  // Fills one directory tree with `budget` revisions, below `root` ("//d/" or "//s/main/").
  Status tree(const std::string& root, std::uint64_t budget) {
    if (budget == 0) {
      return corvane::ok();
    }
    const std::uint64_t per = static_cast<std::uint64_t>(std::max(1, o_.revsPerFile));
    // Never more files than revisions, since per is at least 1; file() relies on this to give each
    // file at least one.
    const std::uint64_t files = std::max<std::uint64_t>(1, budget / per);
    const std::uint64_t fanout = static_cast<std::uint64_t>(std::max(1, o_.fanout));
    int levels = 0;
    std::uint64_t leaves = 1;
    // Adds a level only while each leaf would still get filesPerDir files. With 1000 revisions, 3
    // per file, fanout 8 and 16 files per leaf there are 333 files: 8 leaves need 128 and fit, 64
    // need 1024 and don't, so the tree has one level.
    while (levels < o_.depth && fanout > 1 &&
           leaves * fanout * static_cast<std::uint64_t>(std::max(1, o_.filesPerDir)) <= files) {
      leaves *= fanout;
      ++levels;
    }
    // The directories above the leaves form the geometric sum 1 + fanout + ..., which is 7 / 7 = 1
    // for 8 leaves of fanout 8. They get two files each only if files are plentiful; the leaves
    // share the rest, here 333 - 2 = 331.
    const std::uint64_t interiorDirs = fanout > 1 ? (leaves - 1) / (fanout - 1) : 0;
    interiorEach_ = files >= 4 * (interiorDirs + leaves) ? 2 : 0;
    leafFiles_ = files - interiorEach_ * interiorDirs;
    leaves_ = leaves;
    levels_ = levels;
    leafIndex_ = 0;
    revsLeft_ = budget;
    filesLeft_ = files;
    return directory(root, 0);
  }

 private:
  struct Child {
    std::string key;  // the name, with "/" after a directory: the order of full paths
    bool dir;
  };

  Status directory(const std::string& path, int level) {
    std::vector<Child> children;
    std::uint64_t fileCount = interiorEach_;
    if (level == levels_) {
      const std::uint64_t j = leafIndex_++;
      // Differences of rounded running totals add up to exactly leafFiles_ over all leaves. For
      // 331 files in 8 leaves the first three get 41, 41 and 42.
      fileCount = mulDiv(j + 1, leafFiles_, leaves_) - mulDiv(j, leafFiles_, leaves_);
    } else {
      for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(o_.fanout); ++i) {
        // Shifts the word list by four per level, so that nested directories don't repeat their
        // parent's names: the first child is "src" at the root and "tests" one level down.
        const std::uint64_t rotate = static_cast<std::uint64_t>(level) * 4;
        children.push_back(
            {(o_.oddNames ? wordName(kOddDirWords, i, rotate) : wordName(kDirWords, i, rotate)) +
                 "/",
             true});
      }
    }
    for (std::uint64_t i = 0; i < fileCount; ++i) {
      const std::uint64_t stem = rng_.below(std::size(kFileStems));
      const std::uint64_t ext = rng_.below(std::size(kExtensions));
      const char* stemText = o_.oddNames ? kOddFileStems[stem] : kFileStems[stem];
      // The index i keeps names unique within the directory even when the same stem and extension
      // are drawn again.
      children.push_back({std::string(stemText) + std::to_string(i) + kExtensions[ext], false});
    }
    // Visiting files and subdirectories in one merged order makes the depth-first walk reach the
    // writer in path order.
    std::sort(children.begin(), children.end(),
              [](const Child& a, const Child& b) { return a.key < b.key; });
    for (const Child& c : children) {
      if (c.dir) {
        TRY(directory(path + c.key, level + 1));
      } else {
        TRY(file(path + c.key));
      }
    }
    return corvane::ok();
  }

  Status file(const std::string& path) {
    if (filesLeft_ == 0) {
      return corvane::ok();
    }
    // Draw around the running average so the tree gets exactly its budget.
    std::uint64_t count = revsLeft_;
    if (filesLeft_ > 1) {
      const std::uint64_t avg = std::max<std::uint64_t>(1, revsLeft_ / filesLeft_);
      // The upper bound 2 * avg - 1 centres the draw on the average, and the second bound leaves
      // one revision for each later file. With 1000 revisions for 333 files, avg is 3 and the
      // count lies in 1 to 5. The last file takes whatever remains.
      const std::uint64_t high = std::min(2 * avg - 1, revsLeft_ - (filesLeft_ - 1));
      count = 1 + rng_.below(high);
    }
    --filesLeft_;
    revsLeft_ -= count;
    std::uint64_t base = 1 + rng_.below(2 * std::max<std::uint64_t>(1, o_.meanSize));
    if (rng_.below(32) == 0) {
      base *= 16;
    }
    revs_.clear();
    for (std::uint64_t r = 0; r < count; ++r) {
      // Revisions of a file vary from 90 to 110 percent of its base: a base of 1000 gives 901 to
      // 1101. The cap keeps the value within 32 bits.
      const std::uint64_t size =
          std::min<std::uint64_t>(0xFFFFFFF0u, base * (90 + rng_.below(21)) / 100 + 1);
      // One draw decides the state whatever the shares are, so changing them alters the states but
      // not the names, counts or sizes.
      const std::uint64_t u = rng_.next() >> 32;
      const Archive a = u < missingBelow_ ? Archive::Missing
                        : u < badBelow_   ? Archive::Bad
                                          : Archive::Present;
      revs_.push_back({a, static_cast<std::uint32_t>(size)});
    }
    return writer_.addFile(path, revs_);
  }

  const GeneratorOptions& o_;
  StoreWriter& writer_;
  Random rng_;
  std::uint64_t missingBelow_;
  // Must stay declared after missingBelow_, which its initialiser reads; members are initialised
  // in declaration order.
  std::uint64_t badBelow_;
  std::vector<RevisionInit> revs_;
  std::uint64_t interiorEach_ = 0;
  std::uint64_t leafFiles_ = 0;
  std::uint64_t leaves_ = 1;
  int levels_ = 0;
  std::uint64_t leafIndex_ = 0;
  std::uint64_t revsLeft_ = 0;
  std::uint64_t filesLeft_ = 0;
};

// The first depot of a kind keeps the plain base name even with odd names. Index 1 gives "depot2",
// or "dépôt 2" when odd is set.
std::string depotName(const char* base, const char* odd, int i) {
  if (i == 0) {
    return base;
  }
  return odd != nullptr ? std::string(odd) + " " + std::to_string(i + 1)
                        : std::string(base) + std::to_string(i + 1);
}

// The stream roots of a stream depot, such as "proj1/main" at depth 2, or
// "proj1/dév 1" with odd names.
std::vector<std::string> streamNames(int count, int depth, bool oddNames) {
  // Looks for the smallest group size g, up to 64, whose power g^depth covers count. For 4 streams
  // at depth 2 that is 2, giving proj1/main, proj1/dev1, proj2/main and proj2/dev1. At depth 1
  // there are no groups, so g becomes the count itself.
  std::uint64_t g = 1;
  while (depth > 1 && g < 64) {
    std::uint64_t p = 1;
    for (int l = 0; l < depth; ++l) {
      p *= g;
    }
    if (p >= static_cast<std::uint64_t>(count)) {
      break;
    }
    ++g;
  }
  if (depth == 1) {
    g = static_cast<std::uint64_t>(std::max(1, count));
  }
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(count); ++i) {
    const std::uint64_t leaf = i % g;
    std::uint64_t group = i / g;
    std::string name = leaf == 0  ? std::string("main")
                       : oddNames ? "dév " + std::to_string(leaf)
                                  : "dev" + std::to_string(leaf);
    // Writes group in base g from the innermost level outwards; the top level takes all that is
    // left, so names stay distinct even when g stopped at 64. At depth 3 with g = 2, stream 5 has
    // leaf 1 and group 2 and becomes "proj2/team1/dev1".
    for (int l = depth - 2; l >= 0; --l) {
      const std::uint64_t digit = l == 0 ? group : group % g;
      group = l == 0 ? 0 : group / g;
      name = std::string(kStreamLevels[static_cast<std::size_t>(l) % std::size(kStreamLevels)]) +
             std::to_string(digit + 1) + "/" + name;
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace

Result<std::vector<Depot>> generateModel(const GeneratorOptions& o, StoreWriter& writer) {
  if (o.localDepots < 0 || o.streamDepots < 0 || o.localDepots + o.streamDepots == 0) {
    return fail(ErrorKind::Parse, "the model needs at least one local or stream depot");
  }
  if (o.streamDepots > 0 && (o.streams < 1 || o.streamDepth < 1)) {
    return fail(ErrorKind::Parse,
                "stream depots need at least one stream and a depth of 1 or more");
  }
  // The shares split a single draw, so together they can't exceed the whole.
  if (o.missing < 0 || o.bad < 0 || o.missing + o.bad > 1) {
    return fail(ErrorKind::Parse, "the missing and bad shares must lie between 0 and 1 together");
  }
  struct Plan {
    Depot depot;
    std::uint64_t weight;
    std::uint64_t budget = 0;
  };
  std::vector<Plan> plans;
  for (int i = 0; i < o.localDepots + o.streamDepots; ++i) {
    const bool stream = i >= o.localDepots;
    Depot d;
    d.name = stream ? depotName("streams", o.oddNames ? "strömme" : nullptr, i - o.localDepots)
                    : depotName("depot", o.oddNames ? "dépôt" : nullptr, i);
    d.type = stream ? "stream" : "local";
    if (stream) {
      d.depth = std::to_string(o.streamDepth);
      if (o.depthAsPath) {
        d.depth = "//" + d.name + "/" + d.depth;
      }
    }
    d.map = d.name + "/...";
    d.desc = stream ? "Streams of the product teams." : "Created by dvsim.";
    const std::size_t k = static_cast<std::size_t>(i);
    // Depots beyond the end of the weight list get weight 1, and surplus weights are ignored.
    plans.push_back({d, k < o.depotWeights.size() ? o.depotWeights[k] : 1});
  }
  std::uint64_t total = 0;
  for (const auto& p : plans) {
    total += p.weight;
  }
  if (total == 0) {
    return fail(ErrorKind::Parse, "the depot weights add up to 0");
  }
  std::uint64_t given = 0;
  for (auto& p : plans) {
    p.budget = mulDiv(o.revisions, p.weight, total);
    given += p.budget;
  }
  // Rounding down can leave a few revisions over, and the first declared depot takes them: 1000
  // over three equal weights gives 334, 333 and 333. This has to precede the sort, which may
  // change the front.
  plans.front().budget += o.revisions - given;

  // Copied before the sort, so the result lists depots in declaration order, not in path order.
  std::vector<Depot> depots;
  for (const auto& p : plans) {
    depots.push_back(p.depot);
  }
  // Files go out in path order, so depots are visited by "NAME/".
  std::sort(plans.begin(), plans.end(),
            [](const Plan& a, const Plan& b) { return a.depot.name + "/" < b.depot.name + "/"; });
  Generator gen(o, writer);
  for (const auto& p : plans) {
    const std::string root = "//" + p.depot.name + "/";
    if (p.depot.type == "local") {
      TRY(gen.tree(root, p.budget));
      continue;
    }
    std::vector<std::string> streams = streamNames(o.streams, o.streamDepth, o.oddNames);
    std::vector<std::uint64_t> budgets(streams.size());
    for (std::size_t s = 0; s < streams.size(); ++s) {
      // The first streams take the remainder: 10 revisions over 4 streams give 3, 3, 2 and 2. A
      // stream with a budget of 0 gets no files.
      budgets[s] = p.budget / streams.size() + (s < p.budget % streams.size() ? 1 : 0);
    }
    std::vector<std::size_t> order(streams.size());
    for (std::size_t s = 0; s < order.size(); ++s) {
      order[s] = s;
    }
    // Sorts indices so that each stream keeps the budget assigned above, with the trailing "/"
    // compared as it is in full paths.
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return streams[a] + "/" < streams[b] + "/"; });
    for (std::size_t s : order) {
      TRY(gen.tree(root + streams[s] + "/", budgets[s]));
    }
  }
  if (o.otherDepots) {
    Depot spec{.name = "spec",
               .type = "spec",
               .map = "spec/...",
               .desc = "Specifications.",
               .suffix = ".spec"};
    Depot archive{
        .name = "archive", .type = "archive", .map = "archive/...", .desc = "Archived revisions."};
    Depot remote{.name = "remote",
                 .type = "remote",
                 .map = "//depot/...",
                 .desc = "Another server's depot.",
                 .address = "upstream.example.com:4000"};
    // These join only the returned list; no files are written below them, in line with
    // Depot::holdsFiles(), which is false for their types.
    depots.push_back(spec);
    depots.push_back(archive);
    depots.push_back(remote);
  }
  return depots;
}

}  // namespace dvsim
