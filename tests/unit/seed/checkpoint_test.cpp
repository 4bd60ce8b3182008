/*
 * Checks the JSON record of a run's progress, from its exact text to its way through the disk.
 * Encoding is compared byte for byte, decoding is tried with loose and with broken texts, and
 * writing and loading are tested as a pair on real files. A load is given the input the caller
 * means to read and fails if the record names another. Tests on disk work in a temporary directory
 * of their own, and several list its entries afterwards so that a leftover temporary file shows.
 */
#include "seed/checkpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "../testlib/temp_dir.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "util/format.h"

namespace corvane {
namespace {

using corvane::testing::readFile;
using corvane::testing::TempDir;

// Parses a time for the case tables. A bad literal is recorded as a failure, but the zero time is
// returned so that the table can still be built.
Timestamp at(const char* text) {
  const auto t = parseRfc3339(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(Timestamp{});
}

// A record with nothing but its input set, for tests where the counters do not matter but a load
// still has to match the input.
Checkpoint withInput(std::string input) {
  Checkpoint c;
  c.Input = std::move(input);
  return c;
}

// Whole texts are compared, so the order of the keys, the indent of two spaces and the final line
// feed are all fixed here. A change to one of them fails even if the result would still decode.
TEST(CheckpointEncoding, ExactLayout) {
  struct Case {
    const char* name;
    Checkpoint record;
    std::string want;
  };
  const Case cases[] = {
      {"fresh record: zero counters, zero times written",
       Checkpoint{"/data/revs.txt", 0, 0, 0, 0, {}, {}},
       "{\n"
       "  \"input\": \"/data/revs.txt\",\n"
       "  \"offset\": 0,\n"
       "  \"lines_read\": 0,\n"
       "  \"processed\": 0,\n"
       "  \"batches\": 0,\n"
       "  \"updated_at\": \"0001-01-01T00:00:00Z\",\n"
       "  \"completed_at\": \"0001-01-01T00:00:00Z\"\n"
       "}\n"},
      {"counters bare, fractions without trailing zeros",
       Checkpoint{"C:\\seed\\revs.txt", 9223372036854775807, 1234567, -1, 42,
                  at("2025-03-01T10:20:30.1234567Z"), at("2025-03-02T00:00:00.000000001Z")},
       "{\n"
       "  \"input\": \"C:\\\\seed\\\\revs.txt\",\n"
       "  \"offset\": 9223372036854775807,\n"
       "  \"lines_read\": 1234567,\n"
       "  \"processed\": -1,\n"
       "  \"batches\": 42,\n"
       "  \"updated_at\": \"2025-03-01T10:20:30.1234567Z\",\n"
       "  \"completed_at\": \"2025-03-02T00:00:00.000000001Z\"\n"
       "}\n"},
      {"escapes in the input",
       Checkpoint{"a \"b\"\n\t\r\b\f\x01\x1f<>&\x7f \xc3\xa9\xe2\x80\xa8\xe2\x80\xa9|"
                  "\xff|\xe2\x82|\xed\xa0\x80|\xef\xbf\xbd",
                  0, 0, 0, 0, at("2025-03-01T10:20:30.5Z"), at("1999-12-31T23:59:59Z")},
       "{\n"
       "  \"input\": \"a \\\"b\\\"\\n\\t\\r\\b\\f\\u0001\\u001f\\u003c\\u003e\\u0026\x7f "
       "\xc3\xa9\\u2028\\u2029|\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\xef\xbf\xbd\",\n"
       "  \"offset\": 0,\n"
       "  \"lines_read\": 0,\n"
       "  \"processed\": 0,\n"
       "  \"batches\": 0,\n"
       "  \"updated_at\": \"2025-03-01T10:20:30.5Z\",\n"
       "  \"completed_at\": \"1999-12-31T23:59:59Z\"\n"
       "}\n"},
  };
  for (const Case& c : cases) {
    const auto got = encodeCheckpoint(c.record);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(CheckpointEncoding, TimeOutsideFourDigitYearsFails) {
  Checkpoint record;
  record.CompletedAt.unixSeconds = 253402300800;  // 10000-01-01
  EXPECT_FALSE(encodeCheckpoint(record));
  // One second earlier is 9999-12-31T23:59:59Z, the last time whose year has four digits.
  record.CompletedAt.unixSeconds = 253402300799;
  EXPECT_TRUE(encodeCheckpoint(record));
}

TEST(Checkpoint, WriteThenLoadKeepsEveryFieldAndStampsUpdatedAt) {
  TempDir dir;
  const std::string path = dir.file("revs.txt.corvane.json");
  // UpdatedAt is left at zero because the write sets it in the file.
  const Checkpoint record{
      "/data/revs.txt", 1 << 20, 30001, 30000, 3, {}, at("2025-03-01T10:20:30.123456789Z")};
  // Both passes use the same path, so the second one also replaces an existing checkpoint.
  for (const FlushToDisk flush : {FlushToDisk::Yes, FlushToDisk::No}) {
    // The exact stamp cannot be known, so clock readings before and after the write bracket it.
    const Timestamp before = platform::utcNow();
    ASSERT_TRUE(writeCheckpoint(path, record, flush));
    const Timestamp after = platform::utcNow();
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"revs.txt.corvane.json"});

    auto loaded = loadCheckpoint(path, "/data/revs.txt");
    ASSERT_TRUE(loaded) << loaded.error().text();
    // Joins seconds and nanoseconds into one number that can be ordered. Present-day times fit in
    // 64 bits, but a time in year 1 would overflow, so this must not be used on the zero time.
    const auto ns = [](Timestamp t) { return t.unixSeconds * 1'000'000'000 + t.nanos; };
    EXPECT_LE(ns(before), ns(loaded->UpdatedAt));
    EXPECT_GE(ns(after), ns(loaded->UpdatedAt));
    // Cleared once its range is checked, so that the remaining fields can be compared as a whole
    // with the record.
    loaded->UpdatedAt = {};
    EXPECT_EQ(*loaded, record);
  }
}

TEST(Checkpoint, DecodeAcceptsAnyObjectWithTheFieldsInAnyCase) {
  struct Case {
    const char* name;
    std::string text;
    Checkpoint want;  // Input, Offset, LinesRead, Processed, Batches, UpdatedAt, CompletedAt
  };
  // Only keys at the top level count: the nested offsets 5 and 6 are passed over and 3 is taken.
  // -0 reads as 0 and is not refused as negative. For the times, 12:20:30.5 at +02:00 goes back
  // two hours to 10:20:30.5Z, and 23:50 on 28 February at -05:30 goes forward to 05:20Z on 1
  // March.
  const Case cases[] = {
      {"empty object leaves everything zero", "{}", {}},
      {"keys in any letter case, any order, with white space",
       " {\"BATCHES\":2,\"Input\":\"/r\" ,\n\"Lines_Read\":7,\"oFFset\":-0,\"processed\":9}\n",
       {"/r", 0, 7, 9, 2, {}, {}}},
      {"unknown keys with nested values are ignored",
       R"({"note":{"offset":5,"list":[1,{"offset":6}]},"offset":3,"x":[[]],"y":null})",
       {"", 3, 0, 0, 0, {}, {}}},
      {"the later of two keys for one field wins",
       R"({"offset":1,"Offset":2,"offset":3,"lines_read":4,"LINES_READ":5})",
       {"", 3, 5, 0, 0, {}, {}}},
      {"null changes nothing", R"({"input":null,"offset":null,"updated_at":null})", {}},
      {"escaped key and value",
       R"({"\u0069nput":"C:\\r\u00e9vs\u003c","offset":9223372036854775807,"batches":9223372036854775807})",
       {"C:\\r\xc3\xa9vs<", 9223372036854775807, 0, 0, 9223372036854775807, {}, {}}},
      {"times with other offsets become UTC",
       R"({"updated_at":"2025-03-01T12:20:30.5+02:00","completed_at":"2025-02-28T23:50:00-05:30"})",
       {"", 0, 0, 0, 0, at("2025-03-01T10:20:30.5Z"), at("2025-03-01T05:20:00Z")}},
      {"the zero time", R"({"completed_at":"0001-01-01T00:00:00Z"})", {}},
  };
  for (const Case& c : cases) {
    const auto got = decodeCheckpoint(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    // Compares the whole record, so a field that the text does not name must have stayed at zero.
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Goes through loadCheckpoint rather than the decoder alone, so that the prefix and the cause
// added around the decoder's error are checked too.
TEST(Checkpoint, LoadFailsToDecodeAnythingElse) {
  struct Case {
    std::string text;
    const char* reason;  // part of the decoder's message
  };
  // The limits are tried from both sides: 9223372036854775808 is one more than a signed 64-bit
  // integer holds, while -9223372036854775808 would fit but is refused for its sign. 5.0 and 1e3
  // are whole in value, yet a fraction or an exponent is not accepted as an integer.
  const Case cases[] = {
      {"", "unexpected end of input"},
      {"   \n", "unexpected end of input"},
      {"{\"offset\": 1,}", "syntax error"},
      {"{\"offset\": 1} {}", "expected end of input"},
      {"{\"offset\": \"x\", oops}", "syntax error"},  // bad syntax is named before the type
      {"null", "want an object at the top level, found null"},
      {"[]", "want an object at the top level, found array"},
      {"\"{}\"", "want an object at the top level, found string"},
      {"7", "want an object at the top level, found number 7"},
      {R"({"offset":5.0})",
       "field \"offset\": want a non-negative integer within 64 bits, found number 5.0"},
      {R"({"Offset":1e3})",
       "field \"offset\": want a non-negative integer within 64 bits, found number 1e3"},
      {R"({"lines_read":"5"})",
       "field \"lines_read\": want a non-negative integer within 64 bits, found string"},
      {R"({"processed":true})",
       "field \"processed\": want a non-negative integer within 64 bits, found boolean"},
      {R"({"batches":9223372036854775808})", "found number 9223372036854775808"},
      {R"({"batches":-9223372036854775809})", "found number -9223372036854775809"},
      // No run writes a count below zero; the reader would seek before the start.
      {R"({"offset":-1})",
       "field \"offset\": want a non-negative integer within 64 bits, found number -1"},
      {R"({"lines_read":-9223372036854775808})", "found number -9223372036854775808"},
      {R"({"processed":0,"batches":-3})", "field \"batches\": want a non-negative integer"},
      {R"({"offset":18446744073709551616})", "found number 18446744073709551616"},
      {R"({"offset":{}})",
       "field \"offset\": want a non-negative integer within 64 bits, found object"},
      {R"({"input":5})", "field \"input\": want a string, found number 5"},
      {R"({"input":["/r"]})", "field \"input\": want a string, found array"},
      {R"({"updated_at":5})", "field \"updated_at\": want an RFC 3339 time string, found number 5"},
      {R"({"updated_at":"yesterday"})",
       "field \"updated_at\": \"yesterday\" is not an RFC 3339 time"},
      {R"({"completed_at":"2025-02-30T00:00:00Z"})", "is not an RFC 3339 time"},
      {R"({"completed_at":"2025-03-01 10:20:30Z"})", "is not an RFC 3339 time"},
      {R"({"offset":"x","offset":1})", "found string"},  // a later good value does not mend it
  };
  TempDir dir;
  const std::string path = dir.file("cp.json");
  for (const Case& c : cases) {
    dir.write("cp.json", c.text);
    const auto got = loadCheckpoint(path, "/r");
    ASSERT_FALSE(got) << c.text;
    const std::string& text = got.error().text();
    // rfind starting at position 0 can match only there, which makes this a test for a prefix.
    EXPECT_EQ(text.rfind("decode checkpoint: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.text << " gave: " << text;
    // An assertion that ends the test, because the next line dereferences the cause.
    ASSERT_NE(got.error().cause(), nullptr) << text;
    EXPECT_EQ(got.error().cause()->kind(), ErrorKind::Parse) << text;
  }
}

TEST(Checkpoint, LoadReadsNoMoreThanAMebibyte) {
  TempDir dir;
  // One byte over the limit of 1048576. Blanks alone would otherwise fail with "unexpected end of
  // input", so the message expected below shows that the size is judged before the content.
  const std::string path = dir.write("cp.json", std::string(1024 * 1024 + 1, ' '));
  const auto got = loadCheckpoint(path, "/r");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "read " + path + ": more than 1048576 bytes");
  EXPECT_TRUE(got.error().is(ErrorKind::Io));
}

TEST(Checkpoint, TheRealAbsoluteInputIsEscapedAndTheFileHasLineFeedsOnly) {
  // On Windows the path has a drive letter and backslashes, which the file
  // holds doubled, and no line of it ends in CR LF.
  TempDir dir;
  const auto input = platform::absolutePath(dir.write("revs.txt", "//d/a#1\n"));
  ASSERT_TRUE(input);
  const std::string path = dir.file("revs.txt.corvane.json");
  ASSERT_TRUE(writeCheckpoint(path, withInput(*input)));
  const std::string text = readFile(path);
  // Doubles backslashes only. That is enough for an ordinary temporary path; one holding a quote
  // or an ampersand would need the encoder's other escapes as well.
  std::string escaped;
  for (char c : *input) {
    escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  // The line feed and indent in front, and the comma and line feed behind, tie the match to one
  // whole line of the file.
  EXPECT_NE(text.find("\n  \"input\": \"" + escaped + "\",\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  const auto loaded = loadCheckpoint(path, *input);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->Input, *input);
}

// Windows file names ignore letter case, and cmd hands out z:\ as readily as
// Z:\; POSIX names do not. Any other difference is another input everywhere.
TEST(Checkpoint, LoadRejectsAnotherInputAndAMissingFile) {
  TempDir dir;
  const std::string path = dir.file("cp.json");
  ASSERT_TRUE(writeCheckpoint(path, withInput("Z:\\Data\\Caf\xc3\xa9\\Revs.txt")));
  // Decided at run time, so one table serves both platforms and the first input is accepted on one
  // and rejected on the other.
  const bool windows = platform::kPathSeparator == '\\';
  // The first input differs from the record in letter case alone, and that includes c3 89 for c3
  // a9, so folding ASCII letters would not be enough on Windows. The input with the byte ff is not
  // valid UTF-8 and must not match either.
  const struct {
    std::string input;
    bool sameOnWindows;
  } cases[] = {
      {"z:\\data\\CAF\xc3\x89\\revs.TXT", true}, {"Z:\\Data\\Caf\xc3\xa9\\Revs.txt.old", false},
      {"Z:\\Data\\Cafe\\Revs.txt", false},       {"Y:\\Data\\Caf\xc3\xa9\\Revs.txt", false},
      {"Z:\\Data\\Caf\xff\\Revs.txt", false},
  };
  for (const auto& c : cases) {
    const auto loaded = loadCheckpoint(path, c.input);
    if (windows && c.sameOnWindows) {
      EXPECT_TRUE(loaded) << c.input;
      continue;
    }
    ASSERT_FALSE(loaded) << c.input;
    // The recorded input comes first, then the caller's. Both are quoted, which doubles the
    // backslashes.
    EXPECT_EQ(loaded.error().text(),
              "checkpoint input \"Z:\\\\Data\\\\Caf\xc3\xa9\\\\Revs.txt\" does not match " +
                  quote(c.input));
  }

  const auto missing = loadCheckpoint(dir.file("none.json"), "/r");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  // A missing file must not be reported as a decoding failure.
  EXPECT_EQ(missing.error().text().rfind("decode", 0), std::string::npos);
}

TEST(Checkpoint, WriteCreatesTheDirectoryOrUsesTheWorkingOne) {
  TempDir dir;
  // None of the directories a, b and c exists yet, so the write has to create all three.
  const std::string nested = dir.file("a/b/c/cp.json");
  ASSERT_TRUE(writeCheckpoint(nested, withInput("/r")));
  EXPECT_TRUE(loadCheckpoint(nested, "/r"));

  std::error_code ec;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path() / "a");
  const auto written = writeCheckpoint("bare.json", withInput("/r"));
  // The working directory belongs to the whole process. It is put back before the first assertion
  // on the result, since a failed one would leave the test with the directory still changed. The
  // overload with an error code does not throw if that fails.
  std::filesystem::current_path(cwd, ec);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_TRUE(loadCheckpoint(dir.file("a/bare.json"), "/r"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "a")) {
    names.push_back(e.path().filename().string());
  }
  // A directory iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "bare.json"}));
}

TEST(Checkpoint, FailedWriteLeavesNoTemporaryFileAndTheOldFileIntact) {
  TempDir dir;
  // The target is a directory: the rename fails after the temporary file was written.
  std::filesystem::create_directories(dir.path() / "cp.json" / "inner");
  const auto onDirectory = writeCheckpoint(dir.file("cp.json"), withInput("/r"));
  EXPECT_FALSE(onDirectory);
  // Only the target is left, so the temporary file was removed after the rename failed.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"cp.json"});
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "cp.json" / "inner"));

  // The directory cannot be created because a file has its name.
  dir.write("file", "x");
  EXPECT_FALSE(writeCheckpoint(dir.file("file/cp.json"), withInput("/r")));

  // A record that cannot be encoded touches nothing.
  const std::string path = dir.file("old.json");
  ASSERT_TRUE(writeCheckpoint(path, Checkpoint{"/r", 0, 0, 0, 4, {}, {}}));
  const std::string old = readFile(path);
  // The count of 5 differs from the 4 on disk, so a write that went through would show in the
  // file.
  Checkpoint bad{"/r", 0, 0, 0, 5, {}, {}};
  bad.CompletedAt.unixSeconds = -62167219201;  // before year 0
  EXPECT_FALSE(writeCheckpoint(path, bad));
  EXPECT_EQ(readFile(path), old);
  // Looks at the directory after all three failures together: just the two targets and the plain
  // file may be there.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"cp.json", "file", "old.json"}));
}

// A script or an editor that reads the checkpoint holds it open for a moment.
// Windows refuses a rename over a file held open, and a run of days must not
// end on that.
TEST(Checkpoint, AReaderHoldingTheFileForAMomentDoesNotFailTheWrite) {
  TempDir dir;
  const std::string path = dir.file("cp.json");
  ASSERT_TRUE(writeCheckpoint(path, Checkpoint{"/r", 0, 0, 0, 1, {}, {}}));
  // Held through a pointer so that the other thread can close the file by resetting it.
  auto reader = std::make_unique<std::ifstream>(path, std::ios::binary);
  ASSERT_TRUE(*reader);
  // The thread uses reader by reference. It is declared after reader and so is joined before
  // reader is destroyed, even if the test ends early.
  std::jthread release([&reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reader.reset();
  });
  // Normally starts while the file is still open in the reader, for about 200 ms. Where that
  // blocks the rename, the write has to outlast it instead of giving up at the first refusal.
  const auto written = writeCheckpoint(path, Checkpoint{"/r", 0, 0, 0, 2, {}, {}});
  release.join();
  ASSERT_TRUE(written) << written.error().text();
  // A count of 2 tells the new record from the first one, which holds 1.
  EXPECT_EQ(loadCheckpoint(path, "/r").value().Batches, 2);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"cp.json"});
}

}  // namespace
}  // namespace corvane
