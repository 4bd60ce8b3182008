#pragma once
// The command-line parser of one command: declare flags bound to variables,
// then parse. Nothing here prints except to the writer given to the App, and
// nothing ends the process: help and version come back as Outcome::Exit.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.h"
#include "cli/hidden.h"
#include "cli/program.h"
#include "util/error.h"
#include "util/writer.h"

namespace corvane::cli {

struct Token;

/// Describes the whole program, for the hidden flags.
using ProgramSource = std::function<Program()>;

/// What the caller does after a successful parse.
enum class Outcome {
  Proceed,  ///< every bound variable holds its value; go on with the command
  Exit,     ///< help or version text was written; end with success at once
};

class App {
 public:
  /// Help and version text go to out. The built-in --help is the first flag.
  App(std::string name, std::string description, Writer& out);

  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;

  Flag& textFlag(std::string name, std::string help, std::string& target);
  Flag& switchFlag(std::string name, std::string help, bool& target);
  Flag& integerFlag(std::string name, std::string help, std::int64_t& target);
  Flag& int64Flag(std::string name, std::string help, std::int64_t& target);
  Flag& durationFlag(std::string name, std::string help, Duration& target);

  void setHelpShort(char letter);
  /// Adds the built-in --version (second in the help, after --help); when read
  /// it writes text and a line end.
  void setVersion(std::string text, char letter);
  /// The hidden flags (--help-long, --help-man, --completion-script-bash,
  /// --completion-script-zsh, --completion-bash) write to out, standard
  /// output, and describe the program that source gives. Without this they
  /// write to the help writer and describe this parser alone.
  void setHiddenFlags(Writer& out, ProgramSource source);

  /// Reads the arguments left to right. The first unknown flag, missing value,
  /// stray argument or unreadable argument file stops the reading. Then: a
  /// --version read before that point writes the version (Exit); else the
  /// reading failure is returned; else a --help or a hidden flag, whichever
  /// was read first, writes its text (Exit); --completion-bash takes every
  /// argument after it as the words to complete and ends the reading; else
  /// every bound variable gets its default or given value, and the first bad
  /// value or repeated flag, in argument order, is returned; else missing
  /// required flags are reported. All failures are of kind Parse or from an
  /// argument file.
  [[nodiscard]] Result<Outcome> parse(const std::vector<std::string>& args);

  [[nodiscard]] std::string help() const;
  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& description() const { return description_; }
  /// Every flag in registration order, the built-in ones first; hidden flags
  /// are not among them.
  [[nodiscard]] std::vector<const Flag*> flags() const;

 private:
  struct Reading;

  Flag& add(std::string name, std::string help, FlagKind kind, Flag::Target target);
  /// Reads left to right until the arguments end or reading fails.
  [[nodiscard]] Reading read(const std::vector<std::string>& args) const;
  /// Resolves one flag token; null when it names no flag (*on: set or cleared).
  [[nodiscard]] const Flag* resolve(const Token& token, bool* on) const;
  [[nodiscard]] const Flag* findLong(std::string_view name) const;
  [[nodiscard]] const Flag* findShort(std::string_view letter) const;
  void writeShown(Shown shown, const std::vector<std::string>& words) const;

  std::string name_;
  std::string description_;
  Writer* out_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::string versionText_;
  Writer* hiddenOut_ = nullptr;
  ProgramSource programSource_;
};

}  // namespace corvane::cli
