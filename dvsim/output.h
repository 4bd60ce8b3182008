#pragma once
// Where a command's lines go: the two standard streams (or strings in
// tests), with the line ends, pacing and breakage that the model asks for.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dvsim/model.h"

namespace dvsim {

/// The process facilities a run needs; tests put fakes in.
struct Runtime {
  std::function<std::int64_t()> now;               ///< nanoseconds since 1970
  std::function<void(std::int64_t)> sleep;         ///< nanoseconds
  std::function<void()> die;                       ///< end as if killed; does not return in a process
  std::function<void()> hang;                      ///< wait until killed; does not return in a process
  std::function<std::string(const char*)> getenv;  ///< empty when unset
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(Stream stream, std::string_view bytes) = 0;
  virtual void flush() = 0;
};

/// The process's standard output and standard error, buffered. Before it
/// writes to one stream it flushes the other, so a reader of both sees the
/// lines in the order they were made.
class StandardSink final : public Sink {
 public:
  ~StandardSink() override { flush(); }
  void write(Stream stream, std::string_view bytes) override;
  void flush() override;

 private:
  std::string buffer_;
  Stream buffered_ = Stream::Out;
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

  /// One line, without its line end.
  void line(Stream stream, std::string_view text) {
    if (plain_) {
      sink_.write(stream, text);
      sink_.write(stream, eol_);
      return;
    }
    slowLine(stream, text);
  }
  /// A report line (a revision verify found): on the stream given, or the
  /// other one when a fault says so.
  void report(Stream stream, std::string_view text) { line(reportStream(stream), text); }
  [[nodiscard]] Stream reportStream(Stream stream) const;

  /// Noise and the lines of faults that come before the command's output.
  void begin();
  /// Noise that comes after it; then the hang or death that never came.
  void end();
  void flush() { sink_.flush(); }

 private:
  void slowLine(Stream stream, std::string_view text);
  void noise(std::int64_t n);

  Sink& sink_;
  Runtime& runtime_;
  const Settings& settings_;
  Effects effects_;
  std::string eol_;
  bool plain_;
  std::int64_t lines_ = 0;
  std::int64_t noiseDone_ = 0;
  std::uint64_t garbageState_ = 0x2545F4914F6CDD1DULL;
};

}  // namespace dvsim
