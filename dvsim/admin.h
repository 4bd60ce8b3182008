#pragma once
// dvsim's own commands, which the client it plays does not have: making a
// server (init), changing its settings and faults, clearing its state, and
// describing it.

#include <string>
#include <vector>

#include "dvsim/context.h"
#include "dvsim/output.h"

namespace dvsim {

/// dvsim init DIR [options]: a generated model, or one read from a model file.
int runInit(const std::vector<std::string>& args, Output& out);

/// dvsim set KEY VALUE
CommandResult runSet(Context& ctx);
/// dvsim fault add WORDS... | fault list | fault clear
CommandResult runFault(Context& ctx);
/// dvsim reset: an empty pull queue, every archive as the model says.
CommandResult runReset(Context& ctx);

/// The usage text of dvsim.
[[nodiscard]] std::string usageText();

}  // namespace dvsim
