// The reliability tests' main: the test process becomes a child subreaper,
// so processes that corvane leaves behind when it ends become the test's
// children, where the harness finds them.
#include <gtest/gtest.h>
#include <sys/prctl.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    perror("prctl(PR_SET_CHILD_SUBREAPER)");
    return 1;
  }
  return RUN_ALL_TESTS();
}
