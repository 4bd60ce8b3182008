#pragma once
// One declared flag: its name, help text, kind, optional short form, default
// and required mark, bound to the caller's variable that receives its value.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "util/duration.h"
#include "util/error.h"

namespace corvane::cli {

enum class FlagKind {
  Text,      ///< taken unchanged, may be empty
  Switch,    ///< no value: --name sets it, --no-name clears it
  Integer,   ///< floating-point text cut toward zero (see parseTruncatedInteger)
  Int64,     ///< whole number with an optional base prefix (see parseInt64)
  Duration,  ///< number-and-unit text such as 90s or 1h30m (see parseDuration)
};

class App;

/// Returned by App's declaring calls, so that the optional parts of a flag
/// follow on the same line:  app.textFlag("output", "...", out).shortName('o').required();
class Flag {
 public:
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

  Flag& shortName(char letter);
  /// The value when the flag is not given, as it would be typed; help shows it.
  Flag& defaultValue(std::string text);
  Flag& required();
  /// The value names a file; shells complete file names for it.
  Flag& pathValue();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::string& help() const { return help_; }
  [[nodiscard]] FlagKind kind() const { return kind_; }
  /// The short form's letter, or empty.
  [[nodiscard]] const std::string& shortLetter() const { return short_; }
  [[nodiscard]] const std::string& defaultText() const { return default_; }
  [[nodiscard]] bool isRequired() const { return required_; }
  [[nodiscard]] bool takesPath() const { return path_; }
  [[nodiscard]] bool takesValue() const { return kind_ != FlagKind::Switch; }
  /// Whether this is the built-in --help.
  [[nodiscard]] bool isHelp() const { return role_ == Role::Help; }
  /// Whether this is --help or --version, which end the command at once.
  [[nodiscard]] bool isBuiltIn() const { return role_ != Role::Value; }
  /// What the help shows after "=": a text default in double quotes, any
  /// other default as typed, else the name in capitals.
  [[nodiscard]] std::string placeholder() const;

 private:
  friend class App;
  enum class Role { Value, Help, Version };
  using Target = std::variant<std::monostate, std::string*, bool*, std::int64_t*, Duration*>;

  Flag(std::string name, std::string help, FlagKind kind, Role role, Target target)
      : name_(std::move(name)), help_(std::move(help)), kind_(kind), role_(role), target_(target) {}

  /// Converts a value (for a switch "true" or "false") into the bound variable.
  [[nodiscard]] Status assign(std::string_view text) const;
  /// Gives the bound variable its default, or the kind's zero value.
  [[nodiscard]] Status reset() const;

  std::string name_;
  std::string help_;
  FlagKind kind_;
  Role role_;
  Target target_;
  std::string short_;
  std::string default_;
  bool required_ = false;
  bool path_ = false;
};

}  // namespace corvane::cli
