/*
 * Parsing runs in two phases. read() walks the tokens and records what it finds in a Reading
 * without touching a bound variable; parse() then ranks the outcomes, and only when neither text
 * nor a failure takes precedence does it reset every variable and convert the given values.
 * Declaring calls all pass through add(), and flags_ owns the results, so lookups hand out plain
 * pointers into it.
 */
#include "cli/app.h"

#include <optional>
#include <set>

#include "cli/help.h"
#include "cli/lexer.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane::cli {

App::App(std::string name, std::string description, Writer& out)
    : name_(std::move(name)), description_(std::move(description)), out_(&out) {
  flags_.push_back(std::unique_ptr<Flag>(
      new Flag("help", "Show context-sensitive help (also try --help-long and --help-man).",
               FlagKind::Switch, Flag::Role::Help, {})));
}

Flag& App::add(std::string name, std::string help, FlagKind kind, Flag::Target target) {
  // Flag's constructor is private to it and its friend App, so std::make_unique could not call it.
  flags_.push_back(std::unique_ptr<Flag>(
      new Flag(std::move(name), std::move(help), kind, Flag::Role::Value, target)));
  // The reference stays valid as more flags are declared: when the vector grows it moves the
  // owning pointers, not the Flag objects.
  return *flags_.back();
}

Flag& App::textFlag(std::string name, std::string help, std::string& target) {
  return add(std::move(name), std::move(help), FlagKind::Text, &target);
}
Flag& App::switchFlag(std::string name, std::string help, bool& target) {
  return add(std::move(name), std::move(help), FlagKind::Switch, &target);
}
Flag& App::integerFlag(std::string name, std::string help, std::int64_t& target) {
  return add(std::move(name), std::move(help), FlagKind::Integer, &target);
}
Flag& App::int64Flag(std::string name, std::string help, std::int64_t& target) {
  return add(std::move(name), std::move(help), FlagKind::Int64, &target);
}
Flag& App::durationFlag(std::string name, std::string help, Duration& target) {
  return add(std::move(name), std::move(help), FlagKind::Duration, &target);
}

// Relies on --help being at index 0: the constructor puts it there, add() appends, and setVersion
// inserts behind it.
void App::setHelpShort(char letter) { flags_.front()->shortName(letter); }

void App::setHiddenFlags(Writer& out, ProgramSource source) {
  hiddenOut_ = &out;
  programSource_ = std::move(source);
}

void App::setVersion(std::string text, char letter) {
  versionText_ = std::move(text);
  // A second call replaces the text and the letter of the existing flag instead of inserting a
  // duplicate.
  for (const auto& f : flags_) {
    if (f->role_ == Flag::Role::Version) {
      f->shortName(letter);
      return;
    }
  }
  auto flag = std::unique_ptr<Flag>(
      new Flag("version", "Show application version.", FlagKind::Switch, Flag::Role::Version, {}));
  flag->shortName(letter);
  flags_.insert(flags_.begin() + 1, std::move(flag));
}

const Flag* App::findLong(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name() == name) {
      return f.get();
    }
  }
  return nullptr;
}

const Flag* App::findShort(std::string_view letter) const {
  for (const auto& f : flags_) {
    // A flag without a short form has an empty letter; the first test keeps an empty lookup from
    // matching it.
    if (!f->shortLetter().empty() && f->shortLetter() == letter) {
      return f.get();
    }
  }
  return nullptr;
}

std::vector<const Flag*> App::flags() const {
  std::vector<const Flag*> flags;
  for (const auto& f : flags_) {
    flags.push_back(f.get());
  }
  return flags;
}

std::string App::help() const { return renderHelp(name_, description_, flags()); }

void App::writeShown(Shown shown, const std::vector<std::string>& words) const {
  Program program;
  if (programSource_) {
    program = programSource_();
  } else {
    program.name = name_;
    // The empty word marks a command that is not chosen by a first argument, so completion offers
    // flags and no command names. The pointer to this parser is needed only until the text is
    // rendered below.
    program.commands.push_back({.word = "", .summary = "", .text = "", .app = this});
  }
  Writer& out = hiddenOut_ != nullptr ? *hiddenOut_ : *out_;
  out.write(renderShown(shown, *this, program, words));
}

namespace {

// A flag as read, with its value ("true" or "false" for a switch). Values
// are converted only once reading has finished.
struct Given {
  // Borrowed from flags_, and also the identity by which parse() detects repeats.
  const Flag* flag;
  std::string value;
};

}  // namespace

// Failure is a field here rather than a Result, because parse() still needs what was read before
// it: a --version seen earlier outranks the error.
struct App::Reading {
  std::vector<Given> given;
  /// The first of --help and the hidden flags read.
  std::optional<Shown> shown;
  /// The words after --completion-bash.
  std::vector<std::string> words;
  bool version = false;
  std::optional<Error> error;
};

const Flag* App::resolve(const Token& token, bool* on) const {
  *on = true;
  if (token.kind == Token::Kind::Short) {
    return findShort(token.text);
  }
  // The exact name goes first, so a flag declared as "no-color" is found as itself and not as the
  // negation of "color".
  if (const Flag* flag = findLong(token.text)) {
    return flag;
  }
  if (token.text.starts_with("no-")) {
    // --no-NAME clears a switch; for any other flag it names nothing.
    const Flag* negated = findLong(std::string_view(token.text).substr(3));
    // The role test keeps the built-in switches out: --no-help and --no-version resolve to
    // nothing.
    if (negated != nullptr && negated->role_ == Flag::Role::Value && !negated->takesValue()) {
      *on = false;
      return negated;
    }
  }
  return nullptr;
}

App::Reading App::read(const std::vector<std::string>& args) const {
  Lexer lexer(args);
  Reading r;
  while (true) {
    Result<Token> token = lexer.next();
    if (!token) {
      r.error = token.error();
      return r;
    }
    if (token->kind == Token::Kind::End) {
      return r;
    }
    if (token->kind == Token::Kind::Arg) {
      r.error = errorf(ErrorKind::Parse, "unexpected %s", token->text);
      return r;
    }
    bool on = true;
    const Flag* flag = resolve(*token, &on);
    // Hidden flags are tried only after the declared ones miss, so a declared flag with the same
    // name wins.
    if (flag == nullptr && token->kind == Token::Kind::Long) {
      if (const std::optional<Shown> hidden = hiddenFlag(token->text)) {
        if (!r.shown) {
          r.shown = hidden;
        }
        if (*hidden == Shown::BashCandidates) {
          // The words being completed are data, not arguments: a half-typed
          // flag in them must not stop the reading.
          r.words = lexer.rest();
          return r;
        }
        continue;
      }
    }
    if (flag == nullptr) {
      r.error = errorf(
          ErrorKind::Parse,
          token->kind == Token::Kind::Long ? "unknown long flag '%s'" : "unknown short flag '%s'",
          token->typed);
      return r;
    }
    if (flag->role_ == Flag::Role::Help) {
      if (!r.shown) {
        r.shown = Shown::Help;
      }
    } else if (flag->role_ == Flag::Role::Version) {
      r.version = true;
    } else if (!flag->takesValue()) {
      r.given.push_back({flag, on ? "true" : "false"});
    } else {
      // Two levels of result: the outer one carries a failure, while an empty optional means that
      // no value was there, which differs from a value that is an empty string.
      Result<std::optional<std::string>> value = lexer.value();
      if (!value) {
        r.error = value.error();
        return r;
      }
      if (!*value) {
        r.error = errorf(ErrorKind::Parse, "expected argument for flag '%s'", token->typed);
        return r;
      }
      r.given.push_back({flag, std::move(**value)});
    }
  }
}

Result<Outcome> App::parse(const std::vector<std::string>& args) {
  Reading r = read(args);
  // With "--version --bogus" this writes the version, since the flag was recorded before the
  // error; with "--bogus --version" reading stopped too early to see it.
  if (r.version) {
    out_->write(versionText_ + "\n");
    return Outcome::Exit;
  }
  if (r.error) {
    return fail(std::move(*r.error));
  }
  if (r.shown) {
    if (*r.shown == Shown::Help) {
      out_->write(help());
    } else {
      writeShown(*r.shown, r.words);
    }
    return Outcome::Exit;
  }

  // Resetting everything first keeps values of an earlier parse from leaking into this one. It
  // also converts every default, so a malformed default fails even when its flag is given.
  for (const auto& f : flags_) {
    TRY(f->reset());
  }
  // Repeats are found here, in argument order among the conversion errors.
  std::set<const Flag*> seen;
  for (const Given& g : r.given) {
    // --name and --no-name resolve to the same Flag, so giving both counts as a repeat.
    if (!seen.insert(g.flag).second) {
      return fail(errorf(ErrorKind::Parse, "flag '%s' cannot be repeated", g.flag->name()));
    }
    TRY(g.flag->assign(g.value));
  }
  std::vector<std::string> missing;
  for (const auto& f : flags_) {
    // Only flags actually given satisfy the requirement; a default does not. All the missing names
    // are collected so that one message lists them together.
    if (f->isRequired() && !seen.contains(f.get())) {
      missing.push_back("'--" + f->name() + "'");
    }
  }
  if (!missing.empty()) {
    return fail(errorf(ErrorKind::Parse, "required flag(s) %s not provided", join(missing, ", ")));
  }
  return Outcome::Proceed;
}

}  // namespace corvane::cli
