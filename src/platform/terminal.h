#pragma once
// What a status line needs to know of standard error: whether it is a
// terminal that can redraw a line in place, how wide it is, and how a line
// is erased on it.

#include <string>

namespace corvane::platform {

/// POSIX: standard error is a terminal (isatty) and TERM is set and not
/// "dumb". Windows: it is a console (GetConsoleScreenBufferInfo succeeds);
/// virtual-terminal processing is then switched on where the console has it.
/// Asked once, at the start of a command.
[[nodiscard]] bool standardErrorIsTerminal();

/// The width of standard error's terminal in columns now (it may have been
/// resized), or 0 when it is no terminal or does not say.
[[nodiscard]] int standardErrorColumns();

/// The text that takes the cursor to the start of its line and erases the
/// line, on a terminal of the given width (0: unknown): a carriage return
/// and erase-to-end-of-line, or on a console without escape sequences a
/// carriage return, blanks over the width and a carriage return.
[[nodiscard]] std::string eraseLineText(int columns);

}  // namespace corvane::platform
