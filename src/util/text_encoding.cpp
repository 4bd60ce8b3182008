#include "util/text_encoding.h"

namespace corvane {

std::string_view withoutByteOrderMark(std::string_view firstLine) {
  if (firstLine.starts_with(kUtf8ByteOrderMark)) {
    firstLine.remove_prefix(kUtf8ByteOrderMark.size());
  }
  return firstLine;
}

std::optional<std::string_view> utf16Problem(std::string_view firstLine) {
  // FF FE and FE FF can begin no UTF-8 text: both bytes are invalid there.
  if (firstLine.starts_with("\xFF\xFE") || firstLine.starts_with("\xFE\xFF")) {
    return "is UTF-16 text (it begins with a UTF-16 byte-order mark); save it as UTF-8";
  }
  // Without a mark, every ASCII character of UTF-16 text comes with a NUL
  // byte, and no text of paths or arguments holds one.
  if (firstLine.find('\0') != std::string_view::npos) {
    return "looks like UTF-16 text (its first line holds NUL bytes); save it as UTF-8";
  }
  return std::nullopt;
}

}  // namespace corvane
