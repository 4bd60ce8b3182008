/*
 * Takes one path through creation, exclusive holding, edits, release, reopening and removal, each
 * step relying on the file and lock state the one before left.
 */
#include "platform/locked_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../testlib/temp_dir.h"

namespace corvane::platform {
namespace {

using corvane::testing::TempDir;

// A single read of at most 64 bytes, so longer contents would come back cut; a failed read yields
// an empty string.
std::string readAll(const LockedFile& f) {
  std::string out(64, '\0');
  const Result<std::size_t> n = f.readAt(0, out.data(), out.size());
  EXPECT_TRUE(n) << n.error().text();
  out.resize(n ? *n : 0);
  return out;
}

// Two opens hold the file the way two processes do; the two-process case
// runs in the end-to-end tests.
TEST(LockedFile, OneHolderAtATimeWritesItAndRemovesIt) {
  TempDir dir;
  const std::string path = dir.file(".revs.txt.corvane-journal");
  {
    Result<std::optional<LockedFile>> first = LockedFile::open(path);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->has_value());
    EXPECT_TRUE((*first)->created());
    // A file already held is no error: the open succeeds with an empty optional.
    Result<std::optional<LockedFile>> second = LockedFile::open(path);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_FALSE(second->has_value());

    LockedFile held = std::move(**first);
    // Destroying the moved-from object must not release the lock, which held now owns.
    first->reset();
    ASSERT_TRUE(held.append("abc"));
    ASSERT_TRUE(held.append("defgh"));
    ASSERT_TRUE(held.sync());
    EXPECT_EQ(*held.size(), 8);
    ASSERT_TRUE(held.truncate(5));
    ASSERT_TRUE(held.append("XY"));  // appends go to the new end
    EXPECT_EQ(readAll(held), "abcdeXY");
    std::string tail(8, '\0');
    // Of 7 bytes, 2 remain from offset 5; reading at the end gives 0, not an error.
    EXPECT_EQ(*held.readAt(5, tail.data(), tail.size()), 2U);
    EXPECT_EQ(*held.readAt(7, tail.data(), tail.size()), 0U);
    EXPECT_FALSE(LockedFile::open(path)->has_value());  // still held after the move
  }
  // Leaving the block released the lock but kept the file.
  Result<std::optional<LockedFile>> again = LockedFile::open(path);
  ASSERT_TRUE(again && again->has_value());
  EXPECT_FALSE((*again)->created());
  EXPECT_EQ(readAll(**again), "abcdeXY");
  ASSERT_TRUE((*again)->remove());
  EXPECT_FALSE(std::filesystem::exists(path));
  Result<std::optional<LockedFile>> made = LockedFile::open(path);
  ASSERT_TRUE(made && made->has_value());
  EXPECT_TRUE((*made)->created());
}

}  // namespace
}  // namespace corvane::platform
