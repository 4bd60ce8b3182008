#include "util/text_head.h"

#include <algorithm>

#include "util/format.h"

namespace corvane {

void TextHead::append(std::string_view bytes) {
  if (full_) {
    drop(bytes);
    return;
  }
  const std::size_t room = budget_ - kept_.size();
  if (bytes.size() <= room) {
    kept_ += bytes;
    return;
  }
  kept_ += bytes.substr(0, room);
  std::string_view rest = bytes.substr(room);
  full_ = true;
  // Back to the last whole line, so the note counts whole lines; a first
  // line longer than the budget stays cut instead.
  const std::size_t lf = kept_.rfind('\n');
  if (lf != std::string::npos && lf + 1 < kept_.size()) {
    std::string tail = kept_.substr(lf + 1);
    kept_.resize(lf + 1);
    drop(tail);
  }
  drop(rest);
}

void TextHead::drop(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  droppedLines_ += static_cast<std::int64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  droppedPartial_ = bytes.back() != '\n';
}

std::string TextHead::text() const {
  if (whole()) {
    return kept_;
  }
  std::string out = kept_;
  if (!out.empty() && out.back() != '\n') {
    out += '\n';
  }
  const std::int64_t left = droppedLines_ + (droppedPartial_ ? 1 : 0);
  out += format(left == 1 ? "[%d more line left out]" : "[%d more lines left out]", left);
  return out;
}

}  // namespace corvane
