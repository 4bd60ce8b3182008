// The manual page in man(7) form: every command with every flag, then the
// sections the program adds. Texts become roff here, so no source text needs
// roff's escapes.
#include <cstdio>

#include "cli/describe.h"
#include "cli/hidden.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace corvane::cli {

namespace {

// Roff for one text line. Spans in backticks are set in bold, and so are the
// hyphens of words that begin with a dash (flags) written as \- so that they
// copy as the ASCII minus a shell needs. A line that would begin with a
// control character is guarded with \&.
std::string roff(std::string_view text) {
  // Two states decide how a hyphen is written: bold, inside backticks, and optionWord, from a dash
  // at the start of a word up to the next space. So --dry-run gets \- for all three dashes, while
  // the hyphen of one-line stays plain.
  std::string out;
  bool bold = false;
  bool optionWord = false;
  bool wordStart = true;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text, i);
    const char c = text[i];
    // Moves on by the whole UTF-8 sequence, so the tests below see only its first byte and a
    // non-ASCII character is written once, from its rune.
    i += d.size;
    if (c == '`') {
      bold = !bold;
      out += bold ? "\\fB" : "\\fR";
      wordStart = true;
      continue;
    }
    if (wordStart && c == '-') {
      optionWord = true;
    }
    wordStart = c == ' ' || c == '(' || c == '"' || c == '[';
    if (c == ' ') {
      optionWord = false;
    }
    if (c == '-') {
      out += bold || optionWord ? "\\-" : "-";
    } else if (c == '\\') {
      // A backslash from the text would otherwise start a roff escape.
      out += "\\(rs";
    } else if (d.rune >= 0x80) {
      // The longest form, for rune 10FFFF, is 10 characters and the terminator, so 16 bytes
      // suffice.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(d.rune));
      out += buf;
    } else {
      out += c;
    }
  }
  // An unpaired backtick would otherwise leave the bold font on for the text that follows.
  if (bold) {
    out += "\\fR";
  }
  // Tested on the finished output: text that opens with a backtick now starts with a font escape,
  // so a dot after it is no longer at the start of the line.
  if (out.starts_with('.') || out.starts_with('\'')) {
    out.insert(0, "\\&");
  }
  return out;
}

// A quoted macro argument.
std::string roffArgument(std::string_view text) {
  // Quotes are replaced after roff() has run; done earlier, the backslash of \(dq would itself be
  // escaped.
  std::string body = roff(text);
  std::string out = "\"";
  for (const char c : body) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string sentence(std::string_view text) {
  std::string s(text);
  if (!s.empty() && s.back() != '.') {
    s += '.';
  }
  return s;
}

// Numbers and durations get a fixed word, other kinds the flag's own name in capitals with dashes
// as underscores: dry-run becomes DRY_RUN.
std::string metavariable(const Flag& flag) {
  switch (flag.kind()) {
    case FlagKind::Integer:
    case FlagKind::Int64:
      return "N";
    case FlagKind::Duration:
      return "DURATION";
    default: {
      std::string upper = flag.name();
      for (char& c : upper) {
        c = c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      }
      return upper;
    }
  }
}

std::string flagTag(const Flag& flag) {
  std::string tag;
  if (!flag.shortLetter().empty()) {
    tag += roff("`-" + flag.shortLetter() + "`") + ", ";
  }
  tag += roff("`--" + flag.name() + "`");
  if (flag.takesValue()) {
    // The font escapes are added outside roff(), which would turn their backslashes into literal
    // ones. A flag output with the letter o reads "-o, --output=OUTPUT".
    tag += "=\\fI" + roff(metavariable(flag)) + "\\fR";
  }
  return tag;
}

// "corvane paths --output=OUTPUT [flags]" in bold and italics.
std::string synopsis(const App& app) {
  std::string line = "\\fB" + roff(app.name()) + "\\fR";
  bool anyOptional = false;
  for (const Flag* f : app.flags()) {
    if (f->isRequired()) {
      line += " " + roff("`--" + f->name() + "`") + "=\\fI" + roff(metavariable(*f)) + "\\fR";
    } else if (!f->isHelp()) {
      anyOptional = true;
    }
  }
  if (anyOptional) {
    line += " [\\fIflags\\fR]";
  }
  return line;
}

std::string nameLine(const Program& program) {
  std::string description;
  // Prefers the parser that runs without a command word and falls back to the first command; if
  // neither has a parser, the description stays empty.
  if (const ProgramCommand* c = program.fallback(); c != nullptr && c->app != nullptr) {
    description = c->app->description();
  } else if (!program.commands.empty() && program.commands.front().app != nullptr) {
    description = program.commands.front().app->description();
  }
  // The NAME section conventionally holds "name \- phrase", so "Copies files." becomes "copies
  // files". Only an ASCII capital is lowered.
  if (!description.empty() && description[0] >= 'A' && description[0] <= 'Z') {
    description[0] = static_cast<char>(description[0] - 'A' + 'a');
  }
  if (description.ends_with('.')) {
    description.pop_back();
  }
  return roff(program.name) + " \\- " + roff(description);
}

void commandSection(std::string& out, const ProgramCommand& c) {
  // Requires a parser; renderManPage() skips the commands without one before calling this.
  std::string title = c.app->name();
  if (c.word.empty() && !c.summary.empty()) {
    title += " (" + c.summary + ")";
  }
  out += ".SS " + roffArgument(title) + "\n";
  out += synopsis(*c.app) + "\n";
  if (!c.text.empty()) {
    out += ".PP\n" + roff(c.text) + "\n";
  }
  for (const Flag* f : c.app->flags()) {
    // .TP takes the next line as the tag and what follows as its indented body, so the tag must
    // stay on one line. The detail line joins the help text in the same paragraph, which is why
    // sentence() makes sure that text ends with a period.
    out += ".TP\n" + flagTag(*f) + "\n" + roff(sentence(f->help())) + "\n";
    if (const std::string detail = valueDetail(*f); !detail.empty()) {
      out += roff(detail) + "\n";
    }
  }
}

void section(std::string& out, const ManualSection& s) {
  out += ".SH " + roffArgument(s.title) + "\n";
  // Tracks whether anything stands under the heading yet, across all three lists, because .PP is
  // needed only between blocks. After an entry it also ends the hanging indent of .TP, so an
  // example starts at the margin again.
  bool first = true;
  for (const std::string& p : s.paragraphs) {
    if (!first) {
      out += ".PP\n";
    }
    first = false;
    out += roff(p) + "\n";
  }
  for (const ManualEntry& e : s.entries) {
    out += ".TP\n" + roff(e.term) + "\n" + roff(e.text) + "\n";
    first = false;
  }
  for (const ManualExample& e : s.examples) {
    if (!first) {
      out += ".PP\n";
    }
    first = false;
    out += roff(e.text) + "\n.PP\n.RS 4\n.nf\n";
    // Each line gets its own pair of backticks, so bold never runs across lines and every dash is
    // written as \-, ready to paste into a shell.
    for (const std::string_view line : split(e.command, '\n')) {
      out += roff("`" + std::string(line) + "`") + "\n";
    }
    out += ".fi\n.RE\n";
  }
}

}  // namespace

std::string renderManPage(const Program& program) {
  std::string upper = program.name;
  for (char& c : upper) {
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  std::string out =
      ".\\\" The manual page of " + program.name + "; " + program.name + " --help-man writes it.\n";
  out += ".TH " + roffArgument(upper) + " 1 \"\" " +
         roffArgument(program.name + (program.version.empty() ? "" : " " + program.version)) +
         " \"User Commands\"\n";
  out += ".SH NAME\n" + nameLine(program) + "\n";

  // .nf turns filling off, so each command's synopsis keeps its own line instead of being joined
  // into a paragraph.
  out += ".SH SYNOPSIS\n.nf\n";
  for (const ProgramCommand& c : program.commands) {
    if (c.app != nullptr) {
      out += synopsis(*c.app) + "\n";
    }
  }
  out += ".fi\n";

  out += ".SH DESCRIPTION\n";
  if (const ProgramCommand* c = program.fallback(); c != nullptr && c->app != nullptr) {
    out += roff(c->app->description()) + "\n";
  }
  for (const std::string& p : program.overview) {
    out += ".PP\n" + roff(p) + "\n";
  }

  out += ".SH COMMANDS\n";
  for (const ProgramCommand& c : program.commands) {
    if (c.app != nullptr) {
      commandSection(out, c);
    }
  }

  out += ".SH \"FLAG SYNTAX\"\n";
  bool first = true;
  for (const std::string& p : flagSyntaxParagraphs()) {
    if (!first) {
      out += ".PP\n";
    }
    first = false;
    out += roff(p) + "\n";
  }
  out += ".SH \"HELP AND COMPLETION\"\n";
  out += roff(
             "Every command also takes these flags, which its help leaves out. Each writes to "
             "standard output and ends with status 0.") +
         "\n";
  // Reads the same table that hiddenFlag() searches, so a flag added there appears here without
  // further work.
  for (const HiddenFlag& h : hiddenFlags()) {
    out += ".TP\n" + roff("`--" + std::string(h.name) + "`") + "\n" + roff(h.help) + "\n";
  }

  for (const ManualSection& s : program.sections) {
    section(out, s);
  }
  return out;
}

}  // namespace corvane::cli
