/*
 * Picks the configured faults that bear on one run and folds them into a single Effects value.
 * selectFaults filters by command and path arguments; effectsOf takes such a list and merges each
 * kind by its own rule, as a minimum, maximum, sum or flag. The selected pointers refer into the
 * Config, which must outlive them.
 */
#include "dvsim/faults.h"

#include <algorithm>

#include "dvsim/text.h"

namespace dvsim {

std::vector<const Fault*> selectFaults(const Config& config, std::string_view command,
                                       const std::vector<std::string>& args) {
  std::vector<const Fault*> out;
  for (const Fault& f : config.faults) {
    if (f.command != command && f.command != "*") {
      continue;
    }
    bool applies = f.pattern.empty();
    for (std::size_t i = 0; i < args.size() && !applies; ++i) {
      std::string_view a = args[i];
      if (!a.starts_with("//")) {
        continue;
      }
      // The revision part takes no part in the match: "//d/a.c#3" is tested as "//d/a.c". Without
      // a # find gives npos, so the whole argument stays.
      a = a.substr(0, a.find('#'));
      applies = matchWildcards(f.pattern, a);
    }
    if (applies) {
      out.push_back(&f);
    }
  }
  return out;
}

Effects effectsOf(const std::vector<const Fault*>& faults) {
  Effects e;
  // The earliest trigger wins. A negative current means none is set yet, so 5 and then 2 give 2,
  // and 0 counts as a real limit.
  auto firstOf = [](std::int64_t current, std::int64_t n) {
    return current < 0 ? n : std::min(current, n);
  };
  for (const Fault* f : faults) {
    switch (f->kind) {
      case FaultKind::Hang:
        e.hangAfter = firstOf(e.hangAfter, f->number);
        break;
      case FaultKind::Die:
        e.dieAfter = firstOf(e.dieAfter, f->number);
        break;
      case FaultKind::Garbage:
        e.garbageLines += f->number;
        break;
      case FaultKind::LongLine:
        e.longLineBytes = std::max(e.longLineBytes, f->number);
        break;
      case FaultKind::InvalidUtf8:
        e.invalidUtf8Lines += f->number;
        break;
      case FaultKind::Drip:
        e.dripMs = std::max(e.dripMs, f->number);
        break;
      case FaultKind::OtherStream:
        e.otherStream = true;
        break;
      case FaultKind::Noise:
        e.noiseLines += f->number;
        break;
      case FaultKind::Exit:
      case FaultKind::ExitAfter:
      case FaultKind::Delay:
      case FaultKind::User:
        break;  // handled by the runner, around the command
    }
  }
  return e;
}

}  // namespace dvsim
