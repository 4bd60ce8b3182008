// The help in its longer form, and the texts on values and flag syntax that it
// shares with the manual page.
#include <algorithm>

#include "cli/describe.h"
#include "cli/help.h"
#include "util/format.h"

namespace corvane::cli {

namespace {

constexpr std::size_t kColumns = 80;

// Backticks mark bold for the manual page. Dropping them before wrapping means that only visible
// characters count toward the width.
std::string withoutBackticks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '`') {
      out += c;
    }
  }
  return out;
}

// The leading space lets the result be appended directly to another sentence. A required flag
// never shows a default; for others defaultText() only decides whether there is a sentence, and
// placeholder() supplies its wording.
std::string defaultSentence(const Flag& flag) {
  if (flag.isRequired()) {
    return " Required.";
  }
  if (flag.defaultText().empty()) {
    return "";
  }
  return " Default: " + flag.placeholder() + ".";
}

// The indent is taken off the wrap width, so an indent of 2 leaves 78 characters for the words. It
// must stay below kColumns, because the unsigned subtraction would otherwise wrap around or leave
// no room.
std::string wrapIndented(std::string_view text, std::size_t indent) {
  std::string out;
  for (const std::string& line : wrapWords(withoutBackticks(text), kColumns - indent)) {
    out += std::string(indent, ' ') + line + "\n";
  }
  return out;
}

}  // namespace

// Serves both as the detail callback of renderFlagRows() and as an extra line in the manual page,
// so it returns plain text without backticks or roff. Built-in flags get an empty string, which
// callers take as no detail.
std::string valueDetail(const Flag& flag) {
  if (flag.isBuiltIn()) {
    return "";
  }
  switch (flag.kind()) {
    case FlagKind::Text:
      return std::string(flag.takesPath() ? "A file name." : "Text.") + defaultSentence(flag);
    case FlagKind::Switch:
      // No default sentence is added here, since the text itself says the switch starts off.
      return "A switch, off unless given; --no-" + flag.name() + " clears it.";
    case FlagKind::Integer:
      return "A number, cut toward zero to a whole number (1e4 is 10000)." + defaultSentence(flag);
    case FlagKind::Int64:
      return "A whole number, decimal or with a 0x, 0o or 0b prefix; _ may stand between "
             "digits." +
             defaultSentence(flag);
    case FlagKind::Duration:
      return "A duration such as 90s, 1h30m or 1.5h." + defaultSentence(flag);
  }
  return "";
}

// Shared by the long help, which strips the backticks, and the manual page, which turns them into
// bold. The examples describe what the parsers in values.cpp accept, so a change there must be
// matched here.
std::vector<std::string> flagSyntaxParagraphs() {
  return {
      "A flag's value is the next argument or follows an equals sign in the same argument "
      "(`--name=value`); a value that begins with a dash, such as a negative number, must "
      "follow the equals sign. A short form takes the next argument or the rest of its own "
      "(`-pvalue`).",
      "Flags cannot be abbreviated and each may be given once. A switch is set by `--name` and "
      "cleared by `--no-name`. There are no positional arguments; `--` ends the flags.",
      "An argument `@FILE` is replaced by the lines of FILE, one argument a line; empty lines "
      "and lines that begin with `#` are skipped, and FILE may name further files the same "
      "way.",
      "Numbers take any decimal form and are cut toward zero (`1e4` is 10000, `2.9` is 2). "
      "Durations are a number and a unit, or several: `90s`, `1h30m`, `1.5h`, `2d12h`; the "
      "units are ns, us, ms, s, m, h, d (24 hours) and w (7 days).",
      "No flag reads an environment variable.",
  };
}

std::string renderLongHelp(const App& app, const Program& program) {
  const std::vector<const Flag*> flags = app.flags();
  std::string out = usageLine(app.name(), flags) + "\n\n";
  out += wrapIndented(app.description(), 0);

  const ProgramCommand* self = program.byAppName(app.name());
  // Only the parser with the empty word, the one that runs when no command is named, lists the
  // commands; the help of a single command goes straight to its flags.
  if (self != nullptr && self->word.empty()) {
    std::size_t width = 0;
    for (const ProgramCommand& c : program.commands) {
      width = std::max(width, c.word.size());
    }
    std::string list;
    for (const ProgramCommand& c : program.commands) {
      if (!c.word.empty()) {
        // Pads each word to the longest plus three spaces: if the longest has 6 letters, a word of
        // 4 is followed by 5 spaces. The width is a maximum over the same list, so the subtraction
        // cannot go below zero.
        list += "  " + c.word + std::string(width - c.word.size() + 3, ' ') + c.summary + "\n";
      }
    }
    if (!list.empty()) {
      out += "\nCommands:\n" + list;
    }
  }

  out += "\nFlags:\n";
  out += renderFlagRows(flags, valueDetail);
  out += "\nFlag syntax:\n";
  bool first = true;
  for (const std::string& p : flagSyntaxParagraphs()) {
    // The blank line goes between paragraphs, not before the first, which follows its heading
    // directly.
    if (!first) {
      out += "\n";
    }
    first = false;
    out += wrapIndented(p, 2);
  }
  out += "\n";
  return out;
}

}  // namespace corvane::cli
