#pragma once
// Error values and Result<T>: every failure in corvane is returned, never thrown
// or printed where it arises.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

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
  Resource,        ///< a thread, memory or another system resource could not be had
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

namespace detail {
/// Reading the value of a Result that holds an Error is a programming error.
[[noreturn]] void badAccess(const Error& e);
}  // namespace detail

/// Wraps as "context: lower text".
[[nodiscard]] Error wrap(const Error& cause, std::string_view context);

/// An allocation that failed, kind Resource ("out of memory").
[[nodiscard]] Error outOfMemory();

/// A failure on its way into a Result: `return fail(err);`.
struct Unexpected {
  Error error;
};

/// A value or an Error (a small type of our own: the standard one is not
/// available to every compiler the project is built with).
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result()
    requires std::is_default_constructible_v<T>
      : data_(std::in_place_index<0>) {}
  template <typename U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Result>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Unexpected>)
  Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Unexpected u) : data_(std::in_place_index<1>, std::move(u.error)) {}

  [[nodiscard]] bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  [[nodiscard]] T& value() & { return check(), std::get<0>(data_); }
  [[nodiscard]] const T& value() const& { return check(), std::get<0>(data_); }
  [[nodiscard]] T&& value() && { return check(), std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <typename U>
  [[nodiscard]] T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(data_) : static_cast<T>(std::forward<U>(fallback));
  }

  [[nodiscard]] const Error& error() const& { return std::get<1>(data_); }
  [[nodiscard]] Error&& error() && { return std::get<1>(std::move(data_)); }

  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Result>)
  friend bool operator==(const Result& r, const U& v) {
    return r.has_value() && *r == v;
  }

 private:
  void check() const {
    if (!has_value()) {
      detail::badAccess(error());
    }
  }
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Unexpected u) : error_(std::move(u.error)) {}

  [[nodiscard]] bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (error_) {
      detail::badAccess(*error_);
    }
  }
  void operator*() const {}

  [[nodiscard]] const Error& error() const& { return *error_; }
  [[nodiscard]] Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Unexpected fail(Error e) { return Unexpected{std::move(e)}; }
inline Unexpected fail(ErrorKind kind, std::string text) {
  return Unexpected{Error(kind, std::move(text))};
}
inline Status ok() { return {}; }

namespace detail {
template <typename T>
T take(Result<T>&& r) {
  return std::move(*r);
}
inline void take(Result<void>&&) {}
}  // namespace detail

}  // namespace corvane

/// Evaluates a Result or Status; on failure returns its Error from the enclosing
/// function, otherwise yields the value.
#define CORVANE_CONCAT_(a, b) a##b
#define CORVANE_CONCAT(a, b) CORVANE_CONCAT_(a, b)
#define TRY(expr)                                                                       \
  __extension__({                                                                       \
    auto&& CORVANE_CONCAT(try_result_, __LINE__) = (expr);                              \
    if (!CORVANE_CONCAT(try_result_, __LINE__)) {                                       \
      return ::corvane::fail(std::move(CORVANE_CONCAT(try_result_, __LINE__)).error()); \
    }                                                                                   \
    ::corvane::detail::take(std::move(CORVANE_CONCAT(try_result_, __LINE__)));          \
  })
