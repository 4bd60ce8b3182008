// Building a Windows command line from an argument vector (see the header).
#include "platform/command_line.h"

namespace corvane::platform {

void appendQuotedArgument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n backslashes and \" give n backslashes and a literal quote.
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    line += c;
    backslashes = 0;
  }
  // Doubled, so the closing quote is not escaped by them.
  line.append(2 * backslashes, '\\');
  line += '"';
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  for (const char c : program) {
    if (c != '"') {
      line += c;
    }
  }
  line += '"';
  for (const std::string& arg : args) {
    line += ' ';
    appendQuotedArgument(line, arg);
  }
  return line;
}

}  // namespace corvane::platform
