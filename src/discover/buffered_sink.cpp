#include "discover/buffered_sink.h"

namespace corvane::discover {

BufferedSink::BufferedSink(Destination destination) : destination_(std::move(destination)) {
  buffer_.reserve(kCapacity);
}

Status BufferedSink::write(std::string_view text) {
  if (failure_) {
    return fail(*failure_);
  }
  if (buffer_.size() + text.size() > kCapacity) {
    TRY(flush());
    if (text.size() > kCapacity) {
      if (Status sent = destination_(text); !sent) {
        failure_ = sent.error();
        return sent;
      }
      return ok();
    }
  }
  buffer_ += text;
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
