#pragma once
// Choosing the faults that apply to one run and what they do to it.

#include <string>
#include <vector>

#include "dvsim/model.h"
#include "dvsim/output.h"

namespace dvsim {

/// The faults for `command` whose pattern matches one of the path arguments
/// (the text before any "#"), or that have no pattern; in model order.
[[nodiscard]] std::vector<const Fault*> selectFaults(const Config& config, std::string_view command,
                                                     const std::vector<std::string>& args);

/// The output effects of the faults, added up.
[[nodiscard]] Effects effectsOf(const std::vector<const Fault*>& faults);

}  // namespace dvsim
