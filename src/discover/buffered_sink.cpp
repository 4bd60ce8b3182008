#include "discover/buffered_sink.h"

#include <algorithm>

namespace corvane::discover {

BufferedSink::BufferedSink(Destination destination) : destination_(std::move(destination)) {
  buffer_.reserve(kCapacity);
}

Status BufferedSink::write(std::string_view text) {
  if (failure_) {
    return fail(*failure_);
  }
  // Whole blocks go out, a line split across two of them if need be: the file
  // is only bytes, and full blocks keep the writes page-aligned.
  while (!text.empty()) {
    const std::size_t room = kCapacity - buffer_.size();
    const std::size_t n = std::min(room, text.size());
    buffer_.append(text.data(), n);
    text.remove_prefix(n);
    if (buffer_.size() == kCapacity) {
      TRY(flush());
    }
  }
  return ok();
}

Status BufferedSink::flush() {
  if (failure_) {
    return fail(*failure_);
  }
  if (buffer_.empty()) {
    return ok();
  }
  Status sent = destination_(buffer_);
  buffer_.clear();
  if (!sent) {
    failure_ = sent.error();
  }
  return sent;
}

}  // namespace corvane::discover
