#pragma once
// The command line a Windows child receives. A Windows process gets one text,
// not a vector, and its C runtime splits it back into argv; these functions
// write the text so that every argument comes back out unchanged. Pure and
// portable, so the rules are tested on every host.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

/// One argument quoted for the C runtime's splitting: left bare when it is not
/// empty and holds no blank, tab, line end or double quote; otherwise in
/// double quotes, with a backslash before each quote and each run of
/// backslashes that ends at a quote (the closing one included) doubled.
/// Backslashes elsewhere stay single: they are literal there.
void appendQuotedArgument(std::string& line, std::string_view arg);

/// The whole command line: the program name first, then each argument quoted
/// and separated by one blank. The program name is split by simpler rules (up
/// to the next blank, or between quotes, no escapes), so it is always written
/// in double quotes; a double quote in it is dropped, since no Windows file
/// name can hold one. UTF-8 in, UTF-8 out: only ASCII characters are special.
[[nodiscard]] std::string windowsCommandLine(std::string_view program,
                                             const std::vector<std::string>& args);

}  // namespace corvane::platform
