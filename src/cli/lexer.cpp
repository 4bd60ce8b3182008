/*
 * Turns the argument list into tokens on demand, expanding "@file" arguments as they reach the
 * front of the queue. next() first drains what is left of the last argument, the cluster or the
 * text after "=", and only then reads a new one, so at most one of cluster_ and attached_ holds
 * text. The caller decides after each flag whether to call value(); if it does not, the leftovers
 * come back as tokens of their own.
 */
#include "cli/lexer.h"

#include "cli/argfile.h"
#include "util/format.h"
#include "util/utf8.h"

namespace corvane::cli {

namespace {

// A lone "-" is no flag, so it can serve as an ordinary value.
bool looksLikeFlag(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Splits the first character (a whole UTF-8 sequence) off a cluster.
std::string takeLetter(std::string& cluster) {
  const std::size_t n = utf8::decode(cluster, 0).size;
  std::string letter = cluster.substr(0, n);
  cluster.erase(0, n);
  return letter;
}

Token shortToken(std::string letter) {
  Token t{Token::Kind::Short, letter, "-" + letter};
  return t;
}

}  // namespace

Lexer::Lexer(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    args_.push_back({a, 0});
  }
}

Result<std::optional<std::string>> Lexer::nextArgument() {
  while (!args_.empty()) {
    Pending arg = std::move(args_.front());
    args_.pop_front();
    // Once "--" has been read, an argument such as "@list" is returned literally.
    if (flagsEnded_ || arg.text.empty() || arg.text[0] != '@') {
      return std::optional<std::string>(std::move(arg.text));
    }
    const std::string path = arg.text.substr(1);
    if (path.empty()) {
      return fail(ErrorKind::Parse, "expected @ file to expand arguments from");
    }
    // Command line arguments have depth 0 and a file's lines one more than the argument that named
    // it, so an "@" argument at depth 32 is refused.
    if (arg.depth >= kMaxArgumentFileNesting) {
      return fail(errorf(ErrorKind::Parse, "failed to read arguments from %q: %s", path,
                         "too many nested argument files"));
    }
    if (++argumentFileReads_ > kMaxArgumentFileReads) {
      return fail(errorf(ErrorKind::Parse, "failed to read arguments from %q: %s", path,
                         "more than 1024 argument files"));
    }
    std::vector<std::string> lines = TRY(readArgumentFile(path, argumentFileBudget_));
    // Pushing to the front in reverse keeps the file's order: for lines a and b, b goes in first
    // and a lands before it, both ahead of the remaining arguments. An empty result just lets the
    // loop go on.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      args_.push_front({std::move(*it), arg.depth + 1});
    }
  }
  return std::optional<std::string>();
}

Result<Token> Lexer::next() {
  if (!cluster_.empty()) {
    return shortToken(takeLetter(cluster_));
  }
  if (attached_) {
    Token t{Token::Kind::Arg, std::move(*attached_), ""};
    // A moved-from optional still counts as filled; without the reset the same value would come
    // back again.
    attached_.reset();
    return t;
  }
  while (true) {
    std::optional<std::string> arg = TRY(nextArgument());
    if (!arg) {
      return Token{};
    }
    // Tested before "--", so a second "--" is an ordinary argument.
    if (flagsEnded_) {
      return Token{Token::Kind::Arg, std::move(*arg), ""};
    }
    if (*arg == "--") {
      flagsEnded_ = true;
      continue;
    }
    if (arg->starts_with("--")) {
      std::string name = arg->substr(2);
      // Only the first "=" splits: "--a=b=c" gives the name a and the value "b=c". "--a=" attaches
      // an empty value, which differs from none.
      if (const std::size_t eq = name.find('='); eq != std::string::npos) {
        attached_ = name.substr(eq + 1);
        name.erase(eq);
      }
      return Token{Token::Kind::Long, name, "--" + name};
    }
    if (looksLikeFlag(*arg)) {
      cluster_ = arg->substr(1);
      return shortToken(takeLetter(cluster_));
    }
    return Token{Token::Kind::Arg, std::move(*arg), ""};
  }
}

Result<std::optional<std::string>> Lexer::value() {
  if (attached_) {
    std::optional<std::string> v = std::move(attached_);
    attached_.reset();
    return v;
  }
  if (!cluster_.empty()) {
    std::optional<std::string> v = std::move(cluster_);
    cluster_.clear();
    return v;
  }
  std::optional<std::string> arg = TRY(nextArgument());
  if (arg && looksLikeFlag(*arg)) {
    return std::optional<std::string>();
  }
  return arg;
}

std::vector<std::string> Lexer::rest() {
  std::vector<std::string> words;
  // Leftovers of the current argument go first to keep the typed order; a cluster's letters come
  // without their dash.
  if (attached_) {
    words.push_back(std::move(*attached_));
    attached_.reset();
  }
  if (!cluster_.empty()) {
    words.push_back(std::move(cluster_));
    cluster_.clear();
  }
  for (Pending& arg : args_) {
    words.push_back(std::move(arg.text));
  }
  args_.clear();
  return words;
}

}  // namespace corvane::cli
