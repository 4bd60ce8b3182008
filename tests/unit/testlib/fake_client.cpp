/*
 * Plays scripted commands in process, in place of real child processes. start() checks the handle,
 * next() records the arguments and picks a reply, exact rules before patterns, and playReply()
 * turns that reply into a FakeProcess whose pipes hand out the pieces. One mutex in the client
 * guards its rules and recorded calls; another in each process guards its queues, kill state and
 * exit. A hanging process finishes through end(), reached from kill() or from the stop callback
 * tied to the handle.
 */
#include "fake_client.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <stop_token>

#include "util/strings.h"

namespace corvane::testing {

namespace {

// The played process: its pieces wait in two queues (one in Combined mode),
// and a hanging one blocks its reads and its wait until it is killed.
class FakeProcess final : public platform::Process {
 public:
  // A command whose handle ended before it got going is killed as a hanging
  // one would be: it has not printed anything yet.
  FakeProcess(const Reply& reply, platform::OutputMode mode, bool ended)
      : out_(*this), err_(*this), hang_(reply.hang || ended) {
    for (const Reply::Piece& p : reply.pieces) {
      // An empty piece would make read() return 0, which readers take as the end of the output.
      if (p.text.empty()) {
        continue;
      }
      if (ended) {
        break;
      }
      // In Combined mode error pieces join the output queue, which keeps the order in which the
      // reply listed them.
      const bool toErrors =
          p.stream == Reply::Stream::Err && mode == platform::OutputMode::Separate;
      (toErrors ? err_ : out_).pieces.push_back(p.text);
    }
    // A signal wins over an exit status when a reply sets both; for a hanging reply end()
    // overwrites either.
    if (reply.signal) {
      exit_ = {.how = platform::ExitInfo::How::Killed, .code = *reply.signal};
    } else {
      exit_ = {.how = platform::ExitInfo::How::Exited, .code = reply.exit};
    }
  }

  // Destroying the callback waits for one already running on another thread, so end() cannot touch
  // a process that is gone.
  ~FakeProcess() override { onEnd_.reset(); }

  // If stop was already requested, the callback runs inside emplace on this thread and takes
  // mutex_, so the caller must not hold it.
  void killOnEnd(const Cancel& cancel) { onEnd_.emplace(cancel.token(), KillOnEnd{this}); }

  platform::ReadPipe& output() override { return out_; }
  platform::ReadPipe& errors() override { return err_; }
  void kill() override { end(false); }

  platform::ExitInfo wait() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !hang_ || killed_; });
    return exit_;
  }

 private:
  struct Pipe final : platform::ReadPipe {
    explicit Pipe(FakeProcess& process) : owner(process) {}
    Result<std::size_t> read(char* buffer, std::size_t n) override {
      return owner.read(*this, buffer, n);
    }
    FakeProcess& owner;
    std::deque<std::string> pieces;
  };
  struct KillOnEnd {
    FakeProcess* process;
    void operator()() const noexcept { process->end(true); }
  };

  Result<std::size_t> read(Pipe& pipe, char* buffer, std::size_t n) {
    std::unique_lock lock(mutex_);
    // Queued pieces come first, so output written before a kill can still be read after it. With
    // an empty queue, a hanging process blocks the reader until end() wakes it.
    changed_.wait(lock, [&] { return !pipe.pieces.empty() || !hang_ || killed_; });
    if (pipe.pieces.empty()) {
      return std::size_t{0};
    }
    std::string& piece = pipe.pieces.front();
    const std::size_t taken = std::min(n, piece.size());
    std::copy_n(piece.data(), taken, buffer);
    // A short buffer leaves the rest for the next read: "abcde" read with n = 2 gives "ab", "cd",
    // "e". One read never joins two pieces.
    piece.erase(0, taken);
    if (piece.empty()) {
      pipe.pieces.pop_front();
    }
    return taken;
  }

  // A command that has printed everything and ended is past killing, as a
  // child that exited is; a hanging one ends by the kill.
  void end(bool byHandle) {
    std::lock_guard lock(mutex_);
    // The first kill decides killedByHandle; a later one changes nothing.
    if (!hang_ || killed_) {
      return;
    }
    killed_ = true;
    exit_ = {.how = platform::ExitInfo::How::Killed, .code = 9, .killedByHandle = byHandle};
    // Readers of both pipes and wait() share this condition, so all of them must wake.
    changed_.notify_all();
  }

  Pipe out_;
  Pipe err_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hang_;
  bool killed_ = false;
  platform::ExitInfo exit_;
  std::optional<std::stop_callback<KillOnEnd>> onEnd_;  // last: gone before the rest
};

}  // namespace

Reply out(std::string text) { return Reply{}.out(std::move(text)); }
Reply err(std::string text) { return Reply{}.err(std::move(text)); }
Reply failing(std::string text, int status) {
  return Reply{}.err(std::move(text)).exitWith(status);
}
Reply hanging(std::function<void()> before) {
  Reply r;
  r.hang = true;
  // An empty function stays unwrapped: wrapped, it would pass the check in start() and throw when
  // called.
  if (before) {
    r.before = [before = std::move(before)](const std::vector<std::string>&) { before(); };
  }
  return r;
}

bool globMatch(std::string_view pattern, std::string_view text) {
  // Greedy with backtracking to the last star: linear enough for test data.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the last star swallow one more character and retry. For "a*bc" on "abbc" the star
      // first takes nothing, 'c' fails against the second 'b', and the retry from there matches
      // "bc".
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // Stars left at the end match nothing, so "a*" matches "a".
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

FakeClient& FakeClient::on(const std::string& command, Reply reply) {
  return add(command, true, {std::move(reply)});
}

FakeClient& FakeClient::on(const std::string& command, std::vector<Reply> replies) {
  return add(command, true, std::move(replies));
}

FakeClient& FakeClient::onMatch(const std::string& pattern, Reply reply) {
  return add(pattern, false, {std::move(reply)});
}

FakeClient& FakeClient::onMatch(const std::string& pattern, std::vector<Reply> replies) {
  return add(pattern, false, std::move(replies));
}

FakeClient& FakeClient::add(const std::string& pattern, bool exact, std::vector<Reply> replies) {
  // An empty list becomes one default reply, silent with status 0; next() relies on at least one
  // reply when it computes size() - 1.
  if (replies.empty()) {
    replies.emplace_back();
  }
  std::lock_guard lock(mutex_);
  for (Rule& r : rules_) {
    // The same text may stand once as an exact command and once as a pattern. A replaced rule
    // keeps its place in the order and starts again at its first reply.
    if (r.exact == exact && r.pattern == pattern) {
      r.replies = std::move(replies);
      r.used = 0;
      return *this;
    }
  }
  rules_.push_back({.pattern = pattern, .exact = exact, .replies = std::move(replies)});
  return *this;
}

std::vector<std::string> FakeClient::calls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(calls_.size());
  for (const std::vector<std::string>& args : calls_) {
    out.push_back(join(args, " "));
  }
  return out;
}

std::vector<std::vector<std::string>> FakeClient::argumentLists() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeClient::reset() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  calls_.clear();
}

void FakeClient::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::size_t FakeClient::count(const std::string& pattern) const {
  // calls() takes the lock and returns a copy; holding mutex_ here as well would deadlock, since
  // it is not recursive.
  const std::vector<std::string> all = calls();
  return static_cast<std::size_t>(std::count_if(
      all.begin(), all.end(), [&](const std::string& c) { return globMatch(pattern, c); }));
}

Reply FakeClient::next(const std::vector<std::string>& args) const {
  // Joining loses argument boundaries: {"a b"} and {"a", "b"} look up the same rule.
  const std::string command = join(args, " ");
  std::lock_guard lock(mutex_);
  calls_.push_back(args);
  const auto pick = [](Rule& r) {
    // With two replies, successive runs use index 0, 1, 1 and so on. The reply is returned as a
    // copy, so it outlives the lock and later changes to the rules.
    const Reply& reply = r.replies[std::min(r.used, r.replies.size() - 1)];
    ++r.used;
    return reply;
  };
  for (Rule& r : rules_) {
    if (r.exact && r.pattern == command) {
      return pick(r);
    }
  }
  for (Rule& r : rules_) {
    if (!r.exact && globMatch(r.pattern, command)) {
      return pick(r);
    }
  }
  // An unknown command still starts and is recorded; the caller sees the failure in its output and
  // exit status.
  return failing("no reply for: " + command + "\n", 97);
}

std::unique_ptr<platform::Process> playReply(const Cancel& cancel, const Reply& reply,
                                             platform::OutputMode output) {
  // For a handle already done, the constructor drops the pieces and marks the process hanging, so
  // the callback registered next kills it at once.
  auto process = std::make_unique<FakeProcess>(reply, output, cancel.done());
  process->killOnEnd(cancel);
  return process;
}

Result<std::unique_ptr<platform::Process>> FakeClient::start(const Cancel& cancel,
                                                             const std::vector<std::string>& args,
                                                             platform::OutputMode output) const {
  // Checked before next(), so an ended handle neither records a call nor uses up a reply.
  TRY(cancel.status());
  const Reply reply = next(args);
  // A failed start has already been recorded and has used up its reply, but its hook does not run.
  if (reply.startFailure) {
    return fail(*reply.startFailure);
  }
  // The hook runs without the client's lock, so it may call back into this client or end the
  // handle.
  if (reply.before) {
    reply.before(args);
  }
  std::unique_ptr<platform::Process> process = playReply(cancel, reply, output);
  // The clock moves only once the process exists: moved earlier, the handle could be done already
  // and the reply's pieces would be lost. If the hook ended the handle, the clock stays put.
  if (reply.hang && clock_ != nullptr && !cancel.done()) {
    if (const std::optional<SteadyClock::time_point> deadline = cancel.deadline()) {
      clock_->advanceTo(*deadline);
    }
  }
  return process;
}

}  // namespace corvane::testing
