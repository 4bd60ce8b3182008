#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../testlib/temp_dir.h"
#include "platform/locked_file.h"

namespace corvane::platform {
namespace {

using corvane::testing::readFile;
using corvane::testing::TempDir;

// What a truncation through the name must never reach: another file behind a
// link, a file with a second name, something that is no file.
TEST(LockedFile, RefusesWhatIsNoPlainFileOfItsOwn) {
  TempDir dir;
  const std::string victim = dir.write("victim.txt", "precious\n");
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"symlink", [&](const std::string& p) { std::filesystem::create_symlink(victim, p); },
       "is a symbolic link"},
      {"hard link", [&](const std::string& p) { std::filesystem::create_hard_link(victim, p); },
       "the file has other names (hard links)"},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"directory", [](const std::string& p) { std::filesystem::create_directory(p); },
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("." + c.name + ".corvane-journal");
    c.make(path);
    const Result<std::optional<LockedFile>> got = LockedFile::open(path);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find(c.refusal), std::string::npos) << got.error().text();
    EXPECT_EQ(readFile(victim), "precious\n");
  }
}

// flock binds only those who ask for it: others may read the file meanwhile
// (on Windows only an open that allows deletion, which ordinary readers do
// not).
TEST(LockedFile, OthersMayReadWhatIsHeld) {
  TempDir dir;
  const std::string path = dir.file(".revs.txt.corvane-journal");
  Result<std::optional<LockedFile>> held = LockedFile::open(path);
  ASSERT_TRUE(held && held->has_value());
  ASSERT_TRUE((*held)->append("abc"));
  EXPECT_EQ(readFile(path), "abc");
}

}  // namespace
}  // namespace corvane::platform
