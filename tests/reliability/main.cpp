// The reliability tests' main: before any test the harness sets up how it
// finds the processes corvane leaves behind (a child subreaper on POSIX).
#include <gtest/gtest.h>

#include "harness.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!corvane::reliability::watchLeftovers()) {
    return 1;
  }
  return RUN_ALL_TESTS();
}
