#pragma once
// What the hidden flags write, each made from the parsers' own flag tables:
// the long help, the manual page, the completion scripts and the completion
// candidates.

#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"
#include "cli/program.h"

namespace corvane::cli {

/// The single candidate that tells the bash script to complete file names.
inline constexpr std::string_view kFileCandidates = ":files";

/// The help of app with each flag's value syntax and default under its help
/// text, the list of commands when app takes the first argument, and the
/// rules of flag syntax.
[[nodiscard]] std::string renderLongHelp(const App& app, const Program& program);

/// What a flag's value looks like and what it is when not given, one sentence
/// or two ("A duration such as 90s or 1h30m. Default: 30s.").
[[nodiscard]] std::string valueDetail(const Flag& flag);

/// The rules of flag syntax that hold for every command, a paragraph each.
[[nodiscard]] std::vector<std::string> flagSyntaxParagraphs();

/// The manual page of the whole program in man(7) form.
[[nodiscard]] std::string renderManPage(const Program& program);

/// A bash script that completes through the program's --completion-bash.
[[nodiscard]] std::string bashCompletionScript(const Program& program);

/// A zsh completion function for the program's commands and flags.
[[nodiscard]] std::string zshCompletionScript(const Program& program);

/// The candidates for the last of words (the word being typed, possibly
/// empty), words being the arguments of the command whose parser is app as
/// typed so far. The words may hold bash's split of "--flag=value" into
/// "--flag", "=" and "value". A value that names a file gives the single
/// candidate kFileCandidates.
[[nodiscard]] std::vector<std::string> completeWords(const Program& program, const App& app,
                                                     std::vector<std::string> words);

}  // namespace corvane::cli
