/*
 * Keeps one status line at the bottom of the terminal while other text goes out through the same
 * writer. Erasing, new text and redrawn status are joined into one string and written in a single
 * call under the mutex. The status is held both uncut and as last drawn, so it can be cut afresh
 * when the width changes.
 */
#include "cmd/status_line.h"

#include <algorithm>

#include "cmd/progress_text.h"
#include "platform/terminal.h"

namespace corvane::cmd {

StatusLine::StatusLine(Writer& out, bool shown, Terminal terminal)
    : out_(out), shown_(shown), terminal_(std::move(terminal)) {}

StatusLine::StatusLine(Writer& out, bool shown)
    : StatusLine(out, shown,
                 Terminal{.columns = platform::standardErrorColumns,
                          .eraseLine = platform::eraseLineText}) {}

std::string StatusLine::erase(int columns) const { return terminal_.eraseLine(columns); }

void StatusLine::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (drawn_.empty()) {
    out_.write(text);
    return;
  }
  // The width may have changed since the status was drawn: it is cut again.
  const int columns = terminal_.columns();
  // A status drawn at 120 columns may still cover more than a terminal now 80 wide, so it is
  // erased as 120.
  std::string all = erase(std::max(columns, drawnColumns_));
  all += text;
  drawn_ = fitToWidth(text_, columns);
  drawnColumns_ = columns;
  all += drawn_;
  out_.write(all);
}

void StatusLine::set(std::string_view text) {
  if (!shown_) {
    return;
  }
  std::lock_guard lock(mutex_);
  const int columns = terminal_.columns();
  std::string fitted = fitToWidth(text, columns);
  // Stored even when nothing is drawn below: two long texts can be cut alike now and differ on a
  // wider terminal.
  text_ = text;
  if (fitted == drawn_ && columns == drawnColumns_) {
    return;
  }
  std::string all = erase(std::max(columns, drawnColumns_));
  all += fitted;
  drawn_ = std::move(fitted);
  drawnColumns_ = columns;
  out_.write(all);
}

void StatusLine::finish(std::string_view text) {
  if (!shown_) {
    return;
  }
  std::lock_guard lock(mutex_);
  const int columns = terminal_.columns();
  std::string all = erase(std::max(columns, drawnColumns_));
  all += fitToWidth(text, columns);
  all += '\n';
  // With nothing drawn, the next write passes straight through and leaves the finished line
  // standing.
  drawn_.clear();
  text_.clear();
  out_.write(all);
}

void StatusLine::clear() {
  std::lock_guard lock(mutex_);
  if (!drawn_.empty()) {
    out_.write(erase(std::max(terminal_.columns(), drawnColumns_)));
  }
  drawn_.clear();
  text_.clear();
}

}  // namespace corvane::cmd
