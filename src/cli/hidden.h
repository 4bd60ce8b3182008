#pragma once
// The parser's hidden flags: read like --help, answered on standard output,
// and left out of the normal help.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/program.h"

namespace corvane::cli {

class App;

/// What a command shows instead of running.
enum class Shown {
  Help,            ///< --help: the help, on the help writer
  HelpLong,        ///< the help with every flag's value syntax and default
  HelpMan,         ///< the manual page of the whole program
  BashScript,      ///< the bash completion script
  ZshScript,       ///< the zsh completion script
  BashCandidates,  ///< the completion candidates for the words after the flag
};

struct HiddenFlag {
  std::string_view name;
  Shown shown;
  std::string_view help;
};

/// Every hidden flag, in the order the manual lists them.
[[nodiscard]] std::span<const HiddenFlag> hiddenFlags();

/// The hidden flag of this long name (without dashes), or nothing.
[[nodiscard]] std::optional<Shown> hiddenFlag(std::string_view name);

/// The text a hidden flag writes for the command whose parser is app;
/// words are the arguments after --completion-bash.
[[nodiscard]] std::string renderShown(Shown shown, const App& app, const Program& program,
                                      const std::vector<std::string>& words);

}  // namespace corvane::cli
