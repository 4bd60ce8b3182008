/*
 * Builds and searches chains of errors, where a wrapper holds a copy of the failure below it and
 * repeats its text.
 */
#include "util/error.h"

#include <cstdio>
#include <cstdlib>

namespace corvane {

bool Error::is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) {
      return true;
    }
  }
  return false;
}

namespace detail {
void badAccess(const Error& e) {
  std::fprintf(stderr, "corvane: internal error: value of a failed result read: %s\n",
               e.text().c_str());
  std::abort();
}
}  // namespace detail

Error wrap(const Error& cause, std::string_view context) {
  std::string text(context);
  text += ": ";
  text += cause.text();
  // The wrapper gets kind Other, yet is() still finds the cause's kind further down the chain.
  return Error::wrapping(cause, std::move(text));
}

Error outOfMemory() { return Error(ErrorKind::Resource, "out of memory"); }

}  // namespace corvane
