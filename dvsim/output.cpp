/*
 * Turns a command's lines into bytes for a Sink and adds the noise, garbage, delays and abrupt
 * ends that Settings and Effects ask for. begin() comes before the command's own lines and end()
 * after them. Without pacing, death or hang, lines go straight into block_; otherwise slowLine()
 * checks lines_ against the limits before each one. Both ways share block_, which holds one stream
 * at a time and is written out when it fills, when the stream changes or on flush().
 */
#include "dvsim/output.h"

#include "dvsim/os.h"

namespace dvsim {

namespace {

// Warnings and notes a busy server adds to its answers. None holds a depot
// path, a file count, a transfer line or the words a verify report uses.
constexpr const char* kNoise[] = {
    "warning: replica is 4 seconds behind its upstream server",
    "info: command queued behind 3 others",
    "warning: licence expires in 12 days",
    "info: connection to server compressed",
    "warning: journal rotation in progress; answers may be slow",
    "info: server time zone is UTC",
};

}  // namespace

void StandardSink::write(Stream stream, std::string_view bytes) {
  os::writeStandard(stream == Stream::Err ? 2 : 1, bytes);
}

Output::Output(Sink& sink, Runtime& runtime, const Settings& settings, const Effects& effects)
    : sink_(sink),
      runtime_(runtime),
      settings_(settings),
      effects_(effects),
      eol_(settings.crlf ? "\r\n" : "\n"),
      plain_(effects.dripMs == 0 && effects.dieAfter < 0 && effects.hangAfter < 0) {
  block_ = std::make_unique_for_overwrite<char[]>(kCapacity);
}

void Output::put(Stream stream, std::string_view bytes) {
  if (stream != bufferStream_) {
    flushBuffer();
    bufferStream_ = stream;
  }
  if (used_ + bytes.size() > kCapacity) {
    flushBuffer();
    // A text too long for the block goes to the sink directly; the flush just before keeps it in
    // order.
    if (bytes.size() > kCapacity) {
      sink_.write(stream, bytes);
      return;
    }
  }
  std::memcpy(block_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  if (used_ >= kBlock) {
    flushBuffer();
  }
}

Stream Output::reportStream(Stream stream) const {
  if (!effects_.otherStream) {
    return stream;
  }
  return stream == Stream::Out ? Stream::Err : Stream::Out;
}

void Output::slowLine(Stream stream, std::string_view text) {
  if (plain_) {  // a line too long for the block
    put(stream, text);
    put(stream, eol_);
    return;
  }
  // lines_ counts finished lines, noise included, so a limit of 2 lets two lines through and acts
  // on the third. When both limits are reached together, the hang comes first.
  if (effects_.hangAfter >= 0 && lines_ >= effects_.hangAfter) {
    flush();
    runtime_.hang();
  }
  if (effects_.dieAfter >= 0 && lines_ >= effects_.dieAfter) {
    // Half a line, then the end: what a reader sees when the client is
    // killed in the middle of a write.
    put(stream, text.substr(0, (text.size() + 1) / 2));
    flush();
    runtime_.die();
  }
  if (effects_.dripMs > 0) {
    flush();
    runtime_.sleep(effects_.dripMs * 1'000'000);
  }
  put(stream, text);
  put(stream, eol_);
  ++lines_;
  if (effects_.dripMs > 0) {
    flush();
  }
}

// noiseDone_ runs on from begin() to end(), so the second half continues the list, and the
// alternation of Both, where the first stopped.
void Output::noise(std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i, ++noiseDone_) {
    Stream s = Stream::Err;
    switch (settings_.noiseStream) {
      case NoiseStream::Out:
        s = Stream::Out;
        break;
      case NoiseStream::Err:
        break;
      case NoiseStream::Both:
        s = noiseDone_ % 2 == 0 ? Stream::Err : Stream::Out;
        break;
    }
    line(s, kNoise[static_cast<std::size_t>(noiseDone_) % std::size(kNoise)]);
  }
}

void Output::begin() {
  // An odd total puts the extra line in front: 5 lines give 3 here and 2 in end().
  const std::int64_t total = settings_.noiseLines + effects_.noiseLines;
  noise((total + 1) / 2);
  for (std::int64_t i = 0; i < effects_.garbageLines; ++i) {
    std::string g;
    // Between 20 and 119 bytes. The state starts from a fixed seed, so the garbage repeats from
    // run to run.
    const std::size_t len = 20 + (garbageState_ % 100);
    for (std::size_t k = 0; k < len; ++k) {
      garbageState_ ^= garbageState_ << 13;
      garbageState_ ^= garbageState_ >> 7;
      garbageState_ ^= garbageState_ << 17;
      char c = static_cast<char>(garbageState_ & 0xFF);
      // A line feed becomes a NUL byte so that the garbage stays one line.
      g += c == '\n' ? '\0' : c;
    }
    line(Stream::Out, g);
  }
  for (std::int64_t i = 0; i < effects_.invalidUtf8Lines; ++i) {
    line(Stream::Out, "warning: cannot translate name \xC3\x28\xFF\xFE in journal record \xE2\x82");
  }
  if (effects_.longLineBytes > 0) {
    std::string big = "warning: ";
    // resize() cuts as well as pads, so the line has exactly longLineBytes bytes before its line
    // end.
    big.resize(static_cast<std::size_t>(effects_.longLineBytes), 'x');
    line(Stream::Out, big);
  }
}

void Output::end() {
  const std::int64_t total = settings_.noiseLines + effects_.noiseLines;
  noise(total - (total + 1) / 2);
  flush();
  if (effects_.hangAfter >= 0) {
    runtime_.hang();
  }
  if (effects_.dieAfter >= 0) {
    runtime_.die();
  }
}

}  // namespace dvsim
