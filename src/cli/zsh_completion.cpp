// The zsh completion function: one _arguments table per command, made from
// the parsers' flags, and the command words at the first position.
#include "cli/describe.h"

namespace corvane::cli {

namespace {

// Text inside a single-quoted zsh word.
std::string singleQuoted(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quoted word, adds an escaped quote and opens the word again: it's becomes
      // it'\''s.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

// An explanation inside the brackets of an _arguments spec.
std::string explanation(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Brackets delimit the explanation, so one inside it needs a backslash. This comes before
    // singleQuoted, whose own backslashes would otherwise be doubled.
    if (c == '[' || c == ']' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return singleQuoted(out);
}

std::string identifier(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Works byte by byte: my-tool gives my_tool, and a two-byte UTF-8 character gives two
    // underscores.
    out += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
  }
  return out;
}

// What follows the explanation: the value's message and how to complete it.
std::string valueAction(const Flag& flag) {
  if (!flag.takesValue()) {
    return "";
  }
  if (flag.takesPath()) {
    return ":file:_files";
  }
  switch (flag.kind()) {
    case FlagKind::Integer:
    case FlagKind::Int64:
      // The lone space as the action makes zsh show the message without offering matches.
      return ":number: ";
    case FlagKind::Duration:
      return ":duration: ";
    default:
      return ":text: ";
  }
}

std::string specs(const Flag& flag) {
  const std::string longForm = "--" + flag.name();
  const std::string shortForm = flag.shortLetter().empty() ? "" : "-" + flag.shortLetter();
  std::string exclusion;
  if (flag.isBuiltIn()) {
    // Once this flag is typed, zsh offers no other options and no remaining arguments.
    exclusion = "(- *)";
  } else if (!shortForm.empty()) {
    exclusion = "(" + shortForm + " " + longForm + ")";
  }
  const std::string tail = "[" + explanation(flag.help()) + "]" + valueAction(flag);
  std::string out;
  if (!shortForm.empty()) {
    // "+" lets the value follow the letter directly or as the next word; "=" below allows the same
    // after an equals sign.
    out += "    '" + exclusion + shortForm + (flag.takesValue() ? "+" : "") + tail + "' \\\n";
  }
  out += "    '" + exclusion + longForm + (flag.takesValue() ? "=" : "") + tail + "'";
  return out;
}

std::string argumentsFunction(const std::string& fn, const App& app) {
  std::string out = fn + "() {\n  _arguments -S";
  for (const Flag* f : app.flags()) {
    // The continuation goes in front of each spec, so the last one ends without a dangling
    // backslash.
    out += " \\\n" + specs(*f);
  }
  return out + "\n}\n\n";
}

}  // namespace

std::string zshCompletionScript(const Program& program) {
  const std::string& name = program.name;
  const std::string base = "_" + identifier(name);
  std::string out = "#compdef " + name + "\n# zsh completion for " + name + "; " + name +
                    " --completion-script-zsh writes it.\n# Install it as " + base +
                    " in a directory of $fpath (such as share/zsh/site-functions),\n"
                    "# or source it after compinit.\n\n";
  for (const ProgramCommand& c : program.commands) {
    if (c.app != nullptr) {
      // An empty word gives the plain "_cmd" suffix, the name the fallback call below uses.
      out += argumentsFunction(base + "_cmd" + (c.word.empty() ? "" : "_" + identifier(c.word)),
                               *c.app);
    }
  }

  std::string list;
  std::string arms;
  for (const ProgramCommand& c : program.commands) {
    // A command without an app got no function above, so an arm for it would call an undefined
    // name.
    if (!c.word.empty() && c.app != nullptr) {
      list += "    '" + singleQuoted(c.word) + ":" + singleQuoted(c.summary) + "'\n";
      // Dropping the program's name from words and lowering CURRENT to match makes the command
      // word the first one, which _arguments takes as the command itself.
      arms += "      (" + c.word + ")\n        shift words\n        (( CURRENT-- ))\n        " +
              base + "_cmd_" + identifier(c.word) + "\n        return\n        ;;\n";
    }
  }
  out += base + "() {\n";
  if (!list.empty()) {
    out += "  local -a commands\n  commands=(\n" + list + "  )\n";
    // words[1] is the program and words[2] the command, so past position 2 the command is already
    // chosen. An unknown word matches no arm and runs on to the fallback, if there is one.
    out += "  if (( CURRENT > 2 )); then\n    case $words[2] in\n" + arms + "    esac\n";
    out +=
        "  elif [[ $PREFIX != -* ]]; then\n"
        "    _describe -t commands 'command' commands\n    return\n  fi\n";
  }
  if (program.fallback() != nullptr) {
    out += "  " + base + "_cmd\n";
  }
  out += "}\n\n";
  // Autoloaded from $fpath, the file's body runs as the first completion call and must do the work
  // itself; when sourced, it only registers the function.
  out += "if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n  " + base +
         " \"$@\"\nelse\n  compdef " + base + " " + name + "\nfi\n";
  return out;
}

}  // namespace corvane::cli
