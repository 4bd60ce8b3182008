#pragma once
// Standard error with one status line kept at its bottom: every text written
// through it (the log lines) goes out with the status line erased before it
// and drawn again after it, in one write under one lock, so no log line is
// ever broken by the status and the status never sits inside a log line.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "util/writer.h"

namespace corvane::cmd {

class StatusLine final : public Writer {
 public:
  /// How the terminal is asked for its width and how a line is erased on it
  /// (platform/terminal.h); tests give their own.
  struct Terminal {
    std::function<int()> columns;
    std::function<std::string(int columns)> eraseLine;
  };

  /// A status line is drawn only when `shown`; otherwise every write passes
  /// through unchanged and nothing else is ever written.
  StatusLine(Writer& out, bool shown, Terminal terminal);
  /// The platform's terminal on standard error.
  StatusLine(Writer& out, bool shown);

  /// Writes text (whole lines) above the status line.
  void write(std::string_view text) override;

  /// Redraws the status line with text, cut to the terminal's width; nothing
  /// is written when it reads as it is already shown.
  void set(std::string_view text);

  /// Leaves text as the last status, ended by a line feed, so what follows
  /// starts on a line of its own; then no status is shown until set() again.
  void finish(std::string_view text);

  /// Erases the status line and shows none until set() again.
  void clear();

  [[nodiscard]] bool shown() const { return shown_; }

 private:
  [[nodiscard]] std::string erase(int columns) const;

  Writer& out_;
  const bool shown_;
  Terminal terminal_;
  std::mutex mutex_;
  std::string text_;   // the status as set, before it is cut to the width
  std::string drawn_;  // the status on the terminal now, as cut; empty when none
  int drawnColumns_ = 0;
};

}  // namespace corvane::cmd
