/*
 * Gives the commands their shared groundwork: option parsing, the store opened on demand, and
 * uniform messages for usage errors and patterns that match nothing.
 */
#include "dvsim/context.h"

#include <algorithm>

#include "util/format.h"

namespace dvsim {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;

bool Invocation::tagged() const {
  for (const auto& t : tags) {
    if (t == "tag") {
      return true;
    }
  }
  return false;
}

// Opens the store on first use and keeps it, so later calls return the same object. A failed open
// stores nothing, and the next call tries again.
Result<const Store*> Context::store() {
  if (!store_) {
    store_ = TRY(Store::open(serverDir));
  }
  return &*store_;
}

void Context::noSuchFiles(std::string_view pattern) {
  if (pattern.empty() || settings.noSuch == NoSuchForm::Bare) {
    diag("No such file(s).");
  } else {
    diag(std::string(pattern) + " - no such file(s).");
  }
}

// Options end at the first operand, at a lone "-", which is itself an operand, or after "--",
// which is dropped. Letters can be joined: "-qt" sets q and t.
Result<Flags> parseFlags(const std::vector<std::string>& args, std::string_view letters,
                         const std::vector<std::string>& valued) {
  Flags f;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.size() < 2 || a[0] != '-') {
      break;
    }
    if (a.starts_with("--") || std::find(valued.begin(), valued.end(), a) != valued.end()) {
      if (std::find(valued.begin(), valued.end(), a) == valued.end()) {
        return fail(errorf(ErrorKind::Parse, "Invalid option: %s.", a));
      }
      if (i + 1 >= args.size()) {
        return fail(errorf(ErrorKind::Parse, "Option %s needs a value.", a));
      }
      // Takes the next argument as the value even if it starts with a dash; a repeated option
      // keeps the last value.
      f.values[a] = args[++i];
      continue;
    }
    for (std::size_t k = 1; k < a.size(); ++k) {
      if (letters.find(a[k]) == std::string_view::npos) {
        return fail(errorf(ErrorKind::Parse, "Invalid option: -%s.", std::string(1, a[k])));
      }
      f.letters.insert(a[k]);
    }
  }
  f.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return f;
}

int usageError(Context& ctx, std::string_view usage, const corvane::Error& error) {
  ctx.diag(std::string("Usage: ") + std::string(usage));
  ctx.diag(error.text());
  return 1;
}

}  // namespace dvsim
