#pragma once
// Splits a command line into flags and values. Knows the syntax only; which
// flags exist and which take a value is the parser's business.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/argfile.h"
#include "util/error.h"

namespace corvane::cli {

/// Argument files may name further argument files; this many levels deep at
/// most, so a file that names itself ends instead of looping.
inline constexpr int kMaxArgumentFileNesting = 32;
/// And this many reads of argument files for one command line at most, so
/// files that each name the next twice end too.
inline constexpr int kMaxArgumentFileReads = 1024;

struct Token {
  enum class Kind {
    Long,   ///< "--name" or "--name=value"; text is the name
    Short,  ///< one letter of "-x" or of a cluster "-xyz"; text is the letter
    Arg,    ///< an argument that is no flag, or follows "--"
    End,    ///< no arguments left
  };
  Kind kind = Kind::End;
  std::string text;
  /// The flag as typed, dashes included and any attached value left out.
  std::string typed;
};

class Lexer {
 public:
  explicit Lexer(const std::vector<std::string>& args);

  /// The next token. After a Short token, the letters that followed it in
  /// the same argument come next as further Short tokens, unless value()
  /// takes them. The value after "=" comes next as an Arg token, unless
  /// value() takes it. Fails only for an argument file that cannot be read.
  [[nodiscard]] Result<Token> next();

  /// The value for the flag just returned: a value after "=", the rest of a
  /// short cluster, or else the next argument. Nothing when the arguments
  /// have ended or the next argument is itself a flag (starts with "-" and
  /// is longer than "-").
  [[nodiscard]] Result<std::optional<std::string>> value();

  /// Everything not read yet, as it stands: no argument file is expanded and
  /// no flag recognised. Reading is over afterwards.
  [[nodiscard]] std::vector<std::string> rest();

 private:
  struct Pending {
    std::string text;
    int depth;  // how many argument files deep the text came from
  };

  // The next whole argument, with "@file" arguments replaced by their lines.
  [[nodiscard]] Result<std::optional<std::string>> nextArgument();

  std::deque<Pending> args_;
  std::optional<std::string> attached_;  // the text after "=" of the last long flag
  std::string cluster_;                  // short letters still to read
  bool flagsEnded_ = false;
  std::size_t argumentFileBudget_ = kMaxArgumentFileBytes;  // bytes argument files may still hold
  int argumentFileReads_ = 0;
};

}  // namespace corvane::cli
