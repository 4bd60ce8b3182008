#pragma once
// The seed of a test that draws at random: the value of CORVANE_TEST_SEED
// when it is set, so that a failed run can be repeated with the choices it
// made, else a fresh one. Either way it is printed before the test draws, with
// the way to repeat it, where a failed test's output shows it.
//
//   std::mt19937 random(corvane::testing::randomSeed());

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace corvane::testing {

inline constexpr const char* kTestSeedVariable = "CORVANE_TEST_SEED";

/// Prints "random seed N (CORVANE_TEST_SEED=N repeats it)" on standard
/// output. A value of the variable that is not a whole number from 0 to
/// 4294967295 ends the test program with a message instead.
inline std::uint32_t randomSeed() {
  std::uint32_t seed = 0;
  const char* given = std::getenv(kTestSeedVariable);
  if (given != nullptr && *given != '\0') {
    const char* end = given + std::strlen(given);
    const auto [stop, problem] = std::from_chars(given, end, seed);
    if (problem != std::errc() || stop != end) {
      std::fprintf(stderr, "%s=%s is not a seed: give a whole number from 0 to 4294967295\n",
                   kTestSeedVariable, given);
      std::exit(2);
    }
  } else {
    seed = std::random_device{}();
  }
  std::printf("random seed %u (%s=%u repeats it)\n", seed, kTestSeedVariable, seed);
  std::fflush(stdout);
  return seed;
}

}  // namespace corvane::testing
