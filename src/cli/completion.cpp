// Shell completion: the candidates for the words typed so far, and the bash
// script that asks the program for them.
#include "cli/describe.h"

namespace corvane::cli {

namespace {

// Matches the whole word only, so "--output=a" finds nothing here; callers cut the value off
// first.
const Flag* flagAsTyped(const App& app, std::string_view typed) {
  for (const Flag* f : app.flags()) {
    if (typed == "--" + f->name() ||
        (!f->shortLetter().empty() && typed == "-" + f->shortLetter())) {
      return f;
    }
  }
  return nullptr;
}

// The flag that a word already on the command line gives, or null.
const Flag* flagGiven(const App& app, std::string_view word) {
  if (word.starts_with("--")) {
    std::string_view name = word.substr(2);
    // Without an equals sign find() gives npos and the whole name is kept; "--output=a.txt"
    // becomes "output".
    name = name.substr(0, name.find('='));
    if (const Flag* f = flagAsTyped(app, "--" + std::string(name))) {
      return f;
    }
    if (name.starts_with("no-")) {
      const Flag* f = flagAsTyped(app, "--" + std::string(name.substr(3)));
      return f != nullptr && !f->takesValue() ? f : nullptr;
    }
    return nullptr;
  }
  if (word.size() >= 2 && word[0] == '-') {
    // Two bytes are enough to name a short flag, so "-ofile" is looked up as "-o".
    return flagAsTyped(app, word.substr(0, 2));
  }
  return nullptr;
}

std::vector<std::string> flagCandidates(const App& app, const std::vector<std::string>& before,
                                        std::string_view cur) {
  std::vector<std::string> out;
  for (const Flag* f : app.flags()) {
    bool given = false;
    for (const std::string& w : before) {
      // A word that gives no flag yields null, which never equals f. A switch counts as given in
      // either form, so neither form is offered again.
      given = given || flagGiven(app, w) == f;
    }
    if (given) {
      continue;
    }
    const std::string name = "--" + f->name();
    if (name.starts_with(cur)) {
      out.push_back(name);
    }
    const std::string negated = "--no-" + f->name();
    // The negated form appears only once "--no" has been typed, so completing a bare "--" lists
    // each switch once.
    if (!f->takesValue() && !f->isBuiltIn() && cur.starts_with("--no") &&
        negated.starts_with(cur)) {
      out.push_back(negated);
    }
  }
  return out;
}

}  // namespace

// Works by elimination: pick the command, split off the word being typed, then settle whether that
// word is a flag's value, a command name or a flag. Takes words by value because it consumes them
// along the way.
std::vector<std::string> completeWords(const Program& program, const App& app,
                                       std::vector<std::string> words) {
  // The first word chooses the command, when there are commands to choose.
  const ProgramCommand* self = program.byAppName(app.name());
  bool top = false;
  for (const ProgramCommand& c : program.commands) {
    // True only if app is the parser used without a command word and the program has at least one
    // command that needs one.
    top = top || (!c.word.empty() && self != nullptr && self->word.empty());
  }
  const App* current = &app;
  if (words.empty()) {
    words.emplace_back();
  }
  // The first word selects a command only when another follows it: {"show", ""} completes inside
  // "show", while {"sh"} is still a command name being typed.
  if (top && words.size() >= 2) {
    if (const ProgramCommand* c = program.byWord(words[0]);
        c != nullptr && !c->word.empty() && c->app != nullptr) {
      current = c->app;
      top = false;
      words.erase(words.begin());
    }
  }
  std::string cur = std::move(words.back());
  words.pop_back();
  // The word being typed is already removed, so a "--" under the cursor still completes to flags;
  // only an earlier one ends completion.
  for (const std::string& w : words) {
    if (w == "--") {
      return {};
    }
  }

  // The flag whose value is being typed, in any of the forms bash hands
  // over: "--flag" "=" "value", "--flag" "=", "--flag=value", "--flag" "value".
  std::string valueOf;
  // {"--output", "="} gives valueOf "--output" and an empty cur. {"--output", "=", "a"} reaches
  // the next branch, where the flag sits two from the end. "--output=a" is cut at index 8. In the
  // last form a word follows its flag directly, so it is a value only if that flag takes one.
  if (cur == "=" && !words.empty()) {
    valueOf = words.back();
    cur.clear();
  } else if (words.size() >= 2 && words.back() == "=") {
    valueOf = words[words.size() - 2];
  } else if (const std::size_t eq = cur.find('='); cur.starts_with("--") && eq != cur.npos) {
    valueOf = cur.substr(0, eq);
    cur.erase(0, eq + 1);
  } else if (!words.empty()) {
    if (const Flag* f = flagAsTyped(*current, words.back()); f != nullptr && f->takesValue()) {
      valueOf = words.back();
    }
  }
  if (!valueOf.empty()) {
    const Flag* f = flagAsTyped(*current, valueOf);
    // The forms with an equals sign have not been checked against the flag table yet, so f may be
    // null; such a word gets no candidates. The typed part is not matched here, as the shell
    // filters file names itself.
    if (f != nullptr && f->takesPath()) {
      return {std::string(kFileCandidates)};
    }
    return {};
  }

  // An empty first word lists every command; flags are offered in this position only after a dash.
  if (top && words.empty() && !cur.starts_with("-")) {
    std::vector<std::string> out;
    for (const ProgramCommand& c : program.commands) {
      if (!c.word.empty() && c.word.starts_with(cur)) {
        out.push_back(c.word);
      }
    }
    return out;
  }
  if (cur.empty() || cur.starts_with("-")) {
    return flagCandidates(*current, words, cur);
  }
  return {};
}

std::string bashCompletionScript(const Program& program) {
  std::string fn = "_";
  for (const char c : program.name) {
    // Characters other than ASCII letters and digits become underscores: "my-tool" gives
    // "_my_tool".
    fn += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
  }
  const std::string& name = program.name;
  // The slice starting at 1 with length COMP_CWORD drops the program's name and ends with the word
  // under the cursor. Splitting on line feeds alone keeps a candidate with spaces whole. A program
  // typed with a path is run from that path if executable, so the candidates come from the same
  // binary.
  return "# bash completion for " + name + "; " + name +
         " --completion-script-bash writes it.\n"
         "# Install it as share/bash-completion/completions/" +
         name +
         ", or source it from ~/.bashrc.\n"
         "# The candidates come from the program itself: " +
         name +
         " --completion-bash WORDS...\n"
         "\n" +
         fn +
         "() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
         "    # bash splits --flag=value at the equals sign; the text to complete\n"
         "    # is what follows it.\n"
         "    [[ $cur == = ]] && cur=\n"
         "    local prog=${COMP_WORDS[0]}\n"
         "    [[ $prog == */* && -x $prog ]] || prog=" +
         name +
         "\n"
         "    local IFS=$'\\n'\n"
         "    local -a found\n"
         "    found=($(\"$prog\" --completion-bash \"${COMP_WORDS[@]:1:COMP_CWORD}\" "
         "2>/dev/null))\n"
         "    if [[ ${found[0]-} == " +
         std::string(kFileCandidates) +
         " ]]; then\n"
         "        compopt -o filenames 2>/dev/null\n"
         "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    else\n"
         "        COMPREPLY=(\"${found[@]}\")\n"
         "    fi\n"
         "}\n"
         "complete -F " +
         fn + " " + name + "\n";
}

}  // namespace corvane::cli
