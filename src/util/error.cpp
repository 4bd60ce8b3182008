#include "util/error.h"

namespace corvane {

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) {
      return true;
    }
  }
  return false;
}

Error wrap(const Error& cause, std::string_view context) {
  std::string text(context);
  text += ": ";
  text += cause.text();
  return Error::wrapping(cause, std::move(text));
}

}  // namespace corvane
