#include "seed/checkpoint.h"

#include <array>
#include <exception>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/files.h"
#include "seed/json_string.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane {

namespace {

// The JSON keys, in the order of the record's fields and of the file.
constexpr std::array<std::string_view, 7> kKeys = {
    "input", "offset", "lines_read", "processed", "batches", "updated_at", "completed_at"};
enum Field : std::size_t {
  kInput,
  kOffset,
  kLinesRead,
  kProcessed,
  kBatches,
  kUpdatedAt,
  kCompletedAt,
  kUnknown
};

// The years a four-digit RFC 3339 text can hold: 0000-01-01 up to 9999-12-31.
constexpr std::int64_t kFirstSecond = -62167219200;
constexpr std::int64_t kEndSecond = 253402300800;

Result<std::string> timeText(Timestamp t, std::string_view key) {
  if (t.unixSeconds < kFirstSecond || t.unixSeconds >= kEndSecond) {
    return fail(errorf("encode checkpoint: %s: year outside of range [0,9999]", key));
  }
  return formatRfc3339Nano(t);
}

}  // namespace

Result<std::string> encodeCheckpoint(const Checkpoint& record) {
  const std::string updated = TRY(timeText(record.UpdatedAt, kKeys[kUpdatedAt]));
  const std::string completed = TRY(timeText(record.CompletedAt, kKeys[kCompletedAt]));
  std::string out = "{\n  \"input\": ";
  appendJsonString(out, record.Input);
  const auto member = [&out](std::string_view key, std::string_view value) {
    out += ",\n  \"";
    out += key;
    out += "\": ";
    out += value;
  };
  member(kKeys[kOffset], std::to_string(record.Offset));
  member(kKeys[kLinesRead], std::to_string(record.LinesRead));
  member(kKeys[kProcessed], std::to_string(record.Processed));
  member(kKeys[kBatches], std::to_string(record.Batches));
  // RFC 3339 texts hold nothing that needs an escape.
  member(kKeys[kUpdatedAt], "\"" + updated + "\"");
  member(kKeys[kCompletedAt], "\"" + completed + "\"");
  out += "\n}\n";
  return out;
}

namespace {

// Receives the parser's events and fills the record from the members of the
// top-level object, in document order, so the later of two keys naming the
// same field wins. Values of the wrong type are remembered (the first one)
// while parsing goes on, so that text which is not JSON at all is reported as
// such first.
class Decoder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  Checkpoint record;
  std::optional<Error> syntaxError;
  std::optional<Error> typeError;

  bool null() override {
    return scalar("null", [] {});
  }
  bool boolean(bool) override { return scalar("boolean"); }
  bool number_integer(number_integer_t v) override { return integer(v, std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar("number " + std::to_string(v));
    }
    return integer(static_cast<std::int64_t>(v), std::to_string(v));
  }
  bool number_float(number_float_t, const string_t& raw) override {
    return scalar("number " + raw);
  }
  bool string(string_t& s) override {
    if (depth_ == 1 && field_ == kInput) {
      return scalar("string", [&] { record.Input = s; });
    }
    if (depth_ == 1 && (field_ == kUpdatedAt || field_ == kCompletedAt)) {
      const std::optional<Timestamp> t = parseRfc3339(s);
      if (!t) {
        mismatch(format("field %q: %q is not an RFC 3339 time", kKeys[field_], s));
        return true;
      }
      return scalar("string",
                    [&] { (field_ == kUpdatedAt ? record.UpdatedAt : record.CompletedAt) = *t; });
    }
    return scalar("string");
  }
  bool binary(binary_t&) override { return scalar("binary"); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return open("object");
  }
  bool start_array(std::size_t) override { return open("array"); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      const std::string lower = toLowerAscii(k);
      field_ = kUnknown;
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (lower == kKeys[i]) {
          field_ = static_cast<Field>(i);
        }
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntaxError = Error(ErrorKind::Parse, parserMessage(e.what()));
    return false;
  }

  // The parser's text without its "[json.exception.parse_error.101] " tag.
  static std::string parserMessage(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
      const std::size_t end = what.find("] ");
      if (end != std::string_view::npos) {
        what.remove_prefix(end + 2);
      }
    }
    return std::string(what);
  }

 private:
  // What the field being read wants, for the message about a wrong value.
  static std::string_view wanted(Field f) {
    switch (f) {
      case kInput:
        return "a string";
      case kUpdatedAt:
      case kCompletedAt:
        return "an RFC 3339 time string";
      default:
        return "a non-negative integer within 64 bits";
    }
  }

  void mismatch(std::string text) {
    if (!typeError) {
      typeError = Error(ErrorKind::Parse, std::move(text));
    }
  }

  // A value that is not an object or array. `apply` stores it when the field
  // accepts its type; without one, the type is wrong for every known field
  // (null is accepted by all and changes nothing).
  template <typename Apply = std::nullptr_t>
  bool scalar(const std::string& found, Apply apply = nullptr) {
    if (depth_ == 0) {
      mismatch(format("want an object at the top level, found %s", found));
    } else if (depth_ == 1 && field_ != kUnknown) {
      if constexpr (std::is_same_v<Apply, std::nullptr_t>) {
        mismatch(format("field %q: want %s, found %s", kKeys[field_], wanted(field_), found));
      } else {
        apply();
      }
    }
    return true;
  }

  bool integer(std::int64_t v, const std::string& text) {
    if (depth_ == 1 && field_ >= kOffset && field_ <= kBatches) {
      // A count below zero was never written by a run; taken as it is, it
      // would have the reader seek before the start of the input.
      if (v < 0) {
        return scalar("number " + text);
      }
      std::int64_t* const counters[] = {&record.Offset, &record.LinesRead, &record.Processed,
                                        &record.Batches};
      *counters[field_ - kOffset] = v;
      return true;
    }
    return scalar("number " + text);
  }

  bool open(std::string_view kind) {
    if (depth_ == 0) {
      mismatch(format("want an object at the top level, found %s", kind));
    } else if (depth_ == 1 && field_ != kUnknown) {
      mismatch(format("field %q: want %s, found %s", kKeys[field_], wanted(field_), kind));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  std::int64_t depth_ = 0;  // objects and arrays open around the next value
  Field field_ = kUnknown;  // the member of the top-level object being read
};

}  // namespace

Result<Checkpoint> decodeCheckpoint(std::string_view text) {
  Decoder decoder;
  try {
    nlohmann::json::sax_parse(text.begin(), text.end(), &decoder);
  } catch (const std::exception& e) {
    // The parser reports through the handler; this is only a safety net so
    // that nothing thrown leaves the module.
    return fail(ErrorKind::Parse, Decoder::parserMessage(e.what()));
  }
  if (decoder.syntaxError) {
    return fail(*decoder.syntaxError);
  }
  if (decoder.typeError) {
    return fail(*decoder.typeError);
  }
  return decoder.record;
}

namespace {

constexpr std::string_view kTempPattern = ".corvane-*.json";

// The checkpoint's directory, "." for a bare file name, created when missing.
Result<std::string> checkpointDirectory(const std::string& path) {
  std::string dir = platform::directoryOf(path);
  if (dir != ".") {
    TRY(platform::createDirectories(dir));
  }
  return dir;
}

Result<platform::Published> publishCheckpoint(const std::string& path, const std::string& text,
                                              FlushToDisk flush) {
  const std::string dir = TRY(checkpointDirectory(path));
  // The destructor of the temporary file removes it on every way out but the
  // successful rename.
  auto temp = TRY(platform::TempFile::create(dir, kTempPattern));
  TRY(temp.write(text));
  if (flush == FlushToDisk::No) {
    TRY(temp.commitTo(path));
    return platform::Published{};
  }
  // Without the flush a crash soon after the rename can leave an empty or torn
  // checkpoint on some file systems, and with it the progress of days.
  return temp.publishTo(path, platform::Replace::Yes);
}

}  // namespace

Result<platform::Published> writeCheckpoint(const std::string& path, Checkpoint record,
                                            FlushToDisk flush) {
  record.UpdatedAt = platform::utcNow();
  const std::string text = TRY(encodeCheckpoint(record));
  // Named after the checkpoint, not after the temporary file the failure
  // may have met, which the administrator never chose.
  Result<platform::Published> published = publishCheckpoint(path, text, flush);
  if (!published) {
    return fail(errorf("write checkpoint %q: %w", path, published.error()));
  }
  return published;
}

Result<platform::FileLock> claimCheckpoint(const std::string& path) {
  const auto failed = [&path](const Error& e) {
    return fail(errorf("write checkpoint %q: %w", path, e));
  };
  Result<std::string> dir = checkpointDirectory(path);
  if (!dir) {
    return failed(dir.error());
  }
  // Nothing can be renamed onto a directory, and a name that ends in a
  // separator can only be one: found now, not after the first batch.
  if (Result<bool> isDir = platform::isDirectory(path); !isDir || *isDir) {
    return failed(isDir ? errorf(ErrorKind::Io, "%q is a directory", path) : isDir.error());
  }
  if (Status replaceable = platform::checkReplaceable(path); !replaceable) {
    return failed(replaceable.error());
  }
  Result<std::optional<platform::FileLock>> lock =
      platform::FileLock::tryExclusive(path + std::string(kLockSuffix));
  if (!lock) {
    return failed(lock.error());
  }
  if (!*lock) {
    return fail(errorf(ErrorKind::AlreadyExists, "checkpoint %q is in use by another run", path));
  }
  if (Status usable = platform::checkPublishable(*dir, kTempPattern); !usable) {
    return failed(usable.error());
  }
  return std::move(**lock);
}

Result<Checkpoint> loadCheckpoint(const std::string& path, const std::string& absoluteInput) {
  // A checkpoint is a few hundred bytes; a larger file is no checkpoint of
  // ours (a device, a file of another kind) and is not read on.
  // Nor is a FIFO, whose open would wait for a writer.
  constexpr std::size_t kMaxCheckpointBytes = 1024 * 1024;
  TRY(platform::checkReplaceable(path));
  const std::string text = TRY(platform::readWholeFile(path, kMaxCheckpointBytes));
  auto record = decodeCheckpoint(text);
  if (!record) {
    return fail(errorf(ErrorKind::Parse, "decode checkpoint: %w", record.error()));
  }
  if (!platform::samePath(record->Input, absoluteInput)) {
    return fail(errorf("checkpoint input %q does not match %q", record->Input, absoluteInput));
  }
  return std::move(*record);
}

}  // namespace corvane
