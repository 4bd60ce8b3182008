/*
 * Checks the path functions as text work, and the file classes against a real directory from
 * TempDir. Publishing takes one route: TempFile::create makes a file in the target's directory,
 * write or append fills it, and publishTo or commitTo renames it onto the target. A file never
 * published goes at discard or with its object. The tests look at the directory's entries as well
 * as the target's bytes, since a leftover temporary shows only there. ASSERT stands where later
 * lines need the value, EXPECT where the test can go on.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../testlib/temp_dir.h"

namespace corvane::platform {
namespace {

using corvane::testing::readFile;
using corvane::testing::TempDir;

// The expected path with the platform's separator.
std::string native(std::string s) {
  // With '/' as the separator the text comes back unchanged, so one table of expectations serves
  // both platforms; with a backslash, "a/b" becomes "a\b".
  for (char& c : s) {
    if (c == '/') {
      c = kPathSeparator;
    }
  }
  return s;
}

TEST(Paths, CleanAndDirectoryPart) {
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
  };
  // The directory part is cut before cleaning, so it can lie deeper than the cleaned path:
  // "a//b/./c/.." loses its last element ".." and leaves "a/b/c", while cleaning the whole gives
  // "a/b". In "/x/../../y/" the element after the last slash is empty, so the directory is "/y"
  // itself, and the ".." above the root vanishes.
  const Case cases[] = {
      {"revs.txt", "revs.txt", "."},        {"", ".", "."},
      {"a//b/./c/..", "a/b", "a/b/c"},      {"/x/../../y/", "/y", "/y"},
      {"../a/b.txt", "../a/b.txt", "../a"}, {"/top.txt", "/top.txt", "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.in), native(c.clean)) << c.in;
    EXPECT_EQ(directoryOf(c.in), native(c.dir)) << c.in;
  }
}

// What Windows hands out: drive letters, UNC shares, local device paths, and
// root local device paths (\\?\) that reach the file system unparsed.
TEST(Paths, WindowsVolumesStayWhole) {
  // Skipped at run time, so the table below still compiles on every platform.
  if (kPathSeparator != '\\') {
    GTEST_SKIP() << "Windows path forms";
  }
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
    const char* joined;  // joinPath(cleanPath(in), "x.txt")
  };
  // A ".." stops at the volume: "\\fileserver\share\..\..\x" stays on the share. After "\\?\" the
  // dots are kept and '/' is an ordinary character, so the directory of "a/b.txt" there is the
  // share's root. After "\\.\" the dots do fold. Three leading backslashes name no share and
  // shrink to one.
  const Case cases[] = {
      {R"(C:\seed\..\revs.txt)", R"(C:\revs.txt)", R"(C:\)", R"(C:\revs.txt\x.txt)"},
      {R"(C:\)", R"(C:\)", R"(C:\)", R"(C:\x.txt)"},
      {R"(\\fileserver\share\revs.txt)", R"(\\fileserver\share\revs.txt)", R"(\\fileserver\share\)",
       R"(\\fileserver\share\revs.txt\x.txt)"},
      {R"(\\fileserver\share)", R"(\\fileserver\share)", R"(\\fileserver\share)",
       R"(\\fileserver\share\x.txt)"},
      {R"(\\fileserver\share\)", R"(\\fileserver\share\)", R"(\\fileserver\share\)",
       R"(\\fileserver\share\x.txt)"},
      {R"(//fileserver/share/a/../../b)", R"(\\fileserver\share\b)",
       R"(\\fileserver\share\a\..\..)", R"(\\fileserver\share\b\x.txt)"},
      {R"(\\fileserver\share\..\..\x)", R"(\\fileserver\share\x)", R"(\\fileserver\share\)",
       R"(\\fileserver\share\x\x.txt)"},
      {R"(\\?\C:\seed\..\revs.txt)", R"(\\?\C:\seed\..\revs.txt)", R"(\\?\C:\seed\..)",
       R"(\\?\C:\seed\..\revs.txt\x.txt)"},
      {R"(\\?\C:\seed\)", R"(\\?\C:\seed)", R"(\\?\C:\seed)", R"(\\?\C:\seed\x.txt)"},
      {R"(\\?\C:\)", R"(\\?\C:\)", R"(\\?\C:\)", R"(\\?\C:\x.txt)"},
      {R"(\\?\UNC\fileserver\share\a/b.txt)", R"(\\?\UNC\fileserver\share\a/b.txt)",
       R"(\\?\UNC\fileserver\share\)", R"(\\?\UNC\fileserver\share\a/b.txt\x.txt)"},
      {R"(\\.\C:\seed\..\revs.txt)", R"(\\.\C:\revs.txt)", R"(\\.\C:\)",
       R"(\\.\C:\revs.txt\x.txt)"},
      {R"(\\.\UNC\fileserver\share\..\x)", R"(\\.\UNC\fileserver\share\x)",
       R"(\\.\UNC\fileserver\share\)", R"(\\.\UNC\fileserver\share\x\x.txt)"},
      {R"(\\.\pipe\name)", R"(\\.\pipe\name)", R"(\\.\pipe\)", R"(\\.\pipe\name\x.txt)"},
      {R"(\\.\NUL)", R"(\\.\NUL)", R"(\\.\NUL)", R"(\\.\NUL\x.txt)"},
      {R"(\\\x\y)", R"(\x\y)", R"(\x)", R"(\x\y\x.txt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), c.clean);
    // The table's directory may be uncleaned text, such as "\\fileserver\share\a\..\..", the part
    // before the last separator; cleaning it here gives the form directoryOf returns.
    EXPECT_EQ(directoryOf(c.in), cleanPath(c.dir));
    // A separator goes in only where the cleaned path lacks one at its end: "C:\" gives
    // "C:\x.txt", and a bare share gets one before "x.txt".
    EXPECT_EQ(joinPath(cleanPath(c.in), "x.txt"), c.joined);
  }
  // Directories of UNC paths keep their leading backslashes all the way up.
  EXPECT_EQ(directoryOf(directoryOf(R"(\\fileserver\share\a\b.txt)")), R"(\\fileserver\share\)");
}

TEST(Paths, AbsoluteAndExists) {
  TempDir dir;
  const std::string file = dir.write("a.txt", "x");
  // The ".." comes after a regular file, which POSIX would refuse to walk through, so it can only
  // be folded as text.
  const auto abs = absolutePath(file + "/../a.txt");
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, cleanPath(file));
  EXPECT_EQ(pathExists(file), true);
  EXPECT_EQ(pathExists(dir.file("none")), false);
  // A directory counts as existing too, not just a regular file.
  EXPECT_EQ(pathExists(dir.path().string()), true);
}

TEST(TempFile, IsExclusiveOwnerOnlyAndRemovedUnlessCommitted) {
  TempDir dir;
  std::string first;
  {
    // Both files are alive at once under one pattern, so the '*' has to be filled differently for
    // each.
    auto a = TempFile::create(dir.path().string(), ".corvane-*.json");
    auto b = TempFile::create(dir.path().string(), ".corvane-*.json");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    first = a->path();
    const auto name = std::filesystem::path(first).filename().string();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(name.rfind(".corvane-", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 5), ".json");
    if (kPermissionBits) {
      const auto perms = std::filesystem::status(first).permissions();
      // The mask keeps the nine rwx bits and drops set-id and sticky ones; what remains must be
      // 0600, with nothing for group or others.
      EXPECT_EQ(perms & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // Content makes no difference: a file with bytes in it is removed like an empty one when its
    // object goes.
    ASSERT_TRUE(a->write("partial"));
  }
  EXPECT_TRUE(dir.entries().empty()) << "temporary files must be removed when not committed";
}

// Publishing replaces only when told to: without replace, a file that is at
// the target by the time of the rename (another run's) stays as it is.
TEST(TempFile, PublishesWithOrWithoutReplacing) {
  const struct {
    const char* name;
    bool targetThere;
    Replace replace;
    bool published;
  } cases[] = {
      {"new name, no replace", false, Replace::No, true},
      {"new name, replace", false, Replace::Yes, true},
      {"existing name, replace", true, Replace::Yes, true},
      {"existing name, no replace", true, Replace::No, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.file("out.txt");
    auto t = TempFile::create(dir.path().string(), ".corvane-paths-*.txt");
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->write("new\n"));
    // The target appears after the temporary is created and filled, so a look at the name made at
    // creation could not catch it; the refusal has to come from publishing itself.
    if (c.targetThere) {
      dir.write("out.txt", "old\n");
    }
    const Result<Published> p = t->publishTo(target, c.replace);
    if (c.published) {
      ASSERT_TRUE(p) << p.error().text();
      // A publication can succeed and still carry an error in unflushed. The message after << is
      // evaluated only when the expectation fails, so the empty case is not dereferenced.
      EXPECT_FALSE(p->unflushed) << p->unflushed->text();
    } else {
      ASSERT_FALSE(p);
      EXPECT_TRUE(p.error().is(ErrorKind::AlreadyExists)) << p.error().text();
    }
    // The object is still alive when the directory is listed, so a refused temporary must be
    // dropped here. After a success the same call must leave the published file alone.
    t->discard();
    EXPECT_EQ(readFile(target), c.published ? "new\n" : "old\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.txt"});
  }
}

TEST(TempFile, CheckingAPlaceLeavesNothingAndFailsWhereNothingCanBePublished) {
  TempDir dir;
  ASSERT_TRUE(checkPublishable(dir.path().string(), ".corvane-paths-*.txt"));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  const std::string file = dir.write("plain", "x");
  // A regular file is given where a directory belongs.
  const Status underAFile = checkPublishable(file, ".corvane-paths-*.txt");
  ASSERT_FALSE(underAFile);
  // The error shows the pattern as the caller passed it, with its '*'.
  EXPECT_NE(underAFile.error().text().find(".corvane-paths-*.txt"), std::string::npos)
      << underAFile.error().text();
  EXPECT_FALSE(checkPublishable(dir.file("missing"), ".corvane-paths-*.txt"));
  // The failed checks left nothing behind and did not create the missing directory.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"plain"});
}

TEST(TempFile, PublishingOverATargetOpenForReadingLeavesOneWholeFile) {
  // A reader of the old file (a seed run following a list, say) keeps what it
  // opened. POSIX renames over it; Windows may refuse while the reader holds
  // it (for longer than the few seconds the rename is tried), and then the
  // old file stays and the temporary goes. Never anything in between.
  TempDir dir;
  const std::string target = dir.write("revs.txt", "old\n");
  auto reader = InputFile::open(target);
  ASSERT_TRUE(reader);
  auto t = TempFile::create(dir.path().string(), ".corvane-input-*.txt");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->write("new\n"));
  const Result<Published> published = t->publishTo(target, Replace::Yes);
  if (kPathSeparator == '/') {  // POSIX: a rename never minds readers
    EXPECT_TRUE(published) << published.error().text();
  }
  t->discard();
  char buf[16];
  // Read only after the publication, so these bytes come from the file opened earlier, whatever
  // the name now leads to.
  const auto n = reader->read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "old\n");
  ASSERT_TRUE(reader->close());
  // Either outcome is accepted on Windows, so the expected content follows the result.
  EXPECT_EQ(readFile(target), published ? "new\n" : "old\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"revs.txt"});
}

TEST(TempFile, FailedRenameKeepsTheTargetAndRemovesTheTemporary) {
  TempDir dir;
  // A directory with something in it cannot be replaced by renaming a file onto it, which forces
  // the failure.
  std::filesystem::create_directories(dir.path() / "target" / "inner");
  {
    auto t = TempFile::create(dir.path().string(), ".corvane-*.json");
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->write("{}"));
    const Status s = t->commitTo(dir.file("target"));
    EXPECT_FALSE(s);
  }
  // There is no discard in this test: leaving the block removed the temporary.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"target"});
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "target" / "inner"));
}

// Appending takes the rest of the source from its position, whole, after
// what the file holds and across the pieces of a copy; a source at its end
// adds nothing, and writes go on after the appended bytes.
TEST(TempFile, AppendsTheRestOfAFileAfterWhatItHolds) {
  TempDir dir;
  std::string big;
  // The loop stops at the first size of at least 1,052,675 bytes, just over 1 MiB, so a copy in
  // pieces of 1 MiB or less needs more than one. The running number in each line makes a lost or
  // swapped piece show.
  for (int i = 0; big.size() < (1 << 20) + 4099; ++i) {
    big += "//d/" + std::to_string(i) + "#1\n";
  }
  const std::string source = dir.write("part.txt", big);
  auto t = TempFile::create(dir.path().string(), ".corvane-input-*.txt");
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->write("head\n"));
  auto in = InputFile::open(source);
  ASSERT_TRUE(in);
  // The first line, "//d/0#1" and its newline, is 8 bytes, so the append starts at that newline,
  // in the middle of a line.
  ASSERT_TRUE(in->seek(7));
  const Status appended = t->append(*in);
  ASSERT_TRUE(appended) << appended.error().text();
  // The first append left the source at its end, so this one succeeds and adds nothing.
  ASSERT_TRUE(t->append(*in));
  auto empty = InputFile::open(dir.write("empty.txt", ""));
  ASSERT_TRUE(empty);
  ASSERT_TRUE(t->append(*empty));
  ASSERT_TRUE(t->write("tail\n"));
  ASSERT_TRUE(t->commitTo(dir.file("out.txt")));
  EXPECT_EQ(readFile(dir.file("out.txt")), "head\n" + big.substr(7) + "tail\n");
}

TEST(Files, ErrorsNameThePathAndKeepTheKind) {
  TempDir dir;
  const auto missing = readWholeFile(dir.file("nope.txt"), 1024);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_NE(missing.error().text().find("nope.txt"), std::string::npos);

  const std::string nested = dir.file("a/b/c");
  ASSERT_TRUE(createDirectories(nested));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  ASSERT_TRUE(createDirectories(nested));  // existing is fine
  const std::string file = dir.write("plain", "x");
  // A regular file stands where a parent directory would be needed.
  EXPECT_FALSE(createDirectories(file + "/sub"));
  EXPECT_TRUE(removeFile(file));
  // The first removal took the file, so a second reports NotFound rather than passing quietly.
  EXPECT_TRUE(removeFile(file).error().is(ErrorKind::NotFound));
}

TEST(InputFile, TellsItsSizeAndWhichFileItIs) {
  TempDir dir;
  const std::string path = dir.write("r.txt", "0123456789");
  // Each call opens the name afresh, so the answer is about whatever file is there now. EXPECT is
  // used because ASSERT returns without a value, which a lambda with a result cannot do.
  const auto info = [&path] {
    auto in = InputFile::open(path);
    EXPECT_TRUE(in);
    Result<FileInfo> i = in->info();
    EXPECT_TRUE(i) << i.error().text();
    return i ? *i : FileInfo{};
  };
  const FileInfo first = info();
  EXPECT_EQ(first.size, 10);
  { std::ofstream(path, std::ios::binary | std::ios::app) << "ab"; }
  const FileInfo grown = info();
  EXPECT_EQ(grown.size, 12);
  // Appending in place changes the size but not the identity.
  EXPECT_EQ(grown.identity, first.identity);
  // Another file renamed over the name is another file, even of equal size.
  const std::string other = dir.write("other.txt", "0123456789ab");
  // The other file was made while the first still existed, so the two cannot share an identity by
  // reuse. Its 12 bytes equal the grown size, which leaves identity as the only difference.
  ASSERT_TRUE(renameReplace(other, path));
  const FileInfo replaced = info();
  EXPECT_EQ(replaced.size, 12);
  EXPECT_NE(replaced.identity, first.identity);
}

TEST(InputFile, SeeksBeyondTheEndAndReadsNothing) {
  TempDir dir;
  const std::string file = dir.write("r.txt", "0123456789");
  auto in = InputFile::open(file);
  ASSERT_TRUE(in);
  ASSERT_TRUE(in->seek(4));
  char buf[16];
  // From position 4 of 10 bytes only 6 remain, so the read comes back short of the 16 asked for.
  EXPECT_EQ(in->read(buf, sizeof buf).value(), 6u);
  EXPECT_EQ(std::string(buf, 6), "456789");
  ASSERT_TRUE(in->seek(100));
  // Seeking past the end is allowed, and the read there reports 0 bytes as at a normal end, not an
  // error.
  EXPECT_EQ(in->read(buf, sizeof buf).value(), 0u);
}

}  // namespace
}  // namespace corvane::platform
