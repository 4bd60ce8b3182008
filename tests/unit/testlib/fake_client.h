#pragma once
// A client played in process (ninja's FakeCommandRunner): replies chosen by
// the joined argument list, every call recorded. A reply writes its pieces to
// standard output or standard error and ends with an exit status or a signal;
// a hanging reply ends only when its process is killed, by a kill or by its
// handle's end, as a child killed at its deadline or on cancellation would.
//
//   FakeClient fake;
//   fake.on("sizes -sh //d/...", out("//d/... 12 files 3400 bytes\n"))
//       .on("dirs -D //d/*", failing("server down"))
//       .onMatch("-x * verify -qt --only MISSING", out("//x#1 - MISSING!\n").exitWith(1));
//   Result<bool> r = sizesWithinTimeout(fake, cancel, "//d/...", 5min);
//   EXPECT_EQ(fake.calls(), (std::vector<std::string>{"sizes -sh //d/..."}));

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "manual_clock.h"

namespace corvane::testing {

/// What the played client does for one command.
struct Reply {
  enum class Stream { Out, Err };
  struct Piece {
    Stream stream;
    std::string text;
  };

  std::vector<Piece> pieces;  ///< written in this order
  int exit = 0;
  std::optional<int> signal;          ///< ends by this signal instead of an exit status
  bool hang = false;                  ///< after the pieces, runs until it is killed
  std::optional<Error> startFailure;  ///< never starts: start() fails with this
  /// Runs when the command starts, with its arguments, before any output.
  std::function<void(const std::vector<std::string>&)> before;

  Reply& out(std::string text) {
    pieces.push_back({Stream::Out, std::move(text)});
    return *this;
  }
  Reply& err(std::string text) {
    pieces.push_back({Stream::Err, std::move(text)});
    return *this;
  }
  Reply& exitWith(int status) {
    exit = status;
    return *this;
  }
  Reply& killedBy(int sig) {
    signal = sig;
    return *this;
  }
  Reply& hangs() {
    hang = true;
    return *this;
  }
  Reply& cannotStart(Error why) {
    startFailure = std::move(why);
    return *this;
  }
  Reply& onStart(std::function<void(const std::vector<std::string>&)> hook) {
    before = std::move(hook);
    return *this;
  }
};

/// Standard output, status 0.
[[nodiscard]] Reply out(std::string text);
/// Standard error, status 0.
[[nodiscard]] Reply err(std::string text);
/// Standard error, the status given (1 unless told).
[[nodiscard]] Reply failing(std::string text = "", int status = 1);
/// Prints nothing and never ends by itself; `before` runs at its start.
[[nodiscard]] Reply hanging(std::function<void()> before = {});

class FakeClient final : public Client {
 public:
  FakeClient() = default;
  /// On a test clock a hanging command moves the clock to its handle's
  /// deadline: what it does in real time, where its deadline passes while it
  /// hangs. Only for tests that run one command at a time.
  explicit FakeClient(ManualClock& clock) : clock_(&clock) {}

  /// The reply to exactly this command (its arguments joined by spaces).
  /// Giving a command again replaces its replies.
  FakeClient& on(const std::string& command, Reply reply);
  /// Replies to consecutive runs of the command; the last one repeats.
  FakeClient& on(const std::string& command, std::vector<Reply> replies);
  /// The reply to any command matching the pattern, where '*' stands for any
  /// run of characters; patterns are looked at in the order first given,
  /// after the exact commands. Giving a pattern again replaces its replies.
  FakeClient& onMatch(const std::string& pattern, Reply reply);
  FakeClient& onMatch(const std::string& pattern, std::vector<Reply> replies);
  /// Warnings of the phases go here; may be null.
  FakeClient& logTo(Logger* logger) {
    logger_ = logger;
    return *this;
  }

  /// Every command started so far, its arguments joined by spaces.
  [[nodiscard]] std::vector<std::string> calls() const;
  /// The same with each argument apart.
  [[nodiscard]] std::vector<std::vector<std::string>> argumentLists() const;
  /// Forgets the commands started so far.
  void clearCalls();
  /// Forgets every reply and every command started; the clock and the logger
  /// stay.
  void reset();
  /// The number of commands started so far that match the pattern.
  [[nodiscard]] std::size_t count(const std::string& pattern) const;

  /// A command without a reply prints "no reply for: ARGS" on standard error
  /// and exits with status 97. A handle that has already ended starts none.
  [[nodiscard]] Result<std::unique_ptr<platform::Process>> start(
      const Cancel& cancel, const std::vector<std::string>& args,
      platform::OutputMode output) const override;
  [[nodiscard]] Logger* logger() const override { return logger_; }

 private:
  struct Rule {
    std::string pattern;
    bool exact;
    std::vector<Reply> replies;
    std::size_t used = 0;
  };
  FakeClient& add(const std::string& pattern, bool exact, std::vector<Reply> replies);
  Reply next(const std::vector<std::string>& args) const;

  ManualClock* clock_ = nullptr;
  Logger* logger_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::vector<Rule> rules_;
  mutable std::vector<std::vector<std::string>> calls_;
};

/// The process a reply plays, killed when the handle ends (at once when it
/// already has): what FakeClient starts, for fakes of a test's own that count
/// or hold back their commands.
[[nodiscard]] std::unique_ptr<platform::Process> playReply(const Cancel& cancel, const Reply& reply,
                                                           platform::OutputMode output);

/// Whether text matches the pattern, '*' standing for any run of characters.
[[nodiscard]] bool globMatch(std::string_view pattern, std::string_view text);

}  // namespace corvane::testing
