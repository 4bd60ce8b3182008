#pragma once
// The write buffer in front of a discovery worker's file: the sink of all of
// that worker's scans.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "discover/discover.h"

namespace corvane::discover {

/// Collects writes and passes them on in blocks of exactly kCapacity bytes
/// (the last, at flush, may be shorter), cutting a write across two blocks
/// where it does not fit. After a failure of the destination every later
/// write and flush returns that failure.
/// Not thread-safe, like every sink.
class BufferedSink final : public RevisionSink {
 public:
  static constexpr std::size_t kCapacity = 4096;
  using Destination = std::function<Status(std::string_view)>;

  explicit BufferedSink(Destination destination);

  [[nodiscard]] Status write(std::string_view text) override;
  /// Passes on what the buffer holds.
  [[nodiscard]] Status flush();

 private:
  Destination destination_;
  std::string buffer_;
  std::optional<Error> failure_;
};

}  // namespace corvane::discover
