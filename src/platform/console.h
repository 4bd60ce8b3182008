#pragma once
// The process's arguments and standard streams, in UTF-8.

#include <string>
#include <vector>

#include "util/writer.h"

namespace corvane::platform {

/// The arguments after the program name, as UTF-8 texts.
[[nodiscard]] std::vector<std::string> processArguments(int argc, char** argv);

/// Standard output and standard error. Each write goes out whole and unbuffered;
/// on a Windows console the text is shown as UTF-8.
[[nodiscard]] Writer& standardOutput();
[[nodiscard]] Writer& standardError();

}  // namespace corvane::platform
