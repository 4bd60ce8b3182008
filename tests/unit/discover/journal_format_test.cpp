// The journal's records read back: whole ones up to the first that a kill
// cut short or that damage spoiled, and nothing in them taken on trust.
#include "discover/journal_format.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "util/crc32.h"

namespace corvane::discover::journal {
namespace {

const Header kHeader{
    .list = "/w/paths.txt", .listSize = 100, .listModifiedNs = 7, .output = "/w/revs.txt"};

ByteSource sourceOf(const std::string& bytes) {
  auto at = std::make_shared<std::size_t>(0);
  return [bytes, at](char* buffer, std::size_t n) -> Result<std::size_t> {
    // A few bytes at a time, so that frames straddle reads.
    const std::size_t got = std::min({n, bytes.size() - *at, std::size_t{3}});
    bytes.copy(buffer, got, *at);
    *at += got;
    return got;
  };
}

struct ReadBack {
  std::vector<std::int64_t> lines;  // recorded, in order
  std::int64_t revisions = 0;
  std::int64_t consumed = 0;
  Stop stop = Stop::End;
  std::string refused;  // the first record Contents refused
};

ReadBack readBack(const std::string& bytes) {
  FrameReader reader(sourceOf(bytes));
  Contents contents;
  ReadBack out;
  while (true) {
    Result<std::optional<Frame>> frame = reader.next();
    EXPECT_TRUE(frame);
    if (!frame || !*frame) {
      break;
    }
    if (Status added = contents.add(**frame); !added) {
      out.refused = added.error().text();
      break;
    }
  }
  contents.finish();
  for (const RecordedLine& r : contents.recorded()) {
    out.lines.push_back(r.line);
  }
  out.revisions = contents.revisions();
  out.consumed = reader.consumed();
  out.stop = reader.stop();
  return out;
}

// A journal of two runs: the first records line 1, starts line 3 and is
// killed; the second records lines 3 and 4 (line 4 without revisions).
struct Sample {
  std::string bytes;
  std::vector<std::size_t> ends;                      // where each whole record ends
  std::vector<std::vector<std::int64_t>> recordedAt;  // lines recorded once that record is read
};

Sample sample() {
  Sample s;
  std::vector<std::int64_t> lines;
  const auto add = [&s, &lines](const std::string& record, std::int64_t done = 0) {
    s.bytes += record;
    s.ends.push_back(s.bytes.size());
    if (done > 0) {
      lines.push_back(done);
    }
    s.recordedAt.push_back(lines);
  };
  s.bytes = std::string(kMagic);
  add(headerRecord(kHeader));
  add(revisionsRecord(1, "//d/a.c#1\n//d/dir one/b.c#12\n"));
  add(revisionsRecord(3, "//d/lost.c#1\n"));
  add(lineDoneRecord(1, 2), 1);
  add(revisionsRecord(3, "//d/lost.c#2\n"));
  add(runStartRecord());
  add(revisionsRecord(3, "//d/c.c#4\n"));
  add(lineDoneRecord(3, 1), 3);
  add(lineDoneRecord(4, 0), 4);
  return s;
}

TEST(JournalFormat, ACutAnywhereLeavesTheWholeRecordsBeforeIt) {
  const Sample s = sample();
  const ReadBack all = readBack(s.bytes);
  EXPECT_EQ(all.stop, Stop::End);
  EXPECT_EQ(all.lines, (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(all.revisions, 3);  // the first run's part of line 3 counts for nothing
  EXPECT_EQ(all.refused, "");

  for (std::size_t cut = 0; cut < s.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const ReadBack r = readBack(s.bytes.substr(0, cut));
    const auto whole = std::upper_bound(s.ends.begin(), s.ends.end(), cut) - s.ends.begin();
    EXPECT_EQ(r.consumed,
              whole == 0 ? (cut < kMagic.size() ? 0 : kMagic.size()) : s.ends[whole - 1]);
    EXPECT_EQ(r.stop,
              std::find(s.ends.begin(), s.ends.end(), cut) != s.ends.end() || cut == kMagic.size()
                  ? Stop::End
                  : Stop::Torn);
    EXPECT_EQ(r.lines, whole == 0 ? std::vector<std::int64_t>{} : s.recordedAt[whole - 1]);
    EXPECT_EQ(r.refused, "");
  }
}

TEST(JournalFormat, AChangedByteEndsTheReadablePartAtItsRecord) {
  const Sample s = sample();
  for (std::size_t at = 0; at < s.bytes.size(); ++at) {
    SCOPED_TRACE(at);
    std::string bytes = s.bytes;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    const ReadBack r = readBack(bytes);
    if (at < kMagic.size()) {
      EXPECT_EQ(r.stop, Stop::NotAJournal);
      continue;
    }
    // The record holding the byte fails its check (or, with its length
    // changed, looks cut short or too long); those before it stand.
    const auto record = std::upper_bound(s.ends.begin(), s.ends.end(), at) - s.ends.begin();
    EXPECT_EQ(r.consumed, record == 0 ? kMagic.size() : s.ends[record - 1]);
    EXPECT_NE(r.stop, Stop::End);
    EXPECT_EQ(r.lines, record == 0 ? std::vector<std::int64_t>{} : s.recordedAt[record - 1]);
  }
  // A length beyond the bound is damage, whatever follows.
  std::string huge =
      std::string(kMagic) + std::string("\xff\xff\xff\x7fH", 5) + std::string(64, 'x');
  EXPECT_EQ(readBack(huge).stop, Stop::Damaged);
}

// A record with a good check can still be nonsense: refused, with what is wrong.
TEST(JournalFormat, RecordsThatMakeNoSenseAreRefused) {
  const std::string head = std::string(kMagic) + headerRecord(kHeader);
  const auto framed = [](char kind, const std::string& payload) {
    std::string out;
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
      out += static_cast<char>((n >> (8 * i)) & 0xFFU);
    }
    out += kind;
    out += payload;
    const std::uint32_t crc = crc32(out);
    for (int i = 0; i < 4; ++i) {
      out += static_cast<char>((crc >> (8 * i)) & 0xFFU);
    }
    return out;
  };
  struct Case {
    std::string bytes;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {std::string(kMagic) + lineDoneRecord(1, 0), "it does not begin with a header record"},
      {std::string(kMagic) + framed('H', "short"),
       "its header record does not hold a path list and an output"},
      {head + headerRecord(kHeader), "it holds a second header record"},
      {head + framed('Z', ""), "it holds a record of unknown kind 90"},
      {head + framed('S', "x"), "a run's start record holds data"},
      {head + lineDoneRecord(0, 0), "a record names no line of the path list"},
      {head + lineDoneRecord(102, 0), "a record names no line of the path list"},
      {head + framed('D', "\x01"), "a record names no line of the path list"},
      {head + revisionsRecord(2, "//d/a.c#1"),
       "the revisions recorded for line 2 are not revision lines"},
      {head + revisionsRecord(2, "//d/a.c\n"),
       "the revisions recorded for line 2 are not revision lines"},
      {head + revisionsRecord(2, "//d/a.c#1x\n"),
       "the revisions recorded for line 2 are not revision lines"},
      {head + revisionsRecord(2, "//d/a\r.c#1\n"),
       "the revisions recorded for line 2 are not revision lines"},
      {head + revisionsRecord(2, "x//d/a.c#1\n"),
       "the revisions recorded for line 2 are not revision lines"},
      {head + revisionsRecord(2, ""), "the revisions recorded for line 2 are not revision lines"},
      {head + revisionsRecord(2, "//d/a.c#1\n") + lineDoneRecord(2, 2),
       "line 2 ends with another count than its revisions"},
      {head + lineDoneRecord(2, -1), "line 2 ends with another count than its revisions"},
      {head + lineDoneRecord(2, 0) + runStartRecord() + lineDoneRecord(2, 0),
       "line 2 is recorded twice"},
      {head + lineDoneRecord(2, 0) + revisionsRecord(2, "//d/a.c#1\n"), "line 2 is recorded twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    EXPECT_EQ(readBack(c.bytes).refused, c.refused);
  }
  // What a scan can write is taken: blanks, a trailing slash, bytes beyond
  // ASCII, a NUL (which seeding refuses later with its line number).
  const std::string odd = std::string("//d/dir one/naïve/#3\n//d/a") + std::string("\0b#1\n", 5);
  EXPECT_EQ(countRevisionLines(odd), 2);
}

}  // namespace
}  // namespace corvane::discover::journal
