#pragma once
// The process's arguments and standard streams, in UTF-8.

#include <string>
#include <vector>

#include "util/writer.h"

namespace corvane::platform {

/// Opens the null device on any of the standard descriptors 0 to 2 that is
/// closed (as `>&- 2>&-` leaves them), before anything else is opened: a file
/// the program opens would otherwise take that number, and the log lines
/// meant for standard error would land in a revision list or a checkpoint.
/// Call first in main. Nothing to do on Windows, whose handles have no such
/// numbers.
void openClosedStandardStreams();

/// The arguments after the program name, as UTF-8 texts.
[[nodiscard]] std::vector<std::string> processArguments(int argc, char** argv);

/// Standard output and standard error. Each write goes out whole and unbuffered;
/// on a Windows console the text is shown as UTF-8.
[[nodiscard]] Writer& standardOutput();
[[nodiscard]] Writer& standardError();

}  // namespace corvane::platform
