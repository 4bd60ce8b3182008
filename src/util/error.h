#pragma once
// Error values and Result<T>: every failure in corvane is returned, never thrown
// or printed where it arises.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

/// What kind of failure an Error is, so callers can test it without reading text.
enum class ErrorKind {
  Other,
  NotFound,        ///< a file or executable does not exist
  AlreadyExists,   ///< a path that must not exist does
  DeadlinePassed,  ///< a cancellation handle's deadline passed
  Cancelled,       ///< a cancellation handle was cancelled
  Parse,           ///< text that does not have the expected form
  Io,              ///< a read, write, close or other file system failure
  Process,         ///< a child process failed to start or ended unsuccessfully
  LineTooLong,     ///< a line did not fit the reader's largest buffer
};

/// A failure: a kind, the full text, and optionally the lower failure it wraps.
/// `is` looks through the whole chain, so wrapping keeps the kind testable.
class Error {
 public:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  /// A failure whose text already contains the wrapped failure's text
  /// (as "context: lower text" or "dv sizes: lower: output").
  static Error wrapping(const Error& cause, std::string text, ErrorKind kind = ErrorKind::Other) {
    Error e(kind, std::move(text));
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  /// The wrapped lower failure, or null.
  [[nodiscard]] const Error* cause() const { return cause_.get(); }
  /// True when this failure or any failure it wraps has the kind.
  [[nodiscard]] bool is(ErrorKind kind) const;

 private:
  ErrorKind kind_;
  std::string text_;
  std::shared_ptr<const Error> cause_;
};

/// Wraps as "context: lower text".
[[nodiscard]] Error wrap(const Error& cause, std::string_view context);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return std::unexpected<Error>(Error(kind, std::move(text)));
}
inline Status ok() { return {}; }

namespace detail {
template <typename T>
T take(std::expected<T, Error>&& r) {
  return std::move(*r);
}
inline void take(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace corvane

/// Evaluates a Result or Status; on failure returns its Error from the enclosing
/// function, otherwise yields the value.
#define CORVANE_CONCAT_(a, b) a##b
#define CORVANE_CONCAT(a, b) CORVANE_CONCAT_(a, b)
#define TRY(expr)                                                   \
  __extension__({                                                   \
    auto&& CORVANE_CONCAT(try_result_, __LINE__) = (expr);          \
    if (!CORVANE_CONCAT(try_result_, __LINE__)) {                   \
      return ::std::unexpected(                                     \
          std::move(CORVANE_CONCAT(try_result_, __LINE__)).error()); \
    }                                                               \
    ::corvane::detail::take(std::move(CORVANE_CONCAT(try_result_, __LINE__))); \
  })
