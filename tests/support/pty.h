#pragma once
// Runs a program with its standard error on a pseudo-terminal, as an
// administrator's terminal would be, and gives back what it drew there.
// POSIX only: a Windows console cannot be played this way under Wine.

#include <chrono>
#include <string>
#include <vector>

namespace corvane::testing {

struct OnTerminal {
  std::string screen;  ///< every byte written to the terminal, in order
  std::string output;  ///< standard output (a pipe)
  int status = -1;     ///< the exit status, or -1 when it did not exit by itself
};

/// Standard error on a new terminal of `columns` columns in raw mode (bytes
/// arrive as written, no line feed turned into CR LF) with TERM=xterm;
/// standard input is the null device and standard output a pipe. The program
/// is killed when it runs longer than `limit`.
[[nodiscard]] OnTerminal runOnTerminal(const std::string& program,
                                       const std::vector<std::string>& args, int columns,
                                       std::chrono::milliseconds limit);

}  // namespace corvane::testing
