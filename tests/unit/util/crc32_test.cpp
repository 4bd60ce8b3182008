/*
 * Checks crc32 against the standard check value, computed whole and continued from the checksum of
 * a first part.
 */
#include "util/crc32.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Crc32, GivesTheStandardCheckValueAlsoInPieces) {
  EXPECT_EQ(crc32(""), 0U);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926U);
  EXPECT_EQ(crc32("56789", crc32("1234")), 0xCBF43926U);
  EXPECT_NE(crc32("123456788"), 0xCBF43926U);
}

}  // namespace
}  // namespace corvane
