#pragma once
// Message formatting with the verbs the program's messages use:
//   %s text, %d decimal integer, %q quoted text, %w a wrapped Error's text, %% a percent sign.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane {

/// One argument of format(); converts implicitly from texts, integers and Errors.
class FormatArg {
 public:
  enum class Tag { Text, Signed, Unsigned, Err };

  FormatArg(std::string_view s) : tag_(Tag::Text), text_(s) {}
  FormatArg(const std::string& s) : tag_(Tag::Text), text_(s) {}
  FormatArg(const char* s) : tag_(Tag::Text), text_(s) {}
  template <std::signed_integral T>
  FormatArg(T v) : tag_(Tag::Signed), signed_(v) {}
  template <std::unsigned_integral T>
  FormatArg(T v) : tag_(Tag::Unsigned), unsigned_(v) {}
  FormatArg(const Error& e) : tag_(Tag::Err), text_(e.text()), error_(&e) {}

  [[nodiscard]] Tag tag() const { return tag_; }
  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] std::int64_t asSigned() const { return signed_; }
  [[nodiscard]] std::uint64_t asUnsigned() const { return unsigned_; }
  [[nodiscard]] const Error* error() const { return error_; }

 private:
  Tag tag_;
  std::string_view text_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  const Error* error_ = nullptr;
};

/// Fills a format. A verb without an argument is written as "%!v(MISSING)",
/// so a faulty format shows in the text instead of crashing.
[[nodiscard]] std::string formatArgs(std::string_view fmt, std::initializer_list<FormatArg> args);

template <typename... Args>
[[nodiscard]] std::string format(std::string_view fmt, const Args&... args) {
  return formatArgs(fmt, {FormatArg(args)...});
}

/// Builds an Error from a format. When an Error argument fills a %w, the new
/// Error wraps it, so its kind stays testable.
[[nodiscard]] Error errorfArgs(ErrorKind kind, std::string_view fmt,
                               std::initializer_list<FormatArg> args);

template <typename... Args>
[[nodiscard]] Error errorf(std::string_view fmt, const Args&... args) {
  return errorfArgs(ErrorKind::Other, fmt, {FormatArg(args)...});
}

template <typename... Args>
[[nodiscard]] Error errorf(ErrorKind kind, std::string_view fmt, const Args&... args) {
  return errorfArgs(kind, fmt, {FormatArg(args)...});
}

/// A text in double quotes with backslash escapes: \" and \\, \n, \t and the
/// like for control characters, \xNN for bytes that are not valid UTF-8, \uNNNN
/// for unprintable characters; printable non-ASCII characters stay as they are.
[[nodiscard]] std::string quote(std::string_view s);

/// A quoted text at the start of s, read back: the text it stands for and how
/// many bytes of s it took, closing quote included. Takes every escape quote()
/// writes (hex digits in either case); other bytes stand for themselves.
/// nullopt when s does not begin with a double quote, the quote is not
/// closed, or an escape is one quote() never writes (an unknown letter, a
/// surrogate or a code point above U+10FFFF). unquote(quote(x)) gives x.
struct Unquoted {
  std::string text;
  std::size_t length = 0;
};
[[nodiscard]] std::optional<Unquoted> unquotePrefix(std::string_view s);

}  // namespace corvane
