#pragma once
// Where a command's lines go: the two standard streams (or strings in
// tests), with the line ends, pacing and breakage that the model asks for.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dvsim/model.h"

namespace dvsim {

/// The process facilities a run needs; tests put fakes in.
struct Runtime {
  std::function<std::int64_t()> now;        ///< nanoseconds since 1970
  std::function<void(std::int64_t)> sleep;  ///< nanoseconds
  std::function<void()> die;                ///< end as if killed; does not return in a process
  std::function<void()> hang;               ///< wait until killed; does not return in a process
  std::function<std::string(const char*)> getenv;  ///< empty when unset
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(Stream stream, std::string_view bytes) = 0;
  virtual void flush() = 0;
};

/// The process's standard output and standard error, unbuffered: Output
/// gathers whole blocks before it writes.
class StandardSink final : public Sink {
 public:
  void write(Stream stream, std::string_view bytes) override;
  void flush() override {}
};

/// Collects both streams, each alone and together in order.
class StringSink final : public Sink {
 public:
  void write(Stream stream, std::string_view bytes) override {
    (stream == Stream::Out ? out : err) += bytes;
    both += bytes;
  }
  void flush() override {}
  std::string out;
  std::string err;
  std::string both;
};

/// The effects of the faults that apply to one run.
struct Effects {
  std::int64_t dripMs = 0;
  std::int64_t dieAfter = -1;   ///< lines, or -1
  std::int64_t hangAfter = -1;  ///< lines, or -1
  bool otherStream = false;
  std::int64_t noiseLines = 0;
  std::int64_t garbageLines = 0;
  std::int64_t longLineBytes = 0;
  std::int64_t invalidUtf8Lines = 0;
};

class Output {
 public:
  Output(Sink& sink, Runtime& runtime, const Settings& settings, const Effects& effects);

  ~Output() { flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  /// One line, without its line end.
  void line(Stream stream, std::string_view text) {
    if (plain_ && text.size() <= kBlock) {
      char* p = reserve(stream, text.size());
      std::memcpy(p, text.data(), text.size());
      commit(p + text.size());
      return;
    }
    slowLine(stream, text);
  }
  /// Room for a line of at most `n` bytes (its line end not counted), to be
  /// written in place and ended by commit(). Null when faults pace or break
  /// the output, or the line is too long; line() takes it then.
  char* reserve(Stream stream, std::size_t n) {
    if (!plain_ || n > kBlock) {
      return nullptr;
    }
    if (stream != bufferStream_) {
      flushBuffer();
      bufferStream_ = stream;
    }
    if (used_ + n + 2 > kCapacity) {
      flushBuffer();
    }
    return block_.get() + used_;
  }
  /// Ends the line written from reserve() up to `end` with its line end.
  void commit(char* end) {
    std::memcpy(end, eol_.data(), eol_.size());
    used_ = static_cast<std::size_t>(end - block_.get()) + eol_.size();
    if (used_ >= kBlock) {
      flushBuffer();
    }
  }
  /// A line built piece by piece in a string; finishLine() ends it.
  std::string& startLine(Stream stream) {
    staged_.clear();
    stagedStream_ = stream;
    return staged_;
  }
  void finishLine() { line(stagedStream_, staged_); }
  /// A report line (a revision verify found): on the stream given, or the
  /// other one when a fault says so.
  void report(Stream stream, std::string_view text) { line(reportStream(stream), text); }
  [[nodiscard]] Stream reportStream(Stream stream) const;

  /// Noise and the lines of faults that come before the command's output.
  void begin();
  /// Noise that comes after it; then the hang or death that never came.
  void end();
  void flush() {
    flushBuffer();
    sink_.flush();
  }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  static constexpr std::size_t kCapacity = 2 * kBlock + 2;
  void flushBuffer() {
    if (used_ > 0) {
      sink_.write(bufferStream_, std::string_view(block_.get(), used_));
      used_ = 0;
    }
  }
  void put(Stream stream, std::string_view bytes);
  void slowLine(Stream stream, std::string_view text);
  void noise(std::int64_t n);

  Sink& sink_;
  Runtime& runtime_;
  const Settings& settings_;
  Effects effects_;
  std::string eol_;
  bool plain_;
  // Output is gathered here, one stream at a time: switching streams writes
  // out what the other one had, so a reader of both sees the lines in order.
  std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;
  Stream bufferStream_ = Stream::Out;
  std::string staged_;
  Stream stagedStream_ = Stream::Out;
  std::int64_t lines_ = 0;
  std::int64_t noiseDone_ = 0;
  std::uint64_t garbageState_ = 0x2545F4914F6CDD1DULL;
};

}  // namespace dvsim
