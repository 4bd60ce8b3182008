/*
 * Pins down how verify output is judged, first line by line and then as a whole. classifyLine
 * sorts a line into a kind and names the revision of a report, while OutputTally gathers lines
 * through add, joins partial tallies through merge and gives the verdict for exit status one. That
 * verdict needs at least one report and no unrecognised line. The later tests check that it does
 * not depend on how the output was cut up, and that the remembered line stays bounded.
 */
#include "client/verify_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/line_reader.h"
#include "util/strings.h"

namespace corvane::verify {
namespace {

TEST(VerifyOutput, ClassifiesEachLine) {
  // The revision is empty for kinds other than Report. The Verified form wants exactly 32
  // upper-case hex digits at the end: 8 digits, 33 digits or lower-case ones make the line Other,
  // as does a tab in the path. A report is looser, and 0123ABCD before BAD! will do. A trailing CR
  // changes no kind.
  const struct {
    const char* line;
    LineKind kind;
    const char* revision;
  } cases[] = {
      // The short form, and the client's long form on a server and a replica.
      {"//depot/main/a.c#3 - MISSING!", LineKind::Report, "//depot/main/a.c#3"},
      {"//depot/old_project/foo.txt#2 - edit change 1234 (text) 428FCD25613A109737464574878B8558 "
       "MISSING!",
       LineKind::Report, "//depot/old_project/foo.txt#2"},
      {"//depot/a.c#7 - edit change 12 (binary+F) 0123ABCD BAD! (transfer scheduled)",
       LineKind::Report, "//depot/a.c#7"},
      {"//depot/a.c#7 - MISSING! (transfer already queued)\r", LineKind::Report, "//depot/a.c#7"},
      {"//depot/foo/bar/... - no such file(s).", LineKind::Harmless, ""},
      {"  //depot/x/* - no such file(s).\r", LineKind::Harmless, ""},
      {"", LineKind::Blank, ""},
      {" \t\r", LineKind::Blank, ""},
      // What the client prints when it fails: none of it is a report.
      {"Usage: verify [-q] [-t] [--only BAD|MISSING] files...", LineKind::Other, ""},
      {"error: Connection to replica lost; 39 revisions not verified", LineKind::Other, ""},
      {"TCP receive failed.", LineKind::Other, ""},
      // A revision that verified fine, as the client writes it; nothing less
      // and nothing more than that exact form is one.
      {"//depot/graph/MAIN/src/gparticle.cpp#3 - edit change 362 (text+S3) "
       "CF1DCB7A02E5B0C117CFCB2E6B778272",
       LineKind::Verified, ""},
      {"//depot/my docs/naïve.txt#12 - move/add change 7 (binary+F) "
       "0123456789ABCDEF0123456789ABCDEF\r",
       LineKind::Verified, ""},
      {"//depot/a.c#3 - edit change 12 (text) 0123ABCD", LineKind::Other, ""},
      {"//depot/a.c#3 - edit change 12 (text) 0123456789ABCDEF0123456789ABCDEF error",
       LineKind::Other, ""},
      {"//depot/a.c#3 - edit change 12 (text) 0123456789abcdef0123456789abcdef", LineKind::Other,
       ""},
      {"//depot/a.c#3 - edit change 12 (text) 0123456789ABCDEF0123456789ABCDEF0", LineKind::Other,
       ""},
      {"//depot/a.c#3 - edit change (text) 0123456789ABCDEF0123456789ABCDEF", LineKind::Other, ""},
      {"//depot/a.c - edit change 12 (text) 0123456789ABCDEF0123456789ABCDEF", LineKind::Other, ""},
      {"//depot/a\tb.c#3 - edit change 12 (text) 0123456789ABCDEF0123456789ABCDEF", LineKind::Other,
       ""},
      {"error: //depot/a.c#3 - edit change 12 (text) 0123456789ABCDEF0123456789ABCDEF",
       LineKind::Other, ""},
      {"No such file(s).", LineKind::Other, ""},
      {"//depot/x/... - no such file(s). Really.", LineKind::Other, ""},
      // A path with blanks, a '#' and its digits, MISSING: still no report.
      {"Librarian read of //depot/dir one/a.c failed at #12; archive MISSING or unreadable",
       LineKind::Other, ""},
  };
  for (const auto& c : cases) {
    const Line got = classifyLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.revision, c.revision) << c.line;
  }
}

OutputTally tallyOf(std::string_view output) {
  OutputTally t;
  // CRs stay on their lines, and an empty piece counts as blank, so neither sways the verdict.
  for (const std::string_view line : split(output, '\n')) {
    (void)t.add(line);
  }
  return t;
}

// The output forms the issue reports, and their neighbours.
TEST(VerifyOutput, StatusOneSucceedsOnlyWhenEveryLineIsAccountedFor) {
  // Harmless, blank and verified lines neither earn success nor prevent it. A report followed by
  // an error has one report and one unrecognised line and fails, and so does the reverse order.
  // Output with no report fails even when nothing in it is unrecognised.
  const struct {
    const char* name;
    const char* output;
    bool succeeds;
  } cases[] = {
      {"reports only", "//d/a#1 - MISSING!\n//d/b#2 - BAD!\n", true},
      {"reports, blank lines and no such file(s)",
       "\n//d/x/... - no such file(s).\n//d/a#1 - MISSING!\r\n\n", true},
      {"nothing at all", "", false},
      {"only no such file(s)", "//d/x/... - no such file(s).\n", false},
      {"usage text naming the words",
       "Usage: verify [-q] [--only BAD|MISSING] files...\n    Verify revisions.\n", false},
      {"a report, then an error",
       "//d/a#1 - MISSING!\nerror: Connection to replica lost; 39 "
       "revisions not verified\n",
       false},
      {"an error, then a report", "TCP receive failed.\n//d/a#1 - MISSING!\n", false},
      {"a report with blanks, then an error naming a path with blanks",
       "//d/a b#1 - MISSING!\nerror: //d/dir one/x.c lost at #3; MISSING data\n", false},
      {"garbage beside the reports", "//d/a#1 - MISSING!\n\x01\xff\xfe\n", false},
      {"a report beside a revision that verified fine",
       "//d/ok#1 - edit change 3 (text) CF1DCB7A02E5B0C117CFCB2E6B778272\n//d/a#1 - MISSING!\n",
       true},
      {"only revisions that verified fine",
       "//d/ok#1 - edit change 3 (text) CF1DCB7A02E5B0C117CFCB2E6B778272\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tallyOf(c.output).statusOneSucceeds(), c.succeeds) << c.name;
  }
}

TEST(VerifyOutput, TheVerdictIsTheSameHoweverTheOutputWasRead) {
  // Five lines: a report, an unrecognised one, a blank, a harmless one and a report without a
  // final LF, hence 2 reports and 1 other below.
  const std::string output =
      "//d/a#1 - MISSING!\r\nwarning: slow\r\n\r\n//d/x/* - no such file(s).\r\n//d/b#2 - BAD!";
  // Whole, split at LF with the CRs left in.
  const OutputTally whole = tallyOf(output);
  // As a stream reader takes it, CRs dropped, in pieces of 3 bytes.
  OutputTally streamed;
  std::size_t at = 0;
  LineReader reader([&](char* buffer, std::size_t n) -> Result<std::size_t> {
    // The first line takes bytes 0 to 19 and the warning 20 to 34, so the blank line's CR is byte
    // 35 and its LF byte 36. Pieces of 3 put the CR at the end of one read and the LF at the start
    // of the next.
    const std::size_t k = std::min({n, std::size_t{3}, output.size() - at});
    std::memcpy(buffer, output.data() + at, k);
    at += k;
    // Once the output is used up k is 0, which tells the reader that the input has ended.
    return k;
  });
  // A blank line is an empty view inside a filled optional, so it does not end the loop; only the
  // end of input does.
  while (const std::optional<std::string_view> line = reader.next().value()) {
    (void)streamed.add(*line);
  }
  // Split over two streams and merged, in either order.
  const OutputTally first = tallyOf("//d/a#1 - MISSING!\n\n//d/x/* - no such file(s).\n");
  const OutputTally second = tallyOf("warning: slow\r\n//d/b#2 - BAD!");
  // merge changes the tally it is called on, so both orders start from copies.
  OutputTally ab = first;
  ab.merge(second);
  OutputTally ba = second;
  ba.merge(first);
  // The casts give the list one element type: whole is const and the others are not, and the loop
  // cannot deduce a type from mixed pointers.
  for (const OutputTally* t :
       {&whole, static_cast<const OutputTally*>(&streamed), static_cast<const OutputTally*>(&ab),
        static_cast<const OutputTally*>(&ba)}) {
    EXPECT_EQ(t->reports(), 2);
    EXPECT_EQ(t->others(), 1);
    // The whole text still had a CR after this line, so the tally must drop it before keeping the
    // line. In ab the text comes from the merged tally, in ba from its own.
    EXPECT_EQ(t->firstOther(), "warning: slow");
    EXPECT_FALSE(t->statusOneSucceeds());
  }
}

TEST(VerifyOutput, KeepsABoundedFirstUnrecognisedLine) {
  OutputTally t;
  (void)t.add(std::string(1 << 20, 'x'));
  (void)t.add("second");
  // The limit cuts only the kept text, not the count: the 1,048,576-byte line counts once, and the
  // second line is counted without replacing the first.
  EXPECT_EQ(t.others(), 2);
  EXPECT_EQ(t.firstOther(), std::string(OutputTally::kFirstOtherLimit, 'x'));
}

}  // namespace
}  // namespace corvane::verify
