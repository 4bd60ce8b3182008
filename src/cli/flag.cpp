/*
 * Chainable setters fill in a flag, and assign() and reset() write to the caller's variable,
 * choosing the conversion by the pointer type held in target_. An empty default_ means that there
 * is no default.
 */
#include "cli/flag.h"

#include "cli/values.h"
#include "util/format.h"

namespace corvane::cli {

Flag& Flag::shortName(char letter) {
  short_ = std::string(1, letter);
  return *this;
}

Flag& Flag::defaultValue(std::string text) {
  default_ = std::move(text);
  return *this;
}

Flag& Flag::required() {
  required_ = true;
  return *this;
}

Flag& Flag::pathValue() {
  path_ = true;
  return *this;
}

std::string Flag::placeholder() const {
  if (!default_.empty()) {
    return kind_ == FlagKind::Text ? quote(default_) : default_;
  }
  std::string upper = name_;
  // Only ASCII letters change: "max-size" becomes "MAX-SIZE".
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

// Const because only the pointed-to variable changes. The built-in flags hold std::monostate,
// match no branch and succeed without writing.
Status Flag::assign(std::string_view text) const {
  if (auto* s = std::get_if<std::string*>(&target_)) {
    **s = std::string(text);
  } else if (auto* b = std::get_if<bool*>(&target_)) {
    **b = text == "true";
  } else if (auto* i = std::get_if<std::int64_t*>(&target_)) {
    **i = TRY(kind_ == FlagKind::Int64 ? parseInt64(text) : parseTruncatedInteger(text));
  } else if (auto* d = std::get_if<Duration*>(&target_)) {
    **d = TRY(parseDuration(text));
  }
  return ok();
}

Status Flag::reset() const {
  if (!default_.empty()) {
    // Defaults take the same conversion as typed values, so they can fail in the same ways.
    return assign(default_);
  }
  if (auto* s = std::get_if<std::string*>(&target_)) {
    (*s)->clear();
  } else if (auto* b = std::get_if<bool*>(&target_)) {
    **b = false;
  } else if (auto* i = std::get_if<std::int64_t*>(&target_)) {
    **i = 0;
  } else if (auto* d = std::get_if<Duration*>(&target_)) {
    **d = Duration(0);
  }
  return ok();
}

}  // namespace corvane::cli
