#pragma once
// The whole program as the manual page and the shell completion see it: every
// command's parser, in dispatch order, and the manual's own sections. The
// parsers are the very ones the commands declare, so there is one table of
// flags only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::cli {

class App;

/// One way into the program: a command word and the parser of the arguments
/// after it.
struct ProgramCommand {
  /// The first argument that selects it; empty for the parser that takes the
  /// whole argument list when the first argument names no command.
  std::string word;
  /// One line for the list of commands.
  std::string summary;
  /// What the command does, a paragraph of the manual page.
  std::string text;
  const App* app = nullptr;
};

/// A tagged paragraph of the manual: a file name, a status, a message.
struct ManualEntry {
  std::string term;
  std::string text;
};

/// A command line of the manual's examples and what it does.
struct ManualExample {
  std::string text;
  std::string command;
};

/// A section of the manual page after the commands. In all manual texts a
/// span in backticks is literal text set in bold (`--resume`).
struct ManualSection {
  std::string title;
  std::vector<std::string> paragraphs;
  std::vector<ManualEntry> entries;
  std::vector<ManualExample> examples;
};

struct Program {
  std::string name;     ///< "corvane"
  std::string version;  ///< as --version shows it, "v0.8"
  /// Paragraphs of the manual's DESCRIPTION after the parsers' own description.
  std::vector<std::string> overview;
  std::vector<ProgramCommand> commands;
  std::vector<ManualSection> sections;
  /// Keeps the parsers and the variables their flags are bound to alive.
  std::shared_ptr<const void> owner;

  /// The command whose parser carries this name ("corvane seed"), or null.
  [[nodiscard]] const ProgramCommand* byAppName(std::string_view appName) const;
  /// The command that takes the arguments when the first one names no
  /// command, or null.
  [[nodiscard]] const ProgramCommand* fallback() const;
  /// The command selected by this first argument, or null.
  [[nodiscard]] const ProgramCommand* byWord(std::string_view word) const;
};

}  // namespace corvane::cli
