// dvsim's default output against the real client's lines
// (tests/data/real-client-output): for each command, the same shape of line
// on the same stream with the same exit status. Shapes, not values: every
// path, number, date, digest, human size and description is one token of its
// kind, and the words between them must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "harness.h"
#include "util/strings.h"

namespace dvsim::testing {
namespace {

std::string real(const std::string& name) {
  return slurp((std::filesystem::path(CORVANE_REAL_OUTPUT_DIR) / name).string());
}

bool allOf(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool upperHex(char c) { return digit(c) || (c >= 'A' && c <= 'F'); }

// "43.7G": digits, a point, one digit and a unit letter.
bool humanSize(std::string_view s) {
  const std::size_t dot = s.find('.');
  return s.size() >= 4 && dot != std::string_view::npos && dot + 3 == s.size() &&
         allOf(s.substr(0, dot), digit) && digit(s[dot + 1]) &&
         std::string_view("BKMGTP").find(s.back()) != std::string_view::npos;
}

// One word of a line: a kind for what varies, the word itself otherwise.
std::string kindOf(std::string_view w) {
  static const std::set<std::string_view> kActions = {
      "add", "edit", "delete", "branch", "integrate", "move/add", "move/delete"};
  if (w.starts_with("//")) {
    const std::size_t hash = w.rfind('#');
    return hash != std::string_view::npos && allOf(w.substr(hash + 1), digit) ? "REV" : "PATH";
  }
  if (kActions.count(w) > 0) {
    return "ACTION";
  }
  if (w.size() == 32 && allOf(w, upperHex) && !allOf(w, digit)) {
    return "DIGEST";
  }
  if (w.size() == 10 && w[4] == '/' && w[7] == '/') {
    return "DATE";
  }
  if (w.size() > 2 && w.front() == '(' && w.back() == ')') {
    return "(TYPE)";
  }
  if (w.ends_with("/...") && !w.starts_with("/")) {
    return "MAP";
  }
  if (humanSize(w)) {
    return "SIZE";
  }
  // A word with figures in it ("active/12"): each run of digits, or a size, is N.
  std::string out;
  for (const std::string_view part : corvane::split(w, '/')) {
    out += out.empty() && part.data() == w.data() ? "" : "/";
    out += allOf(part, digit) ? "N" : humanSize(part) ? "SIZE" : std::string(part);
  }
  return out;
}

// The shape of one line. A quoted description, whatever its words, is one
// token; `name` stands for a depot name the line holds.
std::vector<std::string> shape(std::string_view line, std::string_view name = {}) {
  std::vector<std::string> out;
  bool quoted = false;
  for (const std::string_view w : corvane::split(corvane::trimAscii(line), ' ')) {
    if (quoted) {
      quoted = !w.ends_with('\'');
      continue;
    }
    if (w.starts_with('\'')) {
      out.emplace_back("'DESC'");
      quoted = !(w.size() > 1 && w.ends_with('\''));
      continue;
    }
    out.push_back(!name.empty() && w == name ? "NAME" : kindOf(w));
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string_view l : corvane::split(text, '\n')) {
    if (!corvane::trimAscii(l).empty()) {
      out.emplace_back(l);
    }
  }
  return out;
}

std::vector<std::vector<std::string>> shapes(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& l : lines(text)) {
    out.push_back(shape(l));
  }
  return out;
}

// A server as the real samples describe theirs: a local depot and a stream
// depot of depth 1, a revision whose archive is missing and one that is fine.
constexpr const char* kModel = R"(
depot depot local desc="Default depot"
depot synctest stream depth=1 desc="Synchronization test depot"
//depot/old_project/foo.txt   ok missing:12K
//depot/graph/src/gparticle.cpp ok ok ok
//synctest/main/a.c           ok:50K
"//depot/art assets/2 files.png" ok:3K
)";

class RealShapes : public ::testing::Test {
 protected:
  Server server{kModel};
};

TEST(RealShapesOf, TheSamplesAreWhatTheTestReadsThem) {
  // The shape function itself, on the real lines: a change here is a change
  // of what "the same shape" means.
  EXPECT_EQ(shape(lines(real("verify-missing.txt"))[0]),
            (std::vector<std::string>{"REV", "-", "ACTION", "change", "N", "(TYPE)", "DIGEST",
                                      "MISSING!"}));
  EXPECT_EQ(shape(lines(real("sizes-sh-depot.txt"))[0]),
            (std::vector<std::string>{"PATH", "N", "files", "SIZE", "bytes"}));
  EXPECT_EQ(shape(lines(real("pull-ls.txt"))[0]),
            (std::vector<std::string>{"File", "transfers:", "N", "active/N", "total,",
                                      "bytes:", "N", "active/N", "total."}));
  EXPECT_EQ(shape(lines(real("depots-untagged.txt"))[1], "synctest"),
            (std::vector<std::string>{"Depot", "NAME", "DATE", "stream", "N", "MAP", "'DESC'"}));
}

TEST_F(RealShapes, VerifyReportsAProblemOnStandardErrorAndExitsOne) {
  const Outcome o = server.run({"verify", "-q", "--only", "MISSING", "//depot/..."});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(shapes(o.err), shapes(real("verify-missing.txt")));
  // Nothing to report: nothing printed, status 0.
  const Outcome fine = server.run({"verify", "-q", "//depot/graph/..."});
  EXPECT_EQ(fine.status, 0);
  EXPECT_EQ(fine.out + fine.err, "");
  // A revision that is fine has the shape of the fine line.
  const Outcome all = server.run({"verify", "//depot/graph/src/gparticle.cpp#3"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(shapes(all.out), shapes(real("verify-ok.txt")));
}

TEST_F(RealShapes, ABatchVerifyReportsTheScheduledTransferLikeAProblemAndExitsOne) {
  const Outcome o = server.run({"-x", server.batch({"//depot/old_project/foo.txt#2"}), "verify",
                                "-qt", "--only", "MISSING"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  std::vector<std::vector<std::string>> want = shapes(real("verify-missing.txt"));
  want[0].insert(want[0].end(), {"(transfer", "scheduled)"});
  EXPECT_EQ(shapes(o.err), want);
}

TEST_F(RealShapes, SizesGiveTheSizedPathFilesAndAHumanSizeWithBytes) {
  for (const std::string& path :
       {std::string("//depot/..."), std::string("//depot/old_project/foo.txt"),
        std::string("//depot/art assets/...")}) {
    const Outcome o = server.run({"sizes", "-sh", path});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    ASSERT_TRUE(o.out.starts_with(path + " ")) << o.out;
    // The sized path as given, then the same words as the real line after its path.
    const std::vector<std::string> got = shape(o.out.substr(path.size()));
    for (const char* sample : {"sizes-sh-depot.txt", "sizes-sh-one-file.txt"}) {
      const std::string line = lines(real(sample))[0];
      EXPECT_EQ(got, shape(line.substr(line.find(' ')))) << sample << ": " << o.out;
    }
  }
}

TEST_F(RealShapes, APatternWithoutMatchIsAWarningOnStandardErrorWithStatusZero) {
  const Outcome o = server.run({"dirs", "-D", "//depot/foo/bar/*"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, real("dirs-no-such.txt"));  // the very line, as the pattern is the same
  const Outcome bare = server.run({"dirs", ""});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.err, "No such file(s).\n");
}

TEST_F(RealShapes, ThePullQueueStatusInPlainHumanAndTaggedForm) {
  ASSERT_EQ(server.run({"verify", "-qt", "//depot/..."}).status, 1);
  const Outcome plain = server.run({"pull", "-ls"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(shapes(plain.out), shapes(real("pull-ls.txt")));
  // With -h the byte amounts are human sizes such as 12.2K.
  std::vector<std::vector<std::string>> human = shapes(real("pull-ls.txt"));
  human[0][6] = "SIZE";
  human[0][7] = "active/SIZE";
  const Outcome h = server.run({"pull", "-lsh"});
  EXPECT_EQ(shapes(h.out), human) << h.out;
  EXPECT_NE(h.out.find(" active/12.0K total."), std::string::npos) << h.out;
  // Tagged: the same keys in the same order, each with a number.
  const Outcome tagged = server.run({"-ztag", "pull", "-ls"});
  EXPECT_EQ(tagged.status, 0);
  EXPECT_EQ(shapes(tagged.out), shapes(real("pull-ls-ztag.txt")));
}

TEST_F(RealShapes, DepotListingsPlainAndTagged) {
  const Outcome plain = server.run({"depots"});
  EXPECT_EQ(plain.status, 0);
  const std::vector<std::string> ours = lines(plain.out);
  const std::vector<std::string> theirs = lines(real("depots-untagged.txt"));
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(shape(ours[0], "depot"), shape(theirs[0], "depot"));
  EXPECT_EQ(shape(ours[1], "synctest"), shape(theirs[1], "synctest"));
  // Tagged, the keys public readers of this output use, in blocks per depot.
  const Outcome tagged = server.run({"-ztag", "depots"});
  EXPECT_EQ(tagged.status, 0);
  std::vector<std::vector<std::string>> keys(1);
  for (const std::string_view l : corvane::split(tagged.out, '\n')) {
    const auto f = corvane::fieldsAscii(l);
    if (f.empty()) {
      keys.emplace_back();
    } else {
      ASSERT_GE(f.size(), 3u) << l;
      EXPECT_EQ(f[0], "...");
      keys.back().emplace_back(f[1]);
    }
  }
  EXPECT_EQ(keys[0], (std::vector<std::string>{"name", "time", "type", "map", "desc"}));
  EXPECT_EQ(keys[1],
            (std::vector<std::string>{"name", "time", "type", "map", "streamdepth", "desc"}));
}

}  // namespace
}  // namespace dvsim::testing
