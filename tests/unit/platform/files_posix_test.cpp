// Publishing where the directory's permission bits stand in the way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "../testlib/permissions_posix.h"
#include "../testlib/temp_dir.h"
#include "platform/files.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using corvane::testing::PermissionsApply;
using corvane::testing::readFile;
using corvane::testing::TempDir;

// A directory that can be written but not read takes the temporary file, but
// cannot be opened for its flush: the publication fails before the rename,
// with the old file (or none) still in place, so a rerun is not refused.
TEST(FilesPosix, ADirectoryThatCannotBeReadFailsThePublicationBeforeTheRename) {
  TempDir dir;
  const fs::path place = dir.path() / "write-only";
  fs::create_directories(place);
  const std::string old = (place / "old.txt").string();
  dir.write("write-only/old.txt", "old\n");
  fs::permissions(place, fs::perms::owner_write | fs::perms::owner_exec);
  {
    const PermissionsApply asAUser;
    for (const std::string& target : {old, (place / "new.txt").string()}) {
      SCOPED_TRACE(target);
      auto t = TempFile::create(place.string(), ".corvane-paths-*.txt");
      ASSERT_TRUE(t) << t.error().text();
      ASSERT_TRUE(t->write("new\n"));
      const Result<Published> p = t->publishTo(target, Replace::Yes);
      ASSERT_FALSE(p);
      EXPECT_NE(p.error().text().find("Permission denied"), std::string::npos) << p.error().text();
    }
    EXPECT_FALSE(checkPublishable(place.string(), ".corvane-paths-*.txt"));
  }
  fs::permissions(place, fs::perms::owner_all);
  EXPECT_EQ(readFile(old), "old\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(place), fs::directory_iterator()), 1);
}

// Where a file system has no rename that refuses to replace (NFS, some FUSE
// ones), publishing without replace links the new name and drops the old:
// whatever is at the name already, a dangling link included, stays.
TEST(FilesPosix, PublishingByALinkNeverReplacesWhatIsAtTheName) {
  const struct {
    const char* name;
    const char* there;  // what is at the target first: "", "file" or "link"
  } cases[] = {{"nothing there", ""}, {"a file there", "file"}, {"a dangling link there", "link"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string from = dir.write(".corvane-paths-1.txt", "new\n");
    const std::string to = dir.file("paths.txt");
    if (std::string_view(c.there) == "file") {
      dir.write("paths.txt", "old\n");
    } else if (std::string_view(c.there) == "link") {
      fs::create_symlink(dir.file("gone"), to);
    }
    const Status s = linkThenUnlink(from, to);
    if (*c.there == '\0') {
      ASSERT_TRUE(s) << s.error().text();
      EXPECT_EQ(readFile(to), "new\n");
      EXPECT_FALSE(fs::exists(from));
    } else {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().is(ErrorKind::AlreadyExists)) << s.error().text();
      EXPECT_EQ(readFile(from), "new\n");
      if (std::string_view(c.there) == "file") {
        EXPECT_EQ(readFile(to), "old\n");
      } else {
        EXPECT_EQ(fs::read_symlink(to), dir.file("gone"));
      }
    }
  }
}

// A source that cannot be read (here a directory, which opens but holds no
// bytes to read) fails the append with both names and the system's reason.
TEST(FilesPosix, AnAppendThatCannotReadItsSourceNamesBothFiles) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  auto t = TempFile::create(dir.path().string(), ".corvane-input-*.txt");
  auto in = InputFile::open(dir.file("sub"));
  ASSERT_TRUE(t && in);
  const Status appended = t->append(*in);
  ASSERT_FALSE(appended);
  EXPECT_NE(appended.error().text().find(dir.file("sub")), std::string::npos)
      << appended.error().text();
  EXPECT_NE(appended.error().text().find("Is a directory"), std::string::npos)
      << appended.error().text();
}

TEST(FilesPosix, CheckingAPlaceFindsADirectoryWithoutWriteOrSearchRights) {
  TempDir dir;
  const struct {
    const char* name;
    fs::perms perms;
    bool usable;
  } cases[] = {
      {"rwx", fs::perms::owner_all, true},
      {"r-x", fs::perms::owner_read | fs::perms::owner_exec, false},
      {"-wx", fs::perms::owner_write | fs::perms::owner_exec, false},
      {"rw-", fs::perms::owner_read | fs::perms::owner_write, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path place = dir.path() / c.name;
    fs::create_directories(place);
    fs::permissions(place, c.perms);
    Status s;
    {
      const PermissionsApply asAUser;
      s = checkPublishable(place.string(), ".corvane-*.json");
    }
    fs::permissions(place, fs::perms::owner_all);
    EXPECT_EQ(static_cast<bool>(s), c.usable) << (s ? "" : s.error().text());
    EXPECT_TRUE(fs::is_empty(place));
  }
}

// Two names of one file must give one path: chains, relative targets (from
// the link's own directory, a ".." after a linked directory as the system
// takes it), and a target not made yet; a loop fails.
TEST(FilesPosix, FollowingLinksGivesTheFileTheNameLeadsTo) {
  TempDir dir;
  const std::string d = dir.path().string();
  dir.write("real.json", "{}\n");
  dir.write("deep/inner/.keep", "");
  dir.write("deep/cp.json", "{}\n");
  fs::create_directory_symlink(dir.path() / "deep/inner", dir.path() / "via");
  fs::create_symlink("../cp.json", dir.path() / "deep/inner/up");
  fs::create_symlink(dir.path() / "real.json", dir.path() / "abs");
  fs::create_symlink("abs", dir.path() / "chain");
  fs::create_symlink("not-yet.json", dir.path() / "dangling");
  fs::create_symlink("loop2", dir.path() / "loop1");
  fs::create_symlink("loop1", dir.path() / "loop2");
  const struct {
    const char* name;
    std::string want;  // empty: fails
  } cases[] = {
      {"real.json", d + "/real.json"},
      {"missing.json", d + "/missing.json"},
      {"abs", d + "/real.json"},
      {"chain", d + "/real.json"},
      {"dangling", d + "/not-yet.json"},
      {"via/up", d + "/via/../cp.json"},
      {"loop1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::string> got = followLinks(dir.file(c.name));
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(),
                "readlink " + dir.file(c.name) + ": Too many levels of symbolic links");
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_TRUE(fs::equivalent(d + "/via/../cp.json", dir.path() / "deep/cp.json"));
}

// A rename onto a FIFO or a device would put the published file in its place
// (as root, /dev/null itself): only a regular file, or nothing, is replaced.
TEST(FilesPosix, OnlyARegularFileOrNothingIsReplaced) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir.path() / "to-null");
  fs::create_symlink(dir.path() / "fifo", dir.path() / "to-fifo");
  fs::create_directories(dir.path() / "dir");
  dir.write("file.txt", "old\n");
  fs::create_symlink(dir.path() / "file.txt", dir.path() / "to-file");
  fs::create_symlink(dir.path() / "none", dir.path() / "dangling");
  const struct {
    const char* name;
    bool replaceable;
  } cases[] = {
      {"fifo", false},    {"to-null", false}, {"to-fifo", false}, {"dir", false},
      {"file.txt", true}, {"to-file", true},  {"dangling", true}, {"none", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.file(c.name);
    const Status checked = checkReplaceable(target);
    EXPECT_EQ(static_cast<bool>(checked), c.replaceable);
    auto t = TempFile::create(dir.path().string(), ".corvane-*.json");
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_TRUE(t->write("new\n"));
    const Result<Published> p = t->publishTo(target, Replace::Yes);
    ASSERT_EQ(static_cast<bool>(p), c.replaceable);
    if (!c.replaceable) {
      EXPECT_EQ(checked.error().text(), target + " is not a regular file");
      EXPECT_EQ(p.error().text(), target + " is not a regular file");
    }
  }
  EXPECT_EQ(fs::status(dir.path() / "fifo").type(), fs::file_type::fifo);
  EXPECT_EQ(fs::symlink_status(dir.path() / "to-null").type(), fs::file_type::symlink);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
  EXPECT_EQ(readFile(dir.file("file.txt")), "new\n");
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".corvane-")) << e.path();
  }
}

}  // namespace
}  // namespace corvane::platform
