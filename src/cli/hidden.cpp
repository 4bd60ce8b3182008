/*
 * Turns a hidden flag's name into the text it writes, in two steps: hiddenFlag() maps the name to
 * a Shown value and renderShown() passes that value to the matching help, manual or completion
 * renderer. The Program lookups at the end scan the command list in order, so the first match
 * wins, and give null when nothing matches.
 */
#include "cli/hidden.h"

#include <array>

#include "cli/app.h"
#include "cli/describe.h"

namespace corvane::cli {

namespace {

// Plain --help has no row, so hiddenFlag("help") finds nothing although Shown::Help exists.
constexpr std::array kHidden{
    HiddenFlag{"help-long", Shown::HelpLong,
               "Show the help with the value syntax and default of every flag."},
    HiddenFlag{"help-man", Shown::HelpMan, "Write the manual page in man(7) form."},
    HiddenFlag{"completion-script-bash", Shown::BashScript, "Write the bash completion script."},
    HiddenFlag{"completion-script-zsh", Shown::ZshScript, "Write the zsh completion script."},
    HiddenFlag{"completion-bash", Shown::BashCandidates,
               "Write the completion candidates for the arguments that follow, one a line; "
               "the bash script calls it."},
};

}  // namespace

std::span<const HiddenFlag> hiddenFlags() { return kHidden; }

std::optional<Shown> hiddenFlag(std::string_view name) {
  for (const HiddenFlag& h : kHidden) {
    if (h.name == name) {
      return h.shown;
    }
  }
  return std::nullopt;
}

std::string renderShown(Shown shown, const App& app, const Program& program,
                        const std::vector<std::string>& words) {
  switch (shown) {
    case Shown::Help:
      return app.help();
    case Shown::HelpLong:
      return renderLongHelp(app, program);
    case Shown::HelpMan:
      return renderManPage(program);
    case Shown::BashScript:
      return bashCompletionScript(program);
    case Shown::ZshScript:
      return zshCompletionScript(program);
    case Shown::BashCandidates: {
      std::string out;
      // With no candidates the output stays empty, without even a line end.
      for (const std::string& c : completeWords(program, app, words)) {
        out += c + "\n";
      }
      return out;
    }
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return {};
}

const ProgramCommand* Program::byAppName(std::string_view appName) const {
  for (const ProgramCommand& c : commands) {
    // Entries may lack a parser, so the null test must come before the name is read.
    if (c.app != nullptr && c.app->name() == appName) {
      return &c;
    }
  }
  return nullptr;
}

const ProgramCommand* Program::fallback() const { return byWord(""); }

const ProgramCommand* Program::byWord(std::string_view word) const {
  for (const ProgramCommand& c : commands) {
    if (c.word == word) {
      return &c;
    }
  }
  return nullptr;
}

}  // namespace corvane::cli
