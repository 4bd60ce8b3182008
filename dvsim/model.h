#pragma once
// The simulated server as dvsim's commands see it: the settings that shape
// its answers, its depots, the faults it is told to show, and the archive
// state of a revision on the replica. Files and revisions live in the store
// (store.h); this is the small part that server.txt holds.

#include <cstdint>
#include <string>
#include <vector>

namespace dvsim {

/// The state of one revision's archive file on the replica. A revision that
/// deletes its file has no archive: nothing to verify, and a file whose head
/// revision is one is gone from the head (sizes and dirs without -D skip it).
enum class Archive : std::uint8_t { Present = 0, Missing = 1, Bad = 2, Deleted = 3 };

enum class Stream { Out, Err };

/// Where verify puts its report lines.
enum class ReportStream {
  Out,        ///< all on standard output
  Err,        ///< all on standard error
  Split,      ///< MISSING on standard output, BAD on standard error
  Alternate,  ///< every other line on standard error
};

enum class NoiseStream { Out, Err, Both };

/// How verify words a revision.
enum class VerifyForm {
  Short,   ///< "//d/a.c#3 - MISSING!"
  Long,    ///< "//d/a.c#3 - edit change 1003 (text) MISSING!"
  Digest,  ///< "//d/a.c#3 - edit change 1003 (text) 5F0C...9A1E MISSING!"
};

/// How a human byte amount (-h) is written.
enum class HumanForm {
  Letter,  ///< "43.7G": one decimal and a unit letter B, K, M, G, T or P
  Suffix,  ///< "43.7GB", "512B": a unit with B, no decimal below 1 KiB
};

/// What a command prints when a pattern matches nothing.
enum class NoSuchForm {
  Pattern,  ///< "//d/x/* - no such file(s)."
  Bare,     ///< "No such file(s)."
};

/// The defaults are the shape the real client gives; every other shape
/// dvsim knows is a setting.
struct Settings {
  ReportStream verifyStream = ReportStream::Err;
  VerifyForm verifyForm = VerifyForm::Digest;
  bool verifyExitOnReport = true;
  std::int64_t verifyUsPerRevision = 0;

  Stream transferStream = Stream::Err;
  bool transferExitOnReport = true;

  std::int64_t sizesUsPerFile = 0;
  bool sizesCommas = false;
  HumanForm sizesHuman = HumanForm::Letter;  ///< Letter adds " bytes": "43.7G bytes"

  std::int64_t pullConcurrency = 4;
  std::int64_t pullMsPerTransfer = 100;
  std::int64_t pullBytesPerSecond = 0;  ///< per transfer; 0 means no bandwidth limit
  std::int64_t pullFailEvery = 0;       ///< every Nth transfer fails and stays queued; 0 none
  HumanForm pullHuman = HumanForm::Letter;
  bool pullRefusesH = false;  ///< "pull -l -s -h" fails with a usage text, as older clients do

  bool depotNameKeyDepot = false;   ///< "... depot NAME" instead of "... name NAME"
  bool depotDepthKeyDepth = false;  ///< "... depth N" instead of "... streamdepth N"
  bool depotDepthAsPath = false;    ///< a numeric depth written as "//NAME/N"

  NoSuchForm noSuch = NoSuchForm::Pattern;

  std::string requiredUser;

  std::int64_t noiseLines = 0;
  NoiseStream noiseStream = NoiseStream::Err;
  bool crlf = false;
};

struct Depot {
  std::string name{};
  std::string type{};   ///< local, stream, remote, spec, archive, unload, ...
  std::string depth{};  ///< as listed; empty lists no depth line
  std::string map{};
  std::string desc{};
  std::string address{};  ///< remote depots
  std::string suffix{};   ///< spec depots
  std::int64_t time = 1700000000;

  /// The depth as a number, 0 when it is not a positive decimal number or
  /// //NAME/N with one.
  [[nodiscard]] int streamDepth() const;
  [[nodiscard]] bool holdsFiles() const { return type == "local" || type == "stream"; }
};

enum class FaultKind {
  Exit,         ///< message on standard error, the given status, nothing else
  ExitAfter,    ///< the normal output, then the message and the given status
  Hang,         ///< after `number` lines, wait until killed
  Die,          ///< after `number` lines and half of the next, end as if killed
  Garbage,      ///< `number` lines of random bytes first
  LongLine,     ///< one line of `number` bytes first
  InvalidUtf8,  ///< `number` lines holding bytes that are not UTF-8 first
  Drip,         ///< `number` milliseconds before every line
  Delay,        ///< `number` milliseconds before any output
  OtherStream,  ///< report lines on the other stream
  User,         ///< refuse unless -u gave `text`
  Noise,        ///< `number` warning lines around the output
};

struct Fault {
  std::string command;  ///< depots, dirs, sizes, verify, transfer, pull, or * for all
  std::string pattern;  ///< depot path pattern the arguments must match; empty for all
  FaultKind kind = FaultKind::Exit;
  std::int64_t number = 0;
  std::string text;
  std::int64_t times = 0;  ///< fire only on the first this many matching runs; 0 for always
  std::string line;        ///< the fault as written, which also names its counter
};

/// What server.txt holds.
struct Config {
  Settings settings;
  std::vector<Depot> depots;
  std::vector<Fault> faults;
};

}  // namespace dvsim
