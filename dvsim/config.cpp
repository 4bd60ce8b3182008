/*
 * Turns the text description of a simulated server into a Config and back. parseConfig cuts the
 * text into lines and words and gives each line to applyConfigLine, which passes settings to
 * applySetting and has depots and faults parsed and appended. One table of setting definitions
 * serves both directions: applySetting reads through the same entries that settingLines writes
 * from, so the two cannot drift apart in their keys. Lines take effect in order, so a later value
 * of a setting replaces an earlier one. Errors travel up as results and gain the setting's key and
 * the line number on the way.
 */
#include "dvsim/config.h"

#include <charconv>
#include <functional>

#include "dvsim/text.h"
#include "util/format.h"
#include "util/strings.h"

namespace dvsim {

using corvane::Error;
using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;
using corvane::Status;

namespace {

// Both bounds are allowed values. The whole text must be consumed, so "12x" fails although
// from_chars reads 12 from it; empty text, a leading space or plus sign, and a number too large
// for 64 bits fail as well.
Result<std::int64_t> parseNumber(std::string_view text, std::int64_t low, std::int64_t high) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) {
    return fail(errorf(ErrorKind::Parse, "%q is not a number from %d to %d", text, low, high));
  }
  return v;
}

// Ignores case, unlike parseChoice. The spelling is not kept: "on" is written back as "yes".
Result<bool> parseSwitch(std::string_view text) {
  const std::string t = corvane::toLowerAscii(text);
  if (t == "yes" || t == "on" || t == "true" || t == "1") {
    return true;
  }
  if (t == "no" || t == "off" || t == "false" || t == "0") {
    return false;
  }
  return fail(errorf(ErrorKind::Parse, "%q is not yes or no", text));
}

// One row of a table that maps a word in the text to a value; parseChoice reads the table one way
// and choiceWord the other.
template <typename E>
struct Choice {
  const char* word;
  E value;
};

// The match is exact, including case. The words passed over are collected for the message, so a
// failure has the complete list: "x" is not one of stdout, stderr.
template <typename E, std::size_t N>
Result<E> parseChoice(std::string_view text, const Choice<E> (&choices)[N]) {
  std::string words;
  for (const auto& c : choices) {
    if (text == c.word) {
      return c.value;
    }
    words += words.empty() ? "" : ", ";
    words += c.word;
  }
  return fail(errorf(ErrorKind::Parse, "%q is not one of %s", text, words));
}

// A value without a row gives "?", which parseChoice would refuse on reading back, so each value a
// setting can hold needs a row in its table.
template <typename E, std::size_t N>
std::string choiceWord(E value, const Choice<E> (&choices)[N]) {
  for (const auto& c : choices) {
    if (c.value == value) {
      return c.word;
    }
  }
  return "?";
}

constexpr Choice<ReportStream> kReportStreams[] = {{"stdout", ReportStream::Out},
                                                   {"stderr", ReportStream::Err},
                                                   {"split", ReportStream::Split},
                                                   {"alternate", ReportStream::Alternate}};
constexpr Choice<Stream> kStreams[] = {{"stdout", Stream::Out}, {"stderr", Stream::Err}};
constexpr Choice<NoiseStream> kNoiseStreams[] = {
    {"stdout", NoiseStream::Out}, {"stderr", NoiseStream::Err}, {"both", NoiseStream::Both}};
constexpr Choice<VerifyForm> kVerifyForms[] = {
    {"short", VerifyForm::Short}, {"long", VerifyForm::Long}, {"digest", VerifyForm::Digest}};
constexpr Choice<HumanForm> kHumanForms[] = {{"letter", HumanForm::Letter},
                                             {"suffix", HumanForm::Suffix}};
constexpr Choice<NoSuchForm> kNoSuchForms[] = {{"pattern", NoSuchForm::Pattern},
                                               {"bare", NoSuchForm::Bare}};
// These three tables give a bool setting two words of its own instead of yes and no; "set
// depots.keys depot" stores true.
constexpr Choice<bool> kNameKeys[] = {{"name", false}, {"depot", true}};
constexpr Choice<bool> kDepthKeys[] = {{"streamdepth", false}, {"depth", true}};
constexpr Choice<bool> kDepthForms[] = {{"number", false}, {"path", true}};

constexpr std::int64_t kMaxCount = 1'000'000'000'000;

// get has to return text that set accepts and turns into the same value, otherwise a written
// description would not read back.
struct SettingDef {
  const char* key;
  const char* help;
  std::function<Status(Settings&, std::string_view)> set;
  std::function<std::string(const Settings&)> get;
};

// Both lambdas hold the table by reference, so it must outlive them, as the constants at namespace
// scope do. A word that does not parse leaves the field as it was.
template <typename E, std::size_t N>
SettingDef choiceSetting(const char* key, const char* help, E Settings::*field,
                         const Choice<E> (&choices)[N]) {
  return {key, help,
          [field, &choices](Settings& s, std::string_view v) -> Status {
            s.*field = TRY(parseChoice(v, choices));
            return corvane::ok();
          },
          [field, &choices](const Settings& s) { return choiceWord(s.*field, choices); }};
}

SettingDef switchSetting(const char* key, const char* help, bool Settings::*field) {
  return {key, help,
          [field](Settings& s, std::string_view v) -> Status {
            s.*field = TRY(parseSwitch(v));
            return corvane::ok();
          },
          [field](const Settings& s) { return std::string(s.*field ? "yes" : "no"); }};
}

// The range is checked only when text is read; get writes whatever the field holds.
SettingDef numberSetting(const char* key, const char* help, std::int64_t Settings::*field,
                         std::int64_t low, std::int64_t high) {
  return {key, help,
          [field, low, high](Settings& s, std::string_view v) -> Status {
            s.*field = TRY(parseNumber(v, low, high));
            return corvane::ok();
          },
          [field](const Settings& s) { return std::to_string(s.*field); }};
}

// Built on the first call and shared from then on. The order here is the order of the lines
// settingLines writes, and a new entry is at once readable, writable and listed with its help.
// Keys must be unique, because applySetting stops at the first match.
const std::vector<SettingDef>& settingDefs() {
  static const std::vector<SettingDef> defs = {
      choiceSetting("verify.stream", "stdout, stderr, split (BAD on stderr) or alternate",
                    &Settings::verifyStream, kReportStreams),
      choiceSetting("verify.format",
                    "short (- MISSING!), long (- edit change N (text) MISSING!) or digest "
                    "(long with the digest before MISSING!)",
                    &Settings::verifyForm, kVerifyForms),
      switchSetting("verify.exit-on-report", "exit status 1 when verify reported a revision",
                    &Settings::verifyExitOnReport),
      numberSetting("verify.us-per-revision", "simulated microseconds per revision verified",
                    &Settings::verifyUsPerRevision, 0, kMaxCount),
      choiceSetting("transfer.stream", "stream of the lines of verify -t: stdout or stderr",
                    &Settings::transferStream, kStreams),
      switchSetting("transfer.exit-on-report", "exit status 1 when verify -t reported a revision",
                    &Settings::transferExitOnReport),
      numberSetting("sizes.us-per-file", "simulated microseconds per file sized",
                    &Settings::sizesUsPerFile, 0, kMaxCount),
      switchSetting("sizes.commas", "thousands separators in file counts", &Settings::sizesCommas),
      choiceSetting("sizes.human", "sizes -h amounts: letter (43.7G bytes) or suffix (43.7GB)",
                    &Settings::sizesHuman, kHumanForms),
      numberSetting("pull.concurrency", "transfers the replica runs at once",
                    &Settings::pullConcurrency, 1, 256),
      numberSetting("pull.ms-per-transfer", "milliseconds each transfer takes besides its bytes",
                    &Settings::pullMsPerTransfer, 0, kMaxCount),
      numberSetting("pull.bytes-per-second", "bytes per second of one transfer; 0 for no limit",
                    &Settings::pullBytesPerSecond, 0, kMaxCount),
      numberSetting("pull.fail-every",
                    "every Nth transfer scheduled fails and stays in the queue; 0 for none",
                    &Settings::pullFailEvery, 0, kMaxCount),
      choiceSetting("pull.human", "pull -h amounts: letter (12.2K) or suffix (12.2KB)",
                    &Settings::pullHuman, kHumanForms),
      switchSetting("pull.refuse-h",
                    "pull refuses -h with its usage and status 1, as older clients",
                    &Settings::pullRefusesH),
      choiceSetting("depots.keys", "key of a depot's name in -ztag depots: name or depot",
                    &Settings::depotNameKeyDepot, kNameKeys),
      choiceSetting("depots.depth-key",
                    "key of a stream depth in -ztag depots: streamdepth or depth",
                    &Settings::depotDepthKeyDepth, kDepthKeys),
      choiceSetting("depots.depth-form",
                    "a numeric stream depth listed as number (2) or path (//NAME/2)",
                    &Settings::depotDepthAsPath, kDepthForms),
      {"user.required", "refuse every command unless -u gives this user; - for nobody",
       [](Settings& s, std::string_view v) -> Status {
         // "-" stands for the empty name in both directions, so the written line shows a plain
         // word when no user is required.
         s.requiredUser = v == "-" ? std::string() : std::string(v);
         return corvane::ok();
       },
       [](const Settings& s) {
         return s.requiredUser.empty() ? std::string("-") : s.requiredUser;
       }},
      choiceSetting("no-such.form",
                    "a pattern matching nothing: pattern (P - no such file(s).) or bare",
                    &Settings::noSuch, kNoSuchForms),
      numberSetting("noise.lines", "warning and info lines around every command's output",
                    &Settings::noiseLines, 0, 100000),
      choiceSetting("noise.stream", "stdout, stderr or both", &Settings::noiseStream,
                    kNoiseStreams),
      switchSetting("crlf", "end output lines with CR LF", &Settings::crlf),
  };
  return defs;
}

// A new kind needs a row here and a case in the switch of parseFault, which decides what arguments
// it takes.
constexpr Choice<FaultKind> kFaultKinds[] = {
    {"exit", FaultKind::Exit},
    {"exit-after", FaultKind::ExitAfter},
    {"hang", FaultKind::Hang},
    {"die", FaultKind::Die},
    {"garbage", FaultKind::Garbage},
    {"long-line", FaultKind::LongLine},
    {"invalid-utf8", FaultKind::InvalidUtf8},
    {"drip", FaultKind::Drip},
    {"delay", FaultKind::Delay},
    {"other-stream", FaultKind::OtherStream},
    {"user", FaultKind::User},
    {"noise", FaultKind::Noise},
};

constexpr const char* kFaultCommands[] = {"depots",   "dirs", "sizes", "verify",
                                          "transfer", "pull", "*"};

// words[0] is the word "depot" itself, so the name is at 1, the type at 2 and attributes start at
// 3.
Result<Depot> parseDepot(const std::vector<std::string>& words) {
  if (words.size() < 3) {
    return fail(ErrorKind::Parse, "depot needs a name and a type");
  }
  Depot d;
  d.name = words[1];
  d.type = words[2];
  // The name becomes a path component in the default map and in the root that streamDepth strips,
  // so a slash or wildcard in it would change what those mean.
  if (d.name.empty() || d.name.find('/') != std::string::npos || hasWildcards(d.name)) {
    return fail(errorf(ErrorKind::Parse, "bad depot name %q", d.name));
  }
  // Defaults go in before the attributes are read, so that an attribute can replace them. "depot
  // main stream" alone gives map "main/..." and depth "1".
  d.map = d.name + "/...";
  d.desc = "Created by dvsim.";
  if (d.type == "stream") {
    d.depth = "1";
  }
  for (std::size_t i = 3; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Only the first equals sign separates, so "desc=a=b" has the key desc and the value "a=b".
    // When a key is repeated the last value stands.
    const std::size_t eq = w.find('=');
    if (eq == std::string::npos) {
      return fail(errorf(ErrorKind::Parse, "depot attribute %q is not KEY=VALUE", w));
    }
    const std::string key = w.substr(0, eq);
    const std::string value = w.substr(eq + 1);
    if (key == "depth") {
      d.depth = value;
    } else if (key == "map") {
      d.map = value;
    } else if (key == "desc") {
      d.desc = value;
    } else if (key == "address") {
      d.address = value;
    } else if (key == "suffix") {
      d.suffix = value;
    } else if (key == "time") {
      d.time = TRY(parseNumber(value, 0, 4'000'000'000));
    } else {
      return fail(errorf(ErrorKind::Parse, "unknown depot attribute %q", key));
    }
  }
  return d;
}

// Quotes each KEY=VALUE as a whole, so a description with spaces comes back as one word.
std::string formatDepot(const Depot& d) {
  std::string line = "depot " + quoteWord(d.name) + " " + quoteWord(d.type);
  // A stream depot's depth is written even when empty, because parseDepot would otherwise put the
  // default "1" in its place.
  if (d.type == "stream" || !d.depth.empty()) {
    line += " " + quoteWord("depth=" + d.depth);
  }
  line += " " + quoteWord("map=" + d.map);
  line += " " + quoteWord("desc=" + d.desc);
  if (!d.address.empty()) {
    line += " " + quoteWord("address=" + d.address);
  }
  if (!d.suffix.empty()) {
    line += " " + quoteWord("suffix=" + d.suffix);
  }
  line += " time=" + std::to_string(d.time);
  return line;
}

}  // namespace

// Takes a plain number or a path below the depot's own root: for a depot named main, both "2" and
// "//main/2" give 2. Anything else gives 0, such as empty text, "0", "//other/2" or "//main/a/b".
int Depot::streamDepth() const {
  std::string_view text = depth;
  if (const std::string root = "//" + name + "/"; text.starts_with(root)) {
    text.remove_prefix(root.size());
  }
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v <= 0) {
    return 0;
  }
  return v;
}

// Searches the table in order. The error of a bad value is wrapped with the key, since the parsers
// know only the text.
Status applySetting(Settings& settings, std::string_view key, std::string_view value) {
  for (const auto& def : settingDefs()) {
    if (key == def.key) {
      auto st = def.set(settings, value);
      if (!st) {
        return fail(errorf(ErrorKind::Parse, "setting %s: %w", key, st.error()));
      }
      return corvane::ok();
    }
  }
  return fail(errorf(ErrorKind::Parse, "unknown setting %q", key));
}

std::string settingLines(const Settings& settings) {
  std::string out;
  for (const auto& def : settingDefs()) {
    std::string line = "set " + std::string(def.key) + " " + quoteWord(def.get(settings));
    // Starts the help at a common column: a line of 11 characters is padded to 40, while one of 45
    // gets a single space. The space must stay, as it separates the value from the # sign.
    line.resize(std::max<std::size_t>(line.size() + 1, 40), ' ');
    out += line + "# " + def.help + "\n";
  }
  return out;
}

bool isFaultCommand(std::string_view command) {
  for (const char* c : kFaultCommands) {
    if (command == c) {
      return true;
    }
  }
  return false;
}

// Reads the words by position: a command, an optional pattern, a kind, then what that kind takes.
// i is the next unread word, and each step moves it on.
Result<Fault> parseFault(const std::vector<std::string>& words) {
  Fault f;
  std::vector<std::string> rest;
  for (const auto& w : words) {
    // Taken out first wherever it stands, so that it does not shift the positions of the other
    // words. A count below 1 is refused.
    if (w.starts_with("times=")) {
      f.times = TRY(parseNumber(std::string_view(w).substr(6), 1, kMaxCount));
    } else {
      rest.push_back(w);
    }
  }
  std::size_t i = 0;
  if (i >= rest.size() || !isFaultCommand(rest[i])) {
    return fail(errorf(ErrorKind::Parse,
                       "fault needs a command: depots, dirs, sizes, verify, transfer, pull or *"));
  }
  f.command = rest[i++];
  // The leading slashes tell a pattern from a kind, which never starts with them, so the pattern
  // can be left out.
  if (i < rest.size() && rest[i].starts_with("//")) {
    f.pattern = rest[i++];
  }
  if (i >= rest.size()) {
    return fail(ErrorKind::Parse, "fault needs a kind");
  }
  f.kind = TRY(parseChoice(rest[i++], kFaultKinds));
  // Uses up the next word if there is one. The fallback serves only when no word is left:
  // "garbage" gives 3, "garbage 7" gives 7, and "garbage x" is an error instead of 3. With
  // required set, the fallback is never returned.
  auto number = [&](std::int64_t fallback, bool required) -> Result<std::int64_t> {
    if (i < rest.size()) {
      return parseNumber(rest[i++], 0, kMaxCount);
    }
    if (required) {
      return fail(ErrorKind::Parse, "fault needs a number");
    }
    return fallback;
  };
  switch (f.kind) {
    case FaultKind::Exit:
    case FaultKind::ExitAfter: {
      f.number = TRY(number(1, true));
      // All words after the number form the message, joined by single spaces: "exit 2 no route"
      // gives number 2 and text "no route". Moving i to the end marks them as read for the check
      // after the switch.
      std::vector<std::string_view> msg(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.end());
      f.text = corvane::join(msg, " ");
      i = rest.size();
      break;
    }
    case FaultKind::Hang:
    case FaultKind::Die:
      f.number = TRY(number(0, false));
      break;
    case FaultKind::Garbage:
      f.number = TRY(number(3, false));
      break;
    case FaultKind::LongLine:
      f.number = TRY(number(5 * 1024 * 1024, false));
      break;
    case FaultKind::InvalidUtf8:
      f.number = TRY(number(1, false));
      break;
    case FaultKind::Drip:
    case FaultKind::Delay:
      f.number = TRY(number(0, true));
      break;
    case FaultKind::Noise:
      f.number = TRY(number(2, false));
      break;
    case FaultKind::OtherStream:
      break;
    case FaultKind::User:
      if (i >= rest.size()) {
        return fail(ErrorKind::Parse, "fault user needs a user name");
      }
      f.text = rest[i++];
      break;
  }
  // Catches surplus words for every kind, such as anything after other-stream or a second user
  // name.
  if (i != rest.size()) {
    return fail(errorf(ErrorKind::Parse, "unexpected word %q in fault", rest[i]));
  }
  // Rebuilt from the words as given, with times= in its original place, so that formatConfig can
  // write the fault without knowing its kind.
  std::string line = "fault";
  for (const auto& w : words) {
    line += " " + quoteWord(w);
  }
  f.line = line;
  return f;
}

// There are three outcomes: an error for a bad line of a known kind, true for a line dealt with,
// and false for a first word that is not known here, which leaves the config untouched and the
// decision to the caller.
Result<bool> applyConfigLine(Config& config, const std::vector<std::string>& words) {
  // A line without words counts as dealt with, which lets blank lines through.
  if (words.empty()) {
    return true;
  }
  const std::string& kind = words[0];
  if (kind == "set") {
    // A value with spaces has to be quoted to count as one word.
    if (words.size() != 3) {
      return fail(ErrorKind::Parse, "set needs a key and one value");
    }
    TRY(applySetting(config.settings, words[1], words[2]));
    return true;
  }
  if (kind == "depot") {
    Depot d = TRY(parseDepot(words));
    // Names are compared exactly, and the check comes before the append, so a refused duplicate
    // leaves the first depot in place.
    for (const auto& other : config.depots) {
      if (other.name == d.name) {
        return fail(errorf(ErrorKind::Parse, "depot %q declared twice", d.name));
      }
    }
    config.depots.push_back(std::move(d));
    return true;
  }
  if (kind == "fault") {
    // parseFault expects the command first, so the word "fault" is cut off.
    config.faults.push_back(TRY(parseFault({words.begin() + 1, words.end()})));
    return true;
  }
  return false;
}

std::string formatConfig(const Config& config) {
  std::string out =
      "# dvsim server description: settings, depots and faults. Files and revisions\n"
      "# live in the binary tables beside this file. Edit with dvsim set / dvsim fault.\n\n";
  out += settingLines(config.settings);
  out += "\n";
  for (const auto& d : config.depots) {
    out += formatDepot(d) + "\n";
  }
  if (!config.faults.empty()) {
    out += "\n";
  }
  // Writes the stored line, not the fields, so a change to a fault's fields does not show here
  // unless its line is changed too.
  for (const auto& f : config.faults) {
    out += f.line + "\n";
  }
  return out;
}

Result<Config> parseConfig(std::string_view text, std::string_view name) {
  Config config;
  int lineNo = 0;
  for (std::string_view line : corvane::split(text, '\n')) {
    ++lineNo;
    auto words = splitWords(line);
    // A line that cannot be split into words is turned into the same result type, so both sorts of
    // error get the name and line number below.
    Result<bool> known =
        words ? applyConfigLine(config, *words) : Result<bool>(fail(words.error()));
    if (!known) {
      return fail(errorf(ErrorKind::Parse, "%s:%d: %w", name, lineNo, known.error()));
    }
    if (!*known) {
      // Reading the first word is valid here: false comes back only for a line that was split and
      // has at least one word.
      return fail(errorf(ErrorKind::Parse, "%s:%d: unknown line %q", name, lineNo, (*words)[0]));
    }
  }
  return config;
}

}  // namespace dvsim
