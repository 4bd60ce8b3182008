#pragma once
// The beginning of a text that may be of any length (a client's output, the
// lines a scan could not read), kept for a failure message: memory and the
// message stay small whatever a client prints.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

/// Keeps the bytes appended up to a budget, ending at the last line end that
/// fits (or cut at the budget when no line end does), and counts the lines
/// left out. Not thread-safe.
class TextHead {
 public:
  /// What failure texts quote of a client's output at most.
  static constexpr std::size_t kMessageBudget = 64 * 1024;

  explicit TextHead(std::size_t budget = kMessageBudget) : budget_(budget) {}

  void append(std::string_view bytes);

  /// Whether everything appended is kept.
  [[nodiscard]] bool whole() const { return droppedLines_ == 0 && !droppedPartial_; }
  /// The kept bytes only.
  [[nodiscard]] const std::string& kept() const { return kept_; }
  /// The kept bytes, followed by "[N more lines left out]" on a line of its
  /// own when anything was dropped (a line cut short counts as left out).
  [[nodiscard]] std::string text() const;

 private:
  void drop(std::string_view bytes);

  std::size_t budget_;
  std::string kept_;
  bool full_ = false;
  std::int64_t droppedLines_ = 0;  // line ends dropped
  bool droppedPartial_ = false;    // the last byte dropped was no line end
};

}  // namespace corvane
