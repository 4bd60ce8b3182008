#pragma once
// Shared by the fuzz targets: a failed check aborts with a message, so
// libFuzzer records the input as a crash and the replay program fails.
// Nothing here is part of the product.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)

#define FUZZ_CHECK_EQ(a, b)                                                                \
  do {                                                                                     \
    if (!((a) == (b))) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s == %s\n", __FILE__, __LINE__, #a, #b); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

namespace corvane::fuzz {

/// Takes parameters off the front of the input and leaves the rest as text.
/// An input that runs short gives zeros, so every input is usable.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  /// One byte, or 0 when none is left.
  std::uint8_t byte() {
    if (rest_.empty()) {
      return 0;
    }
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  /// A number in [lo, hi] from one byte.
  std::size_t range(std::size_t lo, std::size_t hi) { return lo + byte() % (hi - lo + 1); }

  /// The text up to the next separator byte (which is dropped), or all of it.
  std::string_view until(char separator) {
    const std::size_t at = rest_.find(separator);
    const std::string_view part = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return part;
  }

  [[nodiscard]] std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

/// A directory of this process's own for files a target writes; created on
/// first use and removed at exit.
const std::string& scratchDirectory();

/// Replaces the whole file at path with data.
void writeFile(const std::string& path, std::string_view data);

}  // namespace corvane::fuzz
